#pragma once

#include <functional>

#include <QMessageBox>
#include <QString>

class QObject;
class QWidget;

// Title and text of a message box a test answered.
struct BoxSeen
{
    QString title;
    QString text;
    bool seen = false;
    // Texts of the buttons that Return and Escape answer (empty when none).
    QString defaultButton;
    QString escapeButton;
};

// Polls every 20 ms for the active modal widget and hands it to handle until
// handle returns true; gives up after giveUpMs (never when negative) or when
// owner (the application when null) is deleted.
void onNextModal(std::function<bool(QWidget *)> handle, int giveUpMs = 60000, QObject *owner = nullptr);

// Answers the next modal message box with button (its first button when it
// has not that one), recording what it said.
void answerNextBox(QMessageBox::StandardButton button, BoxSeen *seen);

// Answers the next modal message box with a key press (Return, Escape), as an operator would.
void pressOnNextBox(Qt::Key key, BoxSeen *seen);
