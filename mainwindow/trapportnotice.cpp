#include "trapportnotice.h"

#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

#include "elidedlabel.h"
#include "traplistenerstate.h"

TrapPortNotice::TrapPortNotice(QMainWindow *window)
    : QObject(window)
    , m_window(window)
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("trapPortNotice"));
    m_timer->setObjectName(QStringLiteral("trapPortTimer"));
    connect(m_timer, &QTimer::timeout, this, &TrapPortNotice::refresh);
    m_timer->start(1000);
    refresh();
}

void TrapPortNotice::refresh()
{
    refreshDrops();
    const TrapListenerState::Snapshot state = TrapListenerState::current();
    if (state.changes != m_seen) {
        m_seen = state.changes;
        if (state.failed) {
            const QString text = tr("Trap port %1 cannot be opened: %2").arg(state.port).arg(state.error);
            if (!m_label) {
                // After the less urgent labels it gives way before the
                // Mail and SMS fields and the clocks, its whole text in its tool tip.
                m_label = new ElidedLabel(QString(), m_window);
                m_label->setObjectName(QStringLiteral("trapPortLabel"));
                m_label->setStyleSheet(QStringLiteral("color: rgb(200, 0, 0)"));
                m_window->statusBar()->addPermanentWidget(m_label, 0);
            }
            m_label->setText(text);
            m_label->setToolTip(text);
            m_label->show();
            // One box: a box still open takes the new reason.
            if (!m_wasFailed || (m_box && m_box->isVisible()))
                showBox(text + QLatin1Char('\n')
                        + tr("Polling goes on; no trap is received until the port is free."));
            m_wasFailed = true;
        } else {
            if (m_label)
                m_label->hide();
            // Its word no longer holds once the port is taken.
            if (m_box)
                m_box->close();
            if (m_wasFailed && state.open)
                m_window->statusBar()->showMessage(
                    tr("Trap port %1 opened: traps are received").arg(state.port), 15000);
            m_wasFailed = false;
        }
    }
}

// Told, not asked: it holds neither the window nor an open dialog, and
// stands over the window it belongs to.
void TrapPortNotice::showBox(const QString &text)
{
    if (m_box && m_box->isVisible()) {
        m_box->setText(text);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Warnning"), text, QMessageBox::Ok, m_window);
    box->setObjectName(QStringLiteral("trapPortBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAttribute(Qt::WA_QuitOnClose, false);
    box->setWindowModality(Qt::NonModal);
    box->show();
    m_box = box;
}

void TrapPortNotice::refreshDrops()
{
    constexpr qint64 kShownMs = 60000;
    const quint64 drops = TrapListenerState::systemDrops();
    if (drops == m_drops) {
        if (m_dropLabel && !m_dropLabel->isHidden() && m_sinceDrop.elapsed() >= kShownMs)
            m_dropLabel->hide();
        return;
    }
    if (!m_dropLabel) {
        // Gives way as the trap-port label does, its whole text in its tool tip.
        m_dropLabel = new ElidedLabel(QString(), m_window);
        m_dropLabel->setObjectName(QStringLiteral("trapDropLabel"));
        m_dropLabel->setStyleSheet(QStringLiteral("color: rgb(200, 0, 0)"));
        m_window->statusBar()->addPermanentWidget(m_dropLabel, 0);
    }
    if (m_dropLabel->isHidden())
        m_dropsShown = 0;
    m_dropsShown += drops - m_drops;
    m_drops = drops;
    m_sinceDrop.start();
    const QString text
        = tr("Traps lost by the system: %1 (the receive buffer of the trap port was full)").arg(m_dropsShown);
    m_dropLabel->setText(text);
    m_dropLabel->setToolTip(text);
    m_dropLabel->show();
}
