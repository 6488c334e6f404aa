#include "runningnotice.h"

#include <cstdio>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTranslator>

#include "userlanguage.h"

void RunningNotice::show(const QString &programDir)
{
    // The main window installs the catalogues later; this box comes first.
    QTranslator program;
    QTranslator library;
    if (UserLanguage() == QLatin1String("zh")) {
        if (program.load(QStringLiteral(":/zh.qm")))
            QCoreApplication::installTranslator(&program);
        if (library.load(QStringLiteral(":/qt_zh_CN.qm")))
            QCoreApplication::installTranslator(&library);
    }
    const QString text = QObject::tr("The program has been in operation!");
    std::fprintf(stderr, "quorvalent: %s (%s)\n", text.toLocal8Bit().constData(),
                 QFile::encodeName(programDir).constData());
    QMessageBox::information(nullptr, QObject::tr("Warning"), text, QMessageBox::Ok);
}
