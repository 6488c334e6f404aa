/*
 * Tells the operator on stderr and in a message box why this start stops. The three cases are:
 * another station holds the program directory, another holds the temporary directory, or the lock
 * file is unusable. Each entry point first creates a NoticeLanguage, so every tr() text, including
 * the stderr line, is translated before the main window has installed any catalogue.
 */
#include "runningnotice.h"

#include <cstdio>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTranslator>

#include "userlanguage.h"

namespace {

// The program's catalogues for a box shown before the main window exists.
class NoticeLanguage
{
public:
    NoticeLanguage()
    {
        // Only a "zh" desktop language loads catalogues; otherwise the source texts are shown.
        if (UserLanguage() != QLatin1String("zh"))
            return;
        if (m_program.load(QStringLiteral(":/zh.qm")))
            QCoreApplication::installTranslator(&m_program);
        if (m_library.load(QStringLiteral(":/qt_zh_CN.qm")))
            QCoreApplication::installTranslator(&m_library);
    }

private:
    // The translators live only as long as this object, and a QTranslator removes itself from the
    // application when destroyed. The catalogues therefore cover just the notice's scope.
    QTranslator m_program;
    QTranslator m_library;
};

void showRunning(const QString &why)
{
    QMessageBox box(QMessageBox::Information, QObject::tr("Warning"),
                    QObject::tr("The program has been in operation!"), QMessageBox::Ok);
    box.setInformativeText(why);
    // exec() is modal, so the caller returns only after the operator closes the box.
    box.exec();
}

} // namespace

void RunningNotice::show(const QString &programDir)
{
    // The main window installs the catalogues later; this box comes first.
    NoticeLanguage language;
    std::fprintf(stderr, "quorvalent: %s (%s): a station already works on this program directory\n",
                 QObject::tr("The program has been in operation!").toLocal8Bit().constData(),
                 QFile::encodeName(programDir).constData());
    // The stderr line and the box say the same thing, so the cause is recorded even when no one
    // sees the box.
    showRunning(QObject::tr("A station already works on the program directory %1: one station runs per "
                            "program directory.")
                    .arg(programDir));
}

void RunningNotice::showSegmentHeld(const QString &tempDir)
{
    NoticeLanguage language;
    std::fprintf(stderr,
                 "quorvalent: %s (temporary directory %s): a station already runs with this temporary "
                 "directory; one station runs per temporary directory (TMPDIR, /tmp unless set), whatever "
                 "its program directory: start this one with TMPDIR set to a directory of its own to run "
                 "it beside that one\n",
                 QObject::tr("The program has been in operation!").toLocal8Bit().constData(),
                 QFile::encodeName(tempDir).constData());
    showRunning(QObject::tr("A station already runs with the temporary directory %1: one station runs per "
                            "temporary directory, whatever its program directory. To run this one beside "
                            "it, start it with TMPDIR set to a directory of its own.")
                    .arg(tempDir));
}

void RunningNotice::showLockProblem(const QString &lockFile, const QString &why)
{
    NoticeLanguage language;
    std::fprintf(stderr,
                 "quorvalent: the lock file %s cannot be used (%s): no second station could be kept off "
                 "this directory, so this one does not start\n",
                 QFile::encodeName(lockFile).constData(), why.toLocal8Bit().constData());
    // arg() with two arguments fills %1 and %2 in one pass, so a lock-file path containing "%2" is
    // not replaced by the reason.
    const QString text = QObject::tr("The lock file %1 cannot be used (%2), so another station could work on "
                                     "the same files. The station does not start: remove the file or put it "
                                     "right, then start again.")
                             .arg(lockFile, why);
    // This case uses a warning box rather than showRunning(), because the start is refused for a
    // file problem, not for a running station.
    QMessageBox::warning(nullptr, QObject::tr("Warning"), text, QMessageBox::Ok);
}
