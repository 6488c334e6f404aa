#include "reportprinter.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextLayout>
#include <QTextOption>

namespace {

constexpr double kPaddingPoints = 2.0;
constexpr double kLinePoints = 0.75;
constexpr double kSmallestPoints = 6.0;
constexpr int kSampleRows = 40;

// Breaks the text into lines of the width, between words where it can and anywhere where it must.
std::unique_ptr<QTextLayout> wrapped(const QString &text, const QFont &font, QPaintDevice *device,
                                     double width, double *height)
{
    auto layout = std::make_unique<QTextLayout>(text, font, device);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    double y = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    *height = y;
    return layout;
}

double widestWord(const QString &text, const QFontMetricsF &metrics)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    double widest = 0;
    for (const QString &word : text.split(space, Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    return widest;
}

QFont scaled(QFont font, double factor, const QPaintDevice *device)
{
    const double points
        = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / device->logicalDpiY();
    font.setPointSizeF(std::max(kSmallestPoints, points * factor));
    return font;
}

} // namespace

ReportPrinter::ReportPrinter(QPrinter *printer)
    : m_printer(printer)
    , m_painter(std::make_unique<QPainter>())
    , m_font(QGuiApplication::font())
{
    m_boldFont = m_font;
    m_boldFont.setBold(true);
    m_gridFont = m_font;
    m_gridBoldFont = m_boldFont;
    if (!m_painter->begin(printer))
        return;
    const double points = printer->resolution() / 72.0;
    m_pageWidth = printer->width();
    m_pageHeight = printer->height();
    m_padding = kPaddingPoints * points;
    m_lineWidth = kLinePoints * points;
    m_painter->setPen(QPen(Qt::black, m_lineWidth));
}

ReportPrinter::~ReportPrinter()
{
    finish();
}

bool ReportPrinter::isActive() const
{
    return m_painter->isActive();
}

void ReportPrinter::finish()
{
    if (!m_painter->isActive())
        return;
    if (!m_laidOut && !m_percents.isEmpty())
        layOutGrid();
    m_painter->end();
}

QVector<double> ReportPrinter::edges(const QVector<int> &percents) const
{
    QVector<double> result { 0 };
    int sum = 0;
    for (int percent : percents) {
        sum += percent;
        result << m_pageWidth * sum / 100.0;
    }
    return result;
}

void ReportPrinter::addHead(const QStringList &cells, const QVector<int> &percents)
{
    addLine(cells, edges(percents), m_boldFont, false);
    m_y += QFontMetricsF(m_font, m_printer).height();
}

void ReportPrinter::setColumns(const QVector<int> &percents)
{
    m_percents = percents;
}

void ReportPrinter::addTitleRow(const QStringList &titles)
{
    m_titles = titles;
}

void ReportPrinter::addRow(const QStringList &cells)
{
    if (m_laidOut) {
        addLine(cells, m_edges, m_gridFont, true);
        return;
    }
    m_waiting << cells;
    if (m_waiting.size() >= kSampleRows)
        layOutGrid();
}

// Every column gets at least the widest word of its first rows, and of its title where the page has
// room for that too; the font is made smaller, down to a floor, when the rows' words do not fit the
// page side by side.
void ReportPrinter::layOutGrid()
{
    m_laidOut = true;
    const int columns = m_percents.size();
    const auto needs = [&](const QFont &font, const QFont &bold, bool titles) {
        const QFontMetricsF plain(font, m_printer);
        const QFontMetricsF strong(bold, m_printer);
        QVector<double> need(columns, 0);
        for (int c = 0; c < columns; ++c) {
            if (titles)
                need[c] = widestWord(m_titles.value(c), strong);
            for (const QStringList &row : std::as_const(m_waiting))
                need[c] = std::max(need[c], widestWord(row.value(c), plain));
            need[c] += 2 * m_padding + 1;
        }
        return need;
    };
    const auto sum = [](const QVector<double> &v) { return std::accumulate(v.cbegin(), v.cend(), 0.0); };
    QVector<double> need = needs(m_font, m_boldFont, true);
    if (sum(need) > m_pageWidth)
        need = needs(m_font, m_boldFont, false);
    if (sum(need) > m_pageWidth) {
        const double factor = m_pageWidth / sum(need);
        m_gridFont = scaled(m_font, factor, m_printer);
        m_gridBoldFont = scaled(m_boldFont, factor, m_printer);
        need = needs(m_gridFont, m_gridBoldFont, false);
    }
    const double total = sum(need);

    QVector<double> width(columns, 0);
    const QVector<double> wanted = edges(m_percents);
    for (int c = 0; c < columns; ++c)
        width[c] = wanted.at(c + 1) - wanted.at(c);
    if (total >= m_pageWidth) {
        for (int c = 0; c < columns; ++c)
            width[c] = need[c] * m_pageWidth / total;
    } else {
        // Widen the narrow columns and take the room from the others in proportion to their slack.
        double taken = 0;
        double slack = 0;
        for (int c = 0; c < columns; ++c) {
            if (width[c] < need[c]) {
                taken += need[c] - width[c];
                width[c] = need[c];
            } else {
                slack += width[c] - need[c];
            }
        }
        for (int c = 0; c < columns && taken > 0 && slack > 0; ++c) {
            if (width[c] > need[c])
                width[c] -= (width[c] - need[c]) * taken / slack;
        }
    }
    m_edges = { 0 };
    for (int c = 0; c < columns; ++c)
        m_edges << m_edges.last() + width[c];

    addLine(m_titles, m_edges, m_gridBoldFont, true);
    for (const QStringList &row : std::as_const(m_waiting))
        addLine(row, m_edges, m_gridFont, true);
    m_waiting.clear();
}

void ReportPrinter::addLine(const QStringList &cells, const QVector<double> &edges, const QFont &font,
                            bool grid)
{
    if (!isActive())
        return;
    const QFontMetricsF metrics(font, m_printer);
    const int columns = int(edges.size()) - 1;
    std::vector<std::unique_ptr<QTextLayout>> laid(columns); // only texts that need more than one line
    double textHeight = metrics.height();
    for (int c = 0; c < columns; ++c) {
        const double width = edges.at(c + 1) - edges.at(c) - 2 * m_padding;
        const QString text = cells.value(c);
        if (metrics.horizontalAdvance(text) <= width)
            continue;
        double height = 0;
        laid[c] = wrapped(text, font, m_printer, std::max(width, 1.0), &height);
        textHeight = std::max(textHeight, height);
    }
    const double rowHeight = textHeight + 2 * m_padding;
    if (m_y > 0 && m_y + rowHeight > m_pageHeight) {
        m_printer->newPage();
        m_y = 0;
        m_gridOpen = false;
    }

    m_painter->setFont(font);
    for (int c = 0; c < columns; ++c) {
        const QPointF corner(edges.at(c) + m_padding, m_y + m_padding);
        if (laid[c])
            laid[c]->draw(m_painter.get(), corner);
        else if (!cells.value(c).isEmpty())
            m_painter->drawText(corner + QPointF(0, metrics.ascent()), cells.at(c));
    }
    if (grid) {
        QVector<QLineF> lines;
        lines.reserve(columns + 3);
        const double bottom = m_y + rowHeight;
        const double right = edges.last();
        if (!m_gridOpen)
            lines << QLineF(0, m_y, right, m_y);
        lines << QLineF(0, bottom, right, bottom);
        for (const double x : edges)
            lines << QLineF(x, m_y, x, bottom);
        m_painter->drawLines(lines);
        m_gridOpen = true;
    }
    m_y += rowHeight;
}
