#pragma once

#include <functional>

#include <QMessageBox>
#include <QString>

class QWidget;

// Title and text of a message box a test answered.
struct BoxSeen
{
    QString title;
    QString text;
    bool seen = false;
};

// Polls every 20 ms for the active modal widget and hands it to handle until
// handle returns true; gives up after giveUpMs.
void onNextModal(std::function<bool(QWidget *)> handle, int giveUpMs = 60000);

// Answers the next modal message box with button, recording what it said.
void answerNextBox(QMessageBox::StandardButton button, BoxSeen *seen);
