#pragma once

#include <functional>

#include <QObject>
#include <QString>

class QWidget;

// Helpers of the dialog tests that wait for a modal widget with a timer owned
// by a scope object: the wait ends with the scope at the latest.
namespace ModalWatch {

// Runs the action once a visible modal widget of the given class is up.
void whenModalOf(QObject *scope, const QMetaObject &type, const std::function<void(QWidget *)> &action);

template<class T> void whenModal(QObject *scope, const std::function<void(T *)> &action)
{
    whenModalOf(scope, T::staticMetaObject, [action](QWidget *widget) { action(static_cast<T *>(widget)); });
}

// What a message box said, answered with its Yes button.
struct BoxSeen
{
    bool shown = false;
    QString title;
    QString text;
    bool onlyYes = false;
};

void answerNextBox(QObject *scope, BoxSeen *seen);

// A test that goes wrong must not leave a dialog waiting for ever: after
// giveUpMs every open dialog is rejected, unless the returned guard object
// was deleted before.
QObject *newDialogGuard(int giveUpMs = 120000);

} // namespace ModalWatch
