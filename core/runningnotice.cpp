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
        if (UserLanguage() != QLatin1String("zh"))
            return;
        if (m_program.load(QStringLiteral(":/zh.qm")))
            QCoreApplication::installTranslator(&m_program);
        if (m_library.load(QStringLiteral(":/qt_zh_CN.qm")))
            QCoreApplication::installTranslator(&m_library);
    }

private:
    QTranslator m_program;
    QTranslator m_library;
};

} // namespace

void RunningNotice::show(const QString &programDir)
{
    // The main window installs the catalogues later; this box comes first.
    NoticeLanguage language;
    const QString text = QObject::tr("The program has been in operation!");
    std::fprintf(stderr, "quorvalent: %s (%s)\n", text.toLocal8Bit().constData(),
                 QFile::encodeName(programDir).constData());
    QMessageBox::information(nullptr, QObject::tr("Warning"), text, QMessageBox::Ok);
}

void RunningNotice::showLockProblem(const QString &lockFile, const QString &why)
{
    NoticeLanguage language;
    std::fprintf(stderr,
                 "quorvalent: the lock file %s cannot be used (%s): no second station could be kept off "
                 "this directory, so this one does not start\n",
                 QFile::encodeName(lockFile).constData(), why.toLocal8Bit().constData());
    const QString text = QObject::tr("The lock file %1 cannot be used (%2), so another station could work on "
                                     "the same files. The station does not start: remove the file or put it "
                                     "right, then start again.")
                             .arg(lockFile, why);
    QMessageBox::warning(nullptr, QObject::tr("Warning"), text, QMessageBox::Ok);
}
