#include "modalwatch.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace ModalWatch {

void whenModalOf(QObject *scope, const QMetaObject &type, const std::function<void(QWidget *)> &action)
{
    auto *timer = new QTimer(scope);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, &type, action]() {
        QWidget *widget = QApplication::activeModalWidget();
        if (!widget || !type.cast(widget) || !widget->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        action(widget);
    });
    timer->start();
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
    QTimer::singleShot(giveUpMs, guard, []() {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<QDialog *>(w))
                d->reject();
        }
    });
    return guard;
}

} // namespace ModalWatch
