#pragma once

#include <functional>

#include <QString>
#include <QStringList>
#include <QVector>

#include "tablewidget.h"

class QSqlQuery;

// The rows of one table of a log file, newest first, kept as row ids (and their times, when the file
// is not in time order): a reload reads only the rows added since the last one, and pages or runs of
// rows are read from the file when wanted.
class LogFileIndex
{
public:
    // Makes one row of display texts from a record with the table's columns in order.
    using RowMaker = std::function<TableWidget::Row(const QSqlQuery &)>;

    LogFileIndex(const QString &connectionName, const QString &table);

    // Brings the index up to the file: only the new rows of the file last read, all rows of another
    // file or of one that lost rows. A missing or unreadable file gives no rows. A file that another
    // program holds is waited for only a moment: the rows of that file already known are kept, and
    // busy() tells it until an update reads the file again; busyByStation() tells that the station's
    // own write held it.
    void update(const QString &filePath);
    void clear();
    qsizetype size() const { return m_ids.size(); }
    bool busy() const { return m_busy; }
    QString filePath() const { return m_filePath; }
    // Busy for the station's own write (another program's lock otherwise).
    bool busyByStation() const { return m_byStation; }

    // Rows first to first + count - 1, in display order. A held file is waited for only a moment;
    // busy then tells that nothing was read for that reason, and byStation that the station's own
    // write held it.
    TableWidget::Rows read(qsizetype first, qsizetype count, const RowMaker &makeRow, bool *busy = nullptr,
                           bool *byStation = nullptr) const;
    using Run = QPair<qsizetype, TableWidget::Row>;
    // Of rows first to first + count - 1, those whose record meets the SQL condition where, in
    // display order, with their places in positions; of the others, runs: from each run's first
    // place on, the rows' values of codes (SQL expressions, by comma) make codeRow's row, until the
    // next run. False when the file could not be read (busy set when it was held, byStation when by
    // the station's own write).
    bool readTall(qsizetype first, qsizetype count, const QString &where, const QStringList &codes,
                  const RowMaker &makeRow, const RowMaker &codeRow, TableWidget::Rows *rows,
                  QVector<qsizetype> *positions, QVector<Run> *runs, bool *busy,
                  bool *byStation = nullptr) const;

private:
    struct Entry
    {
        qint64 rowId = 0;
        QString time;
    };
    enum class Scan
    {
        Done,
        Changed, // the file lost rows known: read it whole
        Busy,
        Failed
    };
    static bool newerFirst(const Entry &a, const Entry &b);
    TableWidget::Rows readBatch(qsizetype first, qsizetype count, const RowMaker &makeRow, bool *busy,
                                bool *failed, const QString &where, QVector<qsizetype> *positions) const;
    // The condition on row ids that picks rows first to first + count - 1, with its values.
    QString idCondition(qsizetype first, qsizetype count, QVector<qint64> *binds) const;
    Scan readAll();
    Scan readNew();
    // Takes the rows of a whole scan in row id order.
    void adopt(const QVector<qint64> &ids, const QVector<QStringView> &times);
    void mergeNew(const QVector<Entry> &fresh);

    QString m_connectionName;
    QString m_table;
    QString m_filePath;
    QVector<qint64> m_ids; // newest first
    // Times of m_ids, kept only when the file's rows are not in time order; in order, the display
    // order is the row ids' descending order.
    QVector<QString> m_times;
    bool m_inOrder = true;
    QString m_newestTime;
    qint64 m_lastRowId = 0;
    bool m_busy = false;
    bool m_byStation = false;
};
