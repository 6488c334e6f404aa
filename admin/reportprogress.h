#pragma once

#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVector>

class QProgressDialog;
class QWidget;

// Long work of a print or an export on the GUI thread, cut into short steps run from an event loop
// of its own, so that the window's clock, pop-up and alarm list go on meanwhile. A dialog tells how
// far it is and offers Cancel; rows of a file that another program holds are waited for, bounded,
// and noted as missing when the wait runs out.
class ReportProgress
{
    Q_DECLARE_TR_FUNCTIONS(ReportProgress)
public:
    using Row = QVector<QString>;
    using Rows = QVector<Row>;
    // Rows first to first + count - 1; busy is set when another program held the file, so that
    // nothing was read.
    using RowReader = std::function<Rows(qsizetype first, qsizetype count, bool *busy)>;
    enum class Read
    {
        Done,
        Wait,
        Missing
    };

    ReportProgress(QWidget *parent, const QString &title);
    ~ReportProgress();
    ReportProgress(const ReportProgress &) = delete;
    ReportProgress &operator=(const ReportProgress &) = delete;

    // Calls step until it returns true; false when the operator cancelled or the program was asked
    // to stop first.
    bool run(const std::function<bool()> &step);
    bool cancelled() const { return m_cancelled; }
    // Whether the step running has had its share of time and should return.
    bool sliceOver() const;
    // The dialog's text: in format, %1 what is done and %2 all of it.
    void show(const QString &format, qsizetype done, qsizetype total);

    // Done: rows holds what the file gave. Wait: the file is held; the step should return and try
    // again (the next one comes after a pause). Missing: the wait ran out; the rows are noted as
    // missing.
    Read read(const RowReader &reader, qsizetype first, qsizetype count, Rows *rows);
    // Called by a reader that found the file held by the station's own write, not another program.
    static void heldByStation();
    // Notes rows the report leaves out (first, count).
    void noteMissing(qsizetype first, qsizetype count);
    // Runs of rows left out, as (first, count), in order.
    const QVector<QPair<qsizetype, qsizetype>> &missing() const { return m_missing; }
    // The runs as rows numbered from 1: "1-1000, 5001-5200".
    QString missingText() const;

    // How long a job waits, in all, for files held by other programs.
    static void setLockWait(int ms);
    static int lockWait();
    // How long a job runs before its dialog shows (negative: the default).
    static void setShowAfter(int ms);

private:
    void showDialog();

    QPointer<QWidget> m_parent;
    QString m_title;
    QProgressDialog *m_dialog = nullptr;
    QElapsedTimer m_started;
    QElapsedTimer m_slice;
    QElapsedTimer m_waiting; // valid while a file is waited for
    qint64 m_waited = 0; // earlier waits
    QVector<QPair<qsizetype, qsizetype>> m_missing;
    bool m_cancelled = false;
    bool m_pause = false;
};
