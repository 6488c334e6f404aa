#include "mainwindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QTranslator>

#include "inital.h"
#include "userlanguage.h"

MainWindow::MainWindow(QWidget *parent, const QString &baseDir)
    : QMainWindow(parent)
{
    if (UserLanguage() == QLatin1String("zh")) {
        translator = new QTranslator(this);
        if (translator->load(QStringLiteral(":/zh.qm")))
            qApp->installTranslator(translator);
        qtGloble = new QTranslator(this);
        if (qtGloble->load(QStringLiteral(":/qt_zh_CN.qm")))
            qApp->installTranslator(qtGloble);
        language = true;
    } else {
        language = false;
    }
    system_init(baseDir);
}

MainWindow::~MainWindow()
{
    m_dataThread.stop();
    m_dataThread.exit(0);
    m_dataThread.wait();
    m_eventThread.stop();
    m_eventThread.exit(0);
    m_eventThread.wait();
    m_netThread.exit(0);
    m_netThread.wait();
    m_smsThread.stop();
    m_smsThread.exit(0);
    m_smsThread.wait();
    m_snmpThread.stop();
    m_snmpThread.exit(0);
    m_snmpThread.wait();
    QWriteLocker locker(&data_lock);
    ups_list.clear();
}

void MainWindow::initAllInfo()
{
    m_dataThread.start(QThread::InheritPriority);
    m_eventThread.start(QThread::InheritPriority);
    m_netThread.start(QThread::InheritPriority);
    m_smsThread.start(QThread::InheritPriority);
    m_snmpThread.start(QThread::InheritPriority);
    setWindowTitle(QStringLiteral("Quorvalent"));
    setWindowIcon(QIcon(QStringLiteral(":/images/Home.png")));
}

void MainWindow::system_init(const QString &baseDir)
{
    if (!::system_init(baseDir))
        QMessageBox::warning(this, tr("Warnning"), tr("SNMP Create Fail!"));
}

void MainWindow::sEvent_Init_Font()
{
    ::sEvent_Init_Font();
}

void MainWindow::info_init()
{
    ::info_init();
}

void MainWindow::param_init()
{
    ::param_init();
}

void MainWindow::device_init()
{
    ::device_init();
}

void MainWindow::user_init()
{
    ::user_init();
}

void MainWindow::creat_path()
{
    ::creat_path();
}

void MainWindow::sSNMP_init()
{
    if (!::sSNMP_init())
        QMessageBox::warning(this, tr("Warnning"), tr("SNMP Create Fail!"));
}

void MainWindow::sSMS_User_Init()
{
    ::sSMS_User_Init();
}

void MainWindow::sSmtp_User_Init()
{
    ::sSmtp_User_Init();
}
