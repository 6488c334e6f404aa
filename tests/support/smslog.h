#pragma once

#include <QList>
#include <QString>

// One row of the SMS log (data/sms_log.db, table sms).
struct SmsLogRow
{
    QString time;
    QString ip;
    QString user;
    int event = -1;
    int flag = -1;
};

// The rows of the SMS log in dataDir, in the order they were written; none
// when there is no log.
QList<SmsLogRow> smsLogRows(const QString &dataDir);
