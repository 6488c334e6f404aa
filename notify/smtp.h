#pragma once

#include <functional>

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>

class QSslSocket;
class StopSignal;

// Blocking SMTP client: Send() runs the whole dialogue on the calling thread.
class Smtp : public QObject
{
    Q_OBJECT

public:
    Smtp(const QString &smtphost, const QString &smtpusername, const QString &smtppass, int port);
    ~Smtp() override;

    void Send(const QString &from, const QString &to, const QString &subject, const QString &body);
    // One message of a session that stays open for the next: the first call
    // connects and logs in, later ones run MAIL, RCPT and DATA on the same
    // connection. A refused transaction is reset (RSET); a session the
    // server dropped is opened again once. endSession() says QUIT and waits
    // for the server's reply.
    // made: the time the message is made for (its Date:); invalid for now.
    void sendInSession(const QString &from, const QString &to, const QString &subject, const QString &body,
                       const QDateTime &made = QDateTime());
    void endSession();
    bool sessionOpen() const;
    // Outcome of the last Send: accepted by the server, or the step that
    // failed with the server's reply or the reason.
    bool lastSendAccepted() const { return m_accepted; }
    QString lastSendOutcome() const { return m_outcome; }
    // What the last Send means for its message.
    enum class Verdict
    {
        Accepted,
        Retry, // a transient refusal of this message (4xx in the transaction)
        RetrySession, // no usable session: connection, greeting, login, 421
        Refused, // a permanent refusal (5xx) or a message that cannot be sent
        Cancelled, // ended by the cancel
        // The station's own settings were refused (greeting, EHLO, login,
        // sender) or cannot be used: no message can go until they change.
        SettingsFault
    };
    Verdict lastVerdict() const;
    // The last Send failed for good at its recipient (RCPT 5xx, an address
    // that cannot be sent to).
    bool recipientRefused() const { return !m_accepted && m_failRcpt; }
    // Reply code of the refusal that ended the last Send; 0 when none came.
    int lastReplyCode() const { return m_failCode; }
    // TCP connections made so far.
    int connectionsMade() const { return m_connections; }
    void SetConfig(const QString &smtphost, const QString &smtpusername, const QString &smtppass);
    // A raised stop ends a running Send within kCancelSliceMs; nothing more
    // goes to the server. The signal is the caller's and must outlive Send.
    void setCancel(const StopSignal *stop) { m_cancel = stop; }
    // A further cancel, asked every kCancelSliceMs while a Send waits.
    void setCancelCheck(std::function<bool()> check) { m_cancelCheck = std::move(check); }
    // A TLS failure is said on stderr once until the next pass begins.
    void beginPass() { m_tlsReported = false; }
    // Off: a TLS failure is only recorded as the outcome (its caller says it).
    void setSayTlsFailures(bool on) { m_sayTls = on; }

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

    // Longest reply taken from the server; a longer one ends the dialogue.
    static constexpr qsizetype MAX_REPLY_BYTES = 64 * 1024;
    // Whole dialogue of one Send, however many steps it takes.
    static constexpr int DIALOGUE_MS = 55000;
    // Longest a wait goes without looking at the cancel.
    static constexpr int kCancelSliceMs = 50;
    // Shortens that limit (tests only; 0 restores it).
    static void setDialogueLimit(int ms);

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
    void trustLocalCertificates();
    void releaseSocket();
    // One command whose reply must carry code; a refusal is recorded.
    bool exchange(const QString &label, const QString &line, const char *code);
    bool connectToServer();
    // Prepares the fields of one message; false (with the outcome) when an
    // address is refused.
    bool prepare(const QString &from, const QString &to, const QString &subject, const QString &body,
                 const QDateTime &made = QDateTime());
    // Connects and runs the dialogue from the greeting on.
    void openAndRun();
    void resetTransaction();
    bool waitForData(const QDeadlineTimer &wait);
    // Runs a socket wait that does not abort on its time-out in slices of
    // kCancelSliceMs until it succeeds, fails, the budget ends or a cancel.
    template<typename Wait> bool waitInSlices(const QDeadlineTimer &wait, Wait waitFor);
    bool cancelled();
    bool cancelRaised() const;
    int waitBudget(const QDeadlineTimer &wait) const;
    void fail(const QString &text, int code = 0);
    // A failure no retry can mend (the message or the settings are wrong).
    void failFinal(const QString &text);
    // A failure of the station's own settings.
    void failSettings(const QString &text);
    void failTls(const QString &text);
    QString hostName() const;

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

    QByteArray m_input; // received bytes not yet taken as reply lines
    QStringList m_replyLines; // last reply, in order
    QString m_label; // step whose reply is awaited
    QDeadlineTimer m_dialogue;
    bool m_accepted = false;
    const StopSignal *m_cancel = nullptr;
    std::function<bool()> m_cancelCheck;
    int m_failCode = 0;
    int m_failStep = 0;
    bool m_final = false;
    bool m_settingsFault = false;
    bool m_failRcpt = false;
    bool m_cancelledRun = false;
    int m_connections = 0;
    bool m_tlsReported = false;
    bool m_sayTls = true;
    bool m_inSession = false; // a session's transaction ends without QUIT
    QString m_outcome;
};
