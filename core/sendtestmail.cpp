/*
 * Sends a test e-mail. One overload copies the SMTP settings under their read lock and passes them
 * to the other. The lock is released before the send, so a slow server never holds it. The result
 * and, optionally, a readable outcome come from the Smtp client after Send().
 */
#include "api.h"

#include <QObject>
#include <QReadLocker>

#include "inital.h"
#include "smtp.h"

bool sSend_test_mail(const QString &to, QString *outcome)
{
    QString addr;
    QString account;
    QString code;
    QString server;
    // The default of 25 is always overwritten by the stored port inside the lock.
    int port = 25;
    {
        QReadLocker locker(&smtp.lock);
        addr = smtp.smtp_addr;
        account = smtp.smtp_account;
        code = smtp.smtp_code;
        server = smtp.smtp_server;
        port = smtp.smtp_port;
    }
    return sSend_test_mail(to, addr, server, port, account, code, outcome);
}

bool sSend_test_mail(const QString &to, const QString &from, const QString &server, int port,
                     const QString &account, const QString &code, QString *outcome)
{
    // Without a sender address no connection is made and false is returned.
    if (from.isEmpty()) {
        if (outcome)
            *outcome = QObject::tr("No sender E-mail address is set, so no message was sent.");
        return false;
    }
    Smtp client(server, account, code, port);
    client.Send(from, to, QObject::tr("Quorvalent test E-mail"),
                QObject::tr("If you receive this message, your E-mail settings correct!"));
    // outcome may be null, in which case only the returned flag reports the result.
    if (outcome)
        *outcome = client.lastSendOutcome();
    return client.lastSendAccepted();
}
