#pragma once

#include <memory>

#include <QFont>
#include <QStringList>
#include <QVector>

class QPainter;
class QPrinter;

// Lays a report out on the pages of a printer while it is written: a bold line of head cells, then a
// grid whose rows come one at a time, so that a report of any length holds only a page's worth of
// rows. The grid's columns are sized from the titles and the first rows.
class ReportPrinter
{
public:
    explicit ReportPrinter(QPrinter *printer);
    ~ReportPrinter();
    ReportPrinter(const ReportPrinter &) = delete;
    ReportPrinter &operator=(const ReportPrinter &) = delete;

    bool isActive() const;
    // One bold line of cells without borders (widths in percent of the page), then a blank line.
    void addHead(const QStringList &cells, const QVector<int> &percents);
    // Widths of the grid's columns in percent of the page width, widened where a word would not fit.
    void setColumns(const QVector<int> &percents);
    void addTitleRow(const QStringList &titles);
    void addRow(const QStringList &cells);
    // Ends the last page.
    void finish();

private:
    QVector<double> edges(const QVector<int> &percents) const;
    void layOutGrid();
    void addLine(const QStringList &cells, const QVector<double> &edges, const QFont &font, bool grid);

    QPrinter *m_printer = nullptr;
    std::unique_ptr<QPainter> m_painter;
    QFont m_font;
    QFont m_boldFont;
    QFont m_gridFont;
    QFont m_gridBoldFont;
    QVector<int> m_percents;
    QVector<double> m_edges; // left edge of every grid column and the right edge of the last
    QStringList m_titles;
    QList<QStringList> m_waiting; // first rows, held until the columns are sized
    bool m_laidOut = false;
    double m_pageWidth = 0;
    double m_pageHeight = 0;
    double m_padding = 0;
    double m_lineWidth = 0;
    double m_y = 0;
    bool m_gridOpen = false; // a grid row is on the page, so the next one needs no top line
};
