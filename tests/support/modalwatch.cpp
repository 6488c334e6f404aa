/*
 * Wraps onNextModal with no time limit, making the wait end only when the scope object is deleted.
 * whenModalOf filters by meta-object class and visibility. answerNextBox records a message box and
 * clicks its Yes button. newDialogGuard rejects every open dialog after a delay.
 */
#include "modalwatch.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "modalanswer.h"

namespace ModalWatch {

void whenModalOf(QObject *scope, const QMetaObject &type, const std::function<void(QWidget *)> &action)
{
    onNextModal(
        [&type, action](QWidget *widget) {
            // Other or hidden modal widgets return false, so polling goes on.
            if (!type.cast(widget) || !widget->isVisible())
                return false;
            action(widget);
            return true;
        },
        -1, scope);
}

void answerNextBox(QObject *scope, BoxSeen *seen)
{
    whenModal<QMessageBox>(scope, [seen](QMessageBox *box) {
        seen->shown = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->onlyYes = box->standardButtons() == QMessageBox::Yes;
        box->button(QMessageBox::Yes)->click();
    });
}

QObject *newDialogGuard(int giveUpMs)
{
    auto *guard = new QObject;
    // The guard is the context object: deleting it before the delay cancels the rejection.
    QTimer::singleShot(giveUpMs, guard, []() {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<QDialog *>(w))
                d->reject();
        }
    });
    return guard;
}

} // namespace ModalWatch
