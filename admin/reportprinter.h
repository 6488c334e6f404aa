#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVector>

#include "reportprogress.h"

class QPainter;
class QPrinter;
class QTextLayout;

// Lays a report out on the pages of a printer: on every page a bold line of head cells, then a grid
// of column titles and rows. It prints the pages the printer was set to (range, order, copies),
// reading the rows from their source a batch at a time, so that a report of any length holds only
// a few batches of rows. Each page is numbered "n / m", n its number in the whole report, also
// when a range is printed; with a tall-row reader the total is counted from the rows that may be
// taller than one line, the others being one line high, without reading them. The grid's columns are sized
// from the titles and a bounded sample of rows (the first, the last and some between), the same for every
// range of pages. The work runs in short steps under a progress dialog; rows that could not be read are said
// on the page where they would have been.
class ReportPrinter
{
    Q_DECLARE_TR_FUNCTIONS(ReportPrinter)
public:
    using Row = ReportProgress::Row;
    using Rows = ReportProgress::Rows;
    using RowReader = ReportProgress::RowReader;
    enum class Outcome
    {
        Printed,
        Cancelled,
        PastTheEnd,
        Failed
    };

    // Which texts are known to fit their column on one line, given to a tall-row reader.
    struct RowFit
    {
        // Whether the text fits the column on one line.
        std::function<bool(int column, const QString &text)> fits;
        // Per column: any text of at most this many ASCII characters fits.
        QVector<int> asciiLengths;
        // Per column: texts with their digits written 0 that fit whatever digits they hold.
        QVector<QStringList> shapes;
    };
    // Of rows first to first + count - 1, those in which a text may not fit its column, in rows, with
    // their row numbers in positions. Of the others, runs: from each run's first row on, the rows hold
    // the run row's texts (in the columns whose texts may not fit) and texts that fit. busy as for a
    // RowReader. False when the source cannot tell.
    using Run = QPair<qsizetype, Row>;
    using TallRowReader = std::function<bool(qsizetype first, qsizetype count, const RowFit &fit, Rows *rows,
                                             QVector<qsizetype> *positions, QVector<Run> *runs, bool *busy)>;

    explicit ReportPrinter(QPrinter *printer);
    ~ReportPrinter();
    ReportPrinter(const ReportPrinter &) = delete;
    ReportPrinter &operator=(const ReportPrinter &) = delete;

    // One bold line of cells without borders (widths in percent of the page), then a blank line.
    void setHead(const QStringList &cells, const QVector<int> &percents);
    // Titles and widths of the grid's columns in percent of the page width; a column is widened
    // where a word of its title or a text of its rows would not fit.
    void setColumns(const QStringList &titles, const QVector<int> &percents);
    // Columns whose texts are never broken over lines (a date and time, say).
    void setOneLineColumns(const QVector<int> &columns);
    void setRows(qsizetype count, RowReader reader);
    // With it, the pages are counted from the rows that may be taller than one line, read through
    // reader: the others are not read unless printed.
    void setTallRows(TallRowReader reader);
    // Every row read and laid out, as without a tall-row reader (for comparing the two).
    static void setLayOutEveryRow(bool every);
    qsizetype rowCount() const { return m_rowCount; }

    // Prints the pages asked of the printer, its progress shown by progress.
    Outcome print(ReportProgress *progress);
    // Pages sent to the printer by the last print, copies included.
    int printedPages() const { return m_printed; }
    // Pages of the report laid out by the last print.
    int pageCount() const { return int(m_bounds.size()) - 1; }

private:
    // The widest whole texts and words of a column, measured in the report's font.
    struct Widest
    {
        QVector<QPair<double, QString>> texts;
        QVector<QPair<double, QString>> words;
    };
    enum class Phase
    {
        Measure,
        Scan,
        Layout,
        Print,
        Done
    };

    bool step();
    bool measureStep();
    QVector<qsizetype> sampleBatches() const;
    bool scanStep();
    void makeFit();
    bool layoutStep();
    bool printStep();
    void finish(Outcome outcome);

    QVector<double> edges(const QVector<int> &percents) const;
    void sizeColumns();
    // The line's height; with laid, also the layouts of the texts that need more than one line
    // (null for the others).
    double lineHeight(const Row &cells, const QVector<double> &edges, const QFont &font,
                      std::vector<std::unique_ptr<QTextLayout>> *laid = nullptr) const;
    double gridRowHeight(const Row &cells);
    QVector<int> pageSequence() const;
    bool printPage(int page, bool first);
    void drawPageNumber(int page);
    // The batch's rows, read when needed; null while the file is waited for. A batch that could not
    // be read is empty and noted missing.
    const Rows *batch(qsizetype index);
    bool isMissing(qsizetype index) const { return m_missingBatches.contains(index); }
    Row notice(qsizetype index) const;
    void addLine(const Row &cells, const QVector<double> &edges, const QFont &font, bool grid);

    QPrinter *m_printer = nullptr;
    ReportProgress *m_progress = nullptr;
    std::unique_ptr<QPainter> m_painter;
    QFont m_font;
    QFont m_boldFont;
    QFont m_gridFont;
    QFont m_gridBoldFont;
    Row m_head;
    QVector<int> m_headPercents;
    QVector<double> m_headEdges;
    Row m_titles;
    QVector<int> m_percents;
    QVector<int> m_oneLine;
    qsizetype m_rowCount = 0;
    RowReader m_reader;
    QVector<double> m_edges; // left edge of every grid column and the right edge of the last
    QVector<double> m_wholeEdges; // one cell over the grid's width
    QVector<qsizetype> m_bounds;
    QHash<qsizetype, Rows> m_batches; // a few batches, by index
    QVector<qsizetype> m_batchOrder; // of m_batches, the latest read last
    QSet<qsizetype> m_missingBatches;
    QVector<Widest> m_widest;
    std::unique_ptr<QFontMetricsF> m_gridMetrics;
    QVector<QHash<QString, double>> m_heights; // by column: the height of a text
    QVector<QSet<QString>> m_shapes; // by column: the sample's texts with their digits written 0
    QVector<QSet<QString>> m_seen; // by column: texts of the sample measured
    TallRowReader m_tallReader;
    RowFit m_fit;
    bool m_scanned = false; // the pages are counted from the tall rows only
    QVector<QPair<qsizetype, double>> m_tall; // row and height of the rows taller than one line
    qsizetype m_tallAt = 0;
    QVector<QPair<qsizetype, double>> m_runs; // from a row on, the height of the others
    qsizetype m_runAt = 0;
    Rows m_pending; // tall rows read, not yet measured
    QVector<qsizetype> m_pendingPositions;
    qsizetype m_pendingAt = 0;
    double m_rowHeight = 0; // of a row whose texts all fit

    Phase m_phase = Phase::Measure;
    Outcome m_outcome = Outcome::Failed;
    qsizetype m_next = 0; // batch to measure, row to lay out or place in the page sequence
    qsizetype m_end = 0; // rows the source holds, known when laid out
    double m_room = 0;
    double m_footHeight = 0; // the page number's room at the foot
    double m_layoutY = 0;
    bool m_rowOnPage = false;
    QVector<int> m_sequence;

    int m_printed = 0;
    double m_pageWidth = 0;
    double m_pageHeight = 0;
    double m_padding = 0;
    double m_lineWidth = 0;
    double m_y = 0;
    bool m_gridOpen = false; // a grid row is on the page, so the next one needs no top line
};
