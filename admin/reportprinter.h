#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QFont>
#include <QStringList>
#include <QVector>

class QPainter;
class QPrinter;
class QTextLayout;

// Lays a report out on the pages of a printer: on every page a bold line of head cells, then a grid
// of column titles and rows. It prints the pages the printer was set to (range, order, copies),
// reading the rows from their source a batch at a time, so that a report of any length holds only
// a batch of rows. The grid's columns are sized from the titles and the first rows.
class ReportPrinter
{
public:
    using Row = QVector<QString>;
    using Rows = QVector<Row>;
    // Rows first to first + count - 1 of the report, in print order.
    using RowReader = std::function<Rows(qsizetype first, qsizetype count)>;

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

    // Prints the pages asked of the printer; false when the printer did not start.
    bool print();
    // Pages sent to the printer by the last print, copies included.
    int printedPages() const { return m_printed; }

private:
    QVector<double> edges(const QVector<int> &percents) const;
    void sizeColumns();
    // The line's height; with laid, also the layouts of the texts that need more than one line
    // (null for the others).
    double lineHeight(const Row &cells, const QVector<double> &edges, const QFont &font,
                      std::vector<std::unique_ptr<QTextLayout>> *laid = nullptr) const;
    // Page p (from 1) holds rows m_bounds[p - 1] to m_bounds[p] - 1; laid out up to lastPage.
    void paginate(int lastPage);
    QVector<int> pageSequence() const;
    bool printPage(int page, bool first);
    Rows rowsAt(qsizetype first, qsizetype count);
    void addLine(const Row &cells, const QVector<double> &edges, const QFont &font, bool grid);

    QPrinter *m_printer = nullptr;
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
    QVector<qsizetype> m_bounds;
    qsizetype m_cacheFirst = 0;
    Rows m_cache;
    int m_printed = 0;
    double m_pageWidth = 0;
    double m_pageHeight = 0;
    double m_padding = 0;
    double m_lineWidth = 0;
    double m_y = 0;
    bool m_gridOpen = false; // a grid row is on the page, so the next one needs no top line
};
