#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QSet>
#include <QString>
#include <QThread>

#include "notifierstatus.h"
#include "stopsignal.h"

class NotifyJournal;
class QSerialPort;
class SpoolFile;
struct _SMS_BUF;

// Sends the queued alarm SMS and test SMS through the modem on a serial port
// (AT commands, PDU mode) and keeps the modem's state and identity in `sms`.
// Every queued SMS is kept in a journal on disk (NotifyJournal,
// "sms.queue") until it went out or was given up, so what a stop or a crash
// left goes out first at the next start, once, in order; a spool of an
// earlier build ("sms.spool", SpoolFile) is taken over. An SMS the modem
// did not take (port missing or refused, no answer to the set-up, no prompt
// in three attempts, no answer to the message) holds the queue, which is tried again after a growing
// pause (RetryPauses), the port opened and the modem set up anew, until it
// goes out or is too old. A message the modem took and the network refused
// belongs to its number: that number's SMS wait on a pause of their own (or
// are given up when the refusal is final) while the other numbers go on;
// only when every number is refused does the whole queue wait. Once the
// modem has a message, its answer is awaited as long as a slow network
// takes, and one message is written at most kMaxWrites times. Test SMS go
// first. Each SMS gets its log row when it went out or was given up for
// good (too old, SMS switched off, not a phone number, refused for good,
// number removed from the list, never confirmed).
class sms_thread : public QThread
{
    Q_OBJECT
public:
    explicit sms_thread(QObject *parent = nullptr);
    ~sms_thread() override;

    void stop();

    // Scales the fixed pauses of the modem dialogue (tests only; 1 = real time).
    static void setPauseScale(double scale);
    // First and longest pause before a held queue is tried again (tests;
    // 0 restores the defaults).
    static void setRetryPauses(int firstMs, int longestMs);

    // Appends to sms.sms_queue, whose write lock the caller holds. At the
    // bound the oldest waiting entry gives way (logged as not sent later).
    static void appendLocked(const _SMS_BUF &entry);
    static QString spoolFile();
    static QString queueFile();
    // What the status bar shows; safe from any thread.
    NotifierStatus status() const;
    // Syncs of the queue's journal so far.
    qint64 journalSyncs() const;

    static constexpr int kBound = 10000;
    static constexpr int kFirstRetryMs = 30000;
    static constexpr int kLongestRetryMs = 600000;
    // An alarm SMS not out this long after its event is given up.
    static constexpr qint64 kMaxAgeSecs = 24 * 3600;

    // How long a stop waits for the modem's answer to a message it has
    // taken, so that a message sent is not sent again at the next start.
    static constexpr int kStopGraceMs = 500;
    // How long the modem's answer to a message it has taken is awaited
    // (scaled with the dialogue's pauses; never below the command time-out).
    static constexpr int kAnswerWaitMs = 90000;
    // Times one message is written to the modem in its whole life without
    // an answer; a refusal does not count, the message did not go out.
    static constexpr int kMaxWrites = 3;
    // An alarm SMS sent later than this after its event carries its time.
    static constexpr qint64 kLateSecs = 60;

    // What became of the last test SMS queued in this run.
    struct TestOutcome
    {
        enum Stage
        {
            None, // none queued
            Queued,
            Sending,
            Waiting, // for the modem: detail says why
            Sent,
            Refused, // by the network: detail is the modem's answer
            NotSent // detail says why
        };
        Stage stage = None;
        QString number;
        QString detail;
        QDateTime at; // when it reached the stage
    };
    static TestOutcome testOutcome();

    // The text of an alarm SMS sent at `now`: "address,name,event", and
    // ",event time" when it is late, the name (then the event) shortened so
    // that the whole fits one message.
    static QString alarmText(const _SMS_BUF &entry, const QDateTime &now);
    // True for a modem's refusal after which the same message to the same
    // number cannot go ("+CMS ERROR: 21"); false for one worth a later try.
    static bool refusedForGood(const QByteArray &answer);

    // Answer parsing of the identification queries.
    static QString lineAnswer(const QByteArray &answer);
    static QString quotedAnswer(const QByteArray &answer);
    static int signalAnswer(const QByteArray &answer);

public slots:
    // Ends the read in progress as timed out.
    void threadTimer();

protected:
    void run() override;

private:
    int OpenCom(const QString &name, int type);
    void CloseCom();
    int sWriteData(const QByteArray &data);
    // despiteStop: a raised stop does not end the read (bounded by ms).
    QByteArray sReadData(int ms, bool despiteStop = false);
    bool gprs_modem_init();
    void sSMS_Identify();
    enum class Result
    {
        Sent,
        Refused, // by the network, worth a later try (m_answer)
        RefusedForGood, // by the network (m_answer)
        NoAnswer, // the modem took the message and did not say what became of it
        NotTaken, // the modem did not take it (no prompt, port failed)
        NotANumber,
        Stopped
    };
    // writing runs just before the message itself goes to the modem.
    Result sms_package(const QString &phone, const QString &text, const std::function<void()> &writing);
    // Reads until the modem's final answer (OK, ERROR), the time-out or the stop.
    QByteArray readAnswer(int ms, bool despiteStop = false);
    bool insert_SMS_log(const QString &phone, const QString &ip, int event, int flag);

    enum class Outcome
    {
        Sent, // the queue is empty
        Held, // the modem did not take an SMS: the queue waits
        Stopped
    };

    bool pause(int ms);
    void setState(int state);
    int state() const;
    // Drops the queue, each message logged as not sent, and the identity.
    void dropQueueAndIdentity();
    void clearIdentity();
    Outcome sendQueue();
    // The queue waits for the next try, after a growing pause; the port is
    // closed until then. reason: what a waiting test SMS says.
    void hold(const QString &why, const QString &reason);
    // Gives up the alarm SMS at the head of the queue that are too old.
    void giveUpExpired();
    // Logs every number of an entry that did not go out.
    void logNotSent(const _SMS_BUF &entry, const QStringList &numbers, const QString &testNumber);
    // Logs the entries the bound pushed out and says how many, at most once
    // a minute (always when final).
    void logGaveWay(bool final);
    void setFailure(const QString &text);
    void say(const QString &text);
    // Puts the last stop's entries at the head of the queue.
    int loadSpool();
    // The entries of an earlier build's spool; how many records they stand for.
    int readSpool(const SpoolFile &spool, QList<_SMS_BUF> *out);
    void writeSpool();
    // Records of the last stop's spool that went out or were given up.
    void spoolTaken(const QList<qint64> &seqs);
    // The entry is out or given up: done in the journal.
    void journalDone(const _SMS_BUF &entry);
    // The entry's numbers changed: kept in the journal.
    void journalUpdate(const _SMS_BUF &entry);
    // The next SMS to send, test SMS first, then in queue order to each
    // number not waiting on its own pause; false when none can go now.
    bool nextToSend(_SMS_BUF *entry, QString *number);
    // The SMS of entry id to number is done with (sent or given up).
    void takeNumber(qint64 id, const QString &number);
    // Changes the count of writes of entry id to number by delta; a write
    // is on the disk before the message goes.
    int noteWrite(qint64 id, const QString &number, int delta);
    // Gives up the SMS of entry id to number that the modem never confirmed.
    void giveUpUnconfirmed(const _SMS_BUF &entry, const QString &number, const QString &ip, int writes);
    // Drops the SMS waiting for numbers no longer on the list.
    void dropRemovedNumbers();
    // Every number on the list was refused since an SMS last went.
    bool everyNumberRefused() const;
    void setTestStage(TestOutcome::Stage stage, const QString &number, const QString &detail);

    StopSignal m_stop;
    QString m_portName;
    int m_portType = 100;
    std::atomic_bool m_timedOut { false };
    std::unique_ptr<QSerialPort> m_port;
    bool m_writeFailed = false; // the port failed: open it again next pass
    QString m_failReason; // why the last sms_package failed
    QString m_answer; // the modem's refusal of the last message
    // The stop came after the modem took the message and before it said
    // whether it sent it.
    bool m_unconfirmed = false;
    // The spool the last stop left, while any of its records waits.
    std::unique_ptr<SpoolFile> m_spool;
    int m_spooledLeft = 0;
    // A spool found at start that could not be read: the stop keeps it.
    bool m_spoolUnread = false;
    qint64 m_droppedSaid = 0;
    QElapsedTimer m_dropReport;
    std::unique_ptr<NotifyJournal> m_journal;
    std::atomic<qint64> m_journalSyncsAtEnd { 0 };
    QElapsedTimer m_clock;
    // When the held queue is tried again (m_clock); 0 when nothing waits on it.
    std::atomic<qint64> m_retryAt { 0 };
    int m_failures = 0; // tries in a row that the modem did not take
    bool m_holding = false; // the failure shown is the held queue's
    // Numbers whose SMS wait after a refusal (written under sms.lock).
    struct Refusal
    {
        int count = 0; // refusals in a row
        qint64 retryAt = 0; // m_clock
        QString answer;
    };
    QMap<QString, Refusal> m_refusedNow;
    // Numbers refused for good, with the answer, until an SMS to them goes
    // (written under sms.lock).
    QMap<QString, QString> m_refusedForGood;
    // Numbers refused since an SMS last went.
    QSet<QString> m_roundRefused;
};
