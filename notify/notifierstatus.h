#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// What the status bar shows of alarm mail or SMS delivery.
struct NotifierStatus
{
    QString failure; // full text of the last failure; empty while delivery works
    int waiting = 0; // messages queued, the kept ones included
    QDateTime nextTry; // when the next try is due; invalid when none waits on one
    QStringList refused; // recipients refused for good, not delivered to since
    QStringList refusedForNow; // recipients refused, tried again on a pause of their own
    bool paused = false; // held for a settings fault (account, password, sender)
    int skipped = 0; // damaged lines left out of its queue or spool at the start
    QString skippedText; // which, and where the file as it was is kept
};
