/*
 * Shows a titled, word-wrapped window that lists list files another program holds and says what
 * waits for each. showFiles rebuilds the text only when the list or the window's visibility must
 * change. It sizes the window so that each path fits on one line within 4/5 of the screen, then
 * shows and raises it. An empty list hides it.
 */
#include "heldfileswindow.h"

#include <algorithm>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "filenoticebox.h"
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
    return m_text;
}

void HeldFilesWindow::showFiles(const QStringList &files)
{
    // Nothing to do when the list is unchanged and the window is already shown (non-empty) or
    // already hidden (empty). So a repeated call does not raise the window again.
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
    // m_text keeps the plain names for text(); only the label shows the width-fitted paths.
    m_text = lines.join(QLatin1Char('\n'));
    // Wide enough for each file on a line of its own, within the screen; a path is never broken at
    // a dot.
    const QFontMetrics metrics = m_label->fontMetrics();
    const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    // Example: an available width of 1920 gives 1920*4/5-40 = 1496. The window is never narrower
    // than 300 even on a tiny screen, and 1024 is used when no screen is known.
    const int limit = std::max(300, (s ? s->availableGeometry().width() : 1024) * 4 / 5 - 40);
    int width = 400;
    for (const QString &file : files)
        width = std::max(width, metrics.horizontalAdvance(file) + 8);
    width = std::min(width, limit);
    QString shown = m_text;
    for (const QString &file : files)
        shown.replace(file, FileNoticeBox::unbrokenPath(file, metrics, width));
    m_label->setText(shown);
    m_label->setMinimumWidth(width);
    // At least 420 px wide, whatever the label asks for.
    resize(sizeHint().expandedTo(QSize(420, 0)));
    show();
    raise();
}
