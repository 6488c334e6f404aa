#include "heldfileswindow.h"

#include <QLabel>
#include <QVBoxLayout>

#include "inital.h"

HeldFilesWindow::HeldFilesWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("heldFilesWindow"));
    setWindowTitle(tr("Waiting for files"));
    setWindowIcon(QIcon(QStringLiteral(":/images/Home.png")));
    setStyleSheet(QStringLiteral("background-color: rgb(205, 240, 255);"));
    // Going away never ends the program, whatever else is on screen.
    setAttribute(Qt::WA_QuitOnClose, false);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("heldFilesLabel"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
}

QString HeldFilesWindow::text() const
{
    return m_label->text();
}

void HeldFilesWindow::showFiles(const QStringList &files)
{
    if (files == m_files && isVisible() == !files.isEmpty())
        return;
    m_files = files;
    if (files.isEmpty()) {
        hide();
        return;
    }
    QStringList lines;
    lines << tr("These files are held by another program. Each is loaded as soon as the other program lets "
                "it go; the station monitors the devices meanwhile.");
    for (const QString &file : files) {
        if (file == path.user_file)
            lines << tr("%1: the login waits for it.").arg(file);
        else if (file == path.device_file)
            lines << tr("%1: its devices are monitored once it is loaded.").arg(file);
        else
            lines << tr("%1: its recipients get alarms once it is loaded.").arg(file);
    }
    m_label->setText(lines.join(QLatin1Char('\n')));
    resize(sizeHint().expandedTo(QSize(420, 0)));
    show();
    raise();
}
