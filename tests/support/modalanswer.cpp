/*
 * Answers modal widgets from a polling timer. onNextModal repeatedly passes the active modal
 * widget to a handler until the handler accepts one, time runs out, or the timer's owner is
 * deleted. answerNextBox and pressOnNextBox build handlers that accept only a QMessageBox. They
 * copy its title, text and default and escape button texts into BoxSeen, then answer it by a
 * button click or a key.
 */
#include "modalanswer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

void onNextModal(std::function<bool(QWidget *)> handle, int giveUpMs, QObject *owner)
{
    // Parenting the timer to owner means deleting owner also deletes the timer and ends the wait.
    auto *timer = new QTimer(owner ? owner : qApp);
    timer->setInterval(20);
    // The clock and the busy flag sit in shared pointers, so every copy of the lambda sees the
    // same state.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto busy = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, busy, handle, giveUpMs]() {
        // While handle runs a nested event loop, the timer keeps firing. This guard stops those
        // ticks from calling handle again.
        if (*busy)
            return;
        QWidget *w = QApplication::activeModalWidget();
        if (w) {
            // handle may open nested loops: stop first, finish after.
            *busy = true;
            const bool done = handle(w);
            *busy = false;
            if (done) {
                timer->stop();
                timer->deleteLater();
                return;
            }
        }
        // A negative giveUpMs never gives up. The limit is checked even when no modal was up or
        // handle declined it.
        if (giveUpMs >= 0 && clock->elapsed() > giveUpMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

namespace {

void noteBox(QMessageBox *box, BoxSeen *seen)
{
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->seen = true;
    // Both button texts are empty when the box has no such button.
    seen->defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
    seen->escapeButton = box->escapeButton() ? box->escapeButton()->text() : QString();
}

} // namespace

void pressOnNextBox(Qt::Key key, BoxSeen *seen)
{
    onNextModal([key, seen](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        // Returning false keeps polling, so another kind of modal dialog is left alone.
        if (!box)
            return false;
        noteBox(box, seen);
        QTest::keyClick(box, key);
        // A key that answers nothing leaves the box open: close it so that the test goes on.
        if (box->isVisible())
            box->close();
        return true;
    });
}

void answerNextBox(QMessageBox::StandardButton button, BoxSeen *seen)
{
    onNextModal([button, seen](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box)
            return false;
        noteBox(box, seen);
        QAbstractButton *b = box->button(button);
        // Falls back to the first button. A box with no buttons is closed instead.
        if (!b && !box->buttons().isEmpty())
            b = box->buttons().first();
        if (b)
            b->click();
        else
            box->close();
        return true;
    });
}
