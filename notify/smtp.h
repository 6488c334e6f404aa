#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

class QSslSocket;

// Blocking SMTP client: Send() runs the whole dialogue on the calling thread.
class Smtp : public QObject
{
    Q_OBJECT

public:
    Smtp(const QString &smtphost, const QString &smtpusername, const QString &smtppass, int port);
    ~Smtp() override;

    void Send(const QString &from, const QString &to, const QString &subject, const QString &body);
    void SetConfig(const QString &smtphost, const QString &smtpusername, const QString &smtppass);

    QString SendLineAndGrab(const QString &senddata);
    QString encodeBase64(const QString &xml) const;
    QString decodeBase64(const QString &xml) const;
    QString TimeStampMail() const;
    QString GetTimezoneDiff(const QDateTime &d) const;
    int dateswap(const QString &form, uint unixtime) const;

    // Pure helpers of the message format.
    static QString dateHeader(const QDateTime &d);
    static QString timezoneText(const QDateTime &d);
    static QString buildMessage(const QString &dateLine, const QString &from, const QString &to,
                                const QString &subject, const QString &body);
    static bool isSafeAddress(const QString &address);

signals:
    void status(const QString &);
    void ConnectorSuccess();
    void SendLine();
    void ErrorCloseAll();
    void SuccessQuit();

public slots:
    void disconnected();
    void connected();
    void ReadLiner();
    void PutSendLine();

private:
    QStringList readReply();
    QString grab();
    bool accepted(const QString &reply, const char *code) const;
    bool offersStartTls(const QString &reply) const;
    bool startTls();
    void releaseSocket();

    int step = 0;
    bool isconnect = false;
    QString smtphost;
    QString smtpusername;
    QString smtppass;
    int smtpport = 0;
    QString message;
    QString output;
    QString RemoteServerName;
    QString mailstatus;
    QSslSocket *smtpsocket = nullptr;
    QString from;
    QString rcpt;
    QString response;
    int Timeout = 0;
};
