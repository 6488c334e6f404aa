#include <cstdio>

#include <sys/resource.h>

#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include "logindlg.h"
#include "mainwindow.h"
#include "singleinstance.h"

namespace {

// 1000 device sockets plus the files need more than the usual 1024.
void raiseOpenFileLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            std::perror("setrlimit");
    }
}

const char *const kLabelStyle =
    ".QLabel[page=\"true\"] { padding: 1px; }"
    ".QLabel[currentPage=\"true\"] { color: rgb(190, 0, 0);}"
    ".QLabel[page=\"true\"]:hover { color: red; border-radius: 6px; background-color: qlineargradient(spread:reflect, "
    "x1:0, y1:0, x2:0, y2:1, stop:0 rgba(53, 121, 238, 255), stop:1 rgba(0, 202, 237, 255));}";

} // namespace

int main(int argc, char *argv[])
{
    raiseOpenFileLimit();
    QApplication app(argc, argv);

    SingleInstance instance(QStringLiteral("Quorvalent"));
    if (!instance.claim()) {
        QMessageBox::information(nullptr, QObject::tr("Warning"), QObject::tr("The program has been in operation!"),
                                 QMessageBox::Ok);
        return 0;
    }

    app.setStyleSheet(QString::fromLatin1(kLabelStyle));

    QString mainStyle;
    QFile qss(QStringLiteral(":/style.qss"));
    if (qss.open(QIODevice::ReadOnly))
        mainStyle = QString::fromLatin1(qss.readAll());

    MainWindow window;
    logindlg login;
    login.setWindowIcon(QIcon(QStringLiteral(":/images/Home.png")));
    login.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    window.setStyleSheet(mainStyle);
    window.setMinimumSize(1000, 700);

    if (!login_branch(login))
        return 0;
    window.initAllInfo();
    window.showMaximized();
    return app.exec();
}
