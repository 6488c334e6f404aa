#include "reportprinter.h"

#include <algorithm>
#include <climits>
#include <numeric>
#include <vector>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageRanges>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextLayout>
#include <QTextOption>

namespace {

constexpr double kPaddingPoints = 2.0;
constexpr double kLinePoints = 0.75;
constexpr double kSmallestPoints = 6.0;
// Texts kept per column as the widest: a smaller font keeps their order but for hinting, so the
// widest few at one size hold the widest at the others.
constexpr int kWidestKept = 6;
// Batches of rows held at once: a page never spans more.
constexpr int kBatchesKept = 3;
constexpr qsizetype kBatchRows = 1000;
// Batches whose rows size the columns: the first, the last and some spread between them, so that
// a short range of pages costs a short time whatever the report's length.
constexpr qsizetype kSampleBatches = 6;
constexpr int kFitRounds = 6;
// Texts of a column whose height is kept while the pages are laid out.
constexpr qsizetype kHeightsKept = 4096;
// The grid's font may shrink this far to keep every text on one line.
constexpr double kWholeTextsScale = 0.8;
// Batches whose rows that may be tall are asked at once.
constexpr qsizetype kScanBatches = 8;
// Shapes of a column's texts kept from the sample.
constexpr qsizetype kShapesKept = 16;
bool layOutEveryRow = false;

// The text with its digits written 0.
QString shapeOf(const QString &text)
{
    QString shape = text;
    for (QChar &c : shape) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            c = QLatin1Char('0');
    }
    return shape;
}

QString withDigit(QString shape, QChar digit)
{
    for (QChar &c : shape) {
        if (c == QLatin1Char('0'))
            c = digit;
    }
    return shape;
}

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

double pointSize(const QFont &font, const QPaintDevice *device)
{
    return font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / device->logicalDpiY();
}

QFont withPoints(QFont font, double points)
{
    font.setPointSizeF(std::max(kSmallestPoints, points));
    return font;
}

double sum(const QVector<double> &v)
{
    return std::accumulate(v.cbegin(), v.cend(), 0.0);
}

// Keeps the widest texts, widest first, each once.
void keepWidest(QVector<QPair<double, QString>> &widest, double width, const QString &text)
{
    if (widest.size() >= kWidestKept && width <= widest.last().first)
        return;
    for (const auto &kept : std::as_const(widest)) {
        if (kept.second == text)
            return;
    }
    auto at = std::find_if(widest.begin(), widest.end(),
                           [width](const auto &kept) { return kept.first < width; });
    widest.insert(at, { width, text });
    if (widest.size() > kWidestKept)
        widest.removeLast();
}

const ReportPrinter::Rows &noRows()
{
    static const ReportPrinter::Rows none;
    return none;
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
}

ReportPrinter::~ReportPrinter()
{
    if (m_painter->isActive())
        m_painter->end();
}

void ReportPrinter::setHead(const QStringList &cells, const QVector<int> &percents)
{
    m_head = cells;
    m_headPercents = percents;
}

void ReportPrinter::setColumns(const QStringList &titles, const QVector<int> &percents)
{
    m_titles = titles;
    m_percents = percents;
}

void ReportPrinter::setOneLineColumns(const QVector<int> &columns)
{
    m_oneLine = columns;
}

void ReportPrinter::setTallRows(TallRowReader reader)
{
    m_tallReader = std::move(reader);
}

void ReportPrinter::setLayOutEveryRow(bool every)
{
    layOutEveryRow = every;
}

void ReportPrinter::setRows(qsizetype count, RowReader reader)
{
    m_rowCount = std::max<qsizetype>(count, 0);
    m_reader = std::move(reader);
    m_batches.clear();
    m_batchOrder.clear();
    m_missingBatches.clear();
}

ReportPrinter::Outcome ReportPrinter::print(ReportProgress *progress)
{
    m_progress = progress;
    m_printed = 0;
    m_pageWidth = m_printer->width();
    m_pageHeight = m_printer->height();
    if (m_pageWidth <= 0 || m_pageHeight <= 0)
        return Outcome::Failed;
    const double points = m_printer->resolution() / 72.0;
    m_padding = kPaddingPoints * points;
    m_lineWidth = kLinePoints * points;
    m_headEdges = edges(m_headPercents);
    m_widest = QVector<Widest>(m_percents.size());
    m_shapes = QVector<QSet<QString>>(m_percents.size());
    m_seen = QVector<QSet<QString>>(m_percents.size());
    m_tall.clear();
    m_runs.clear();
    m_pending.clear();
    m_pendingPositions.clear();
    m_pendingAt = 0;
    m_scanned = false;
    m_bounds = { 0 };
    m_sequence.clear();
    m_phase = Phase::Measure;
    m_outcome = Outcome::Failed;
    m_next = 0;
    const bool done = progress->run([this]() { return step(); });
    if (!done) {
        if (m_painter->isActive()) {
            m_printer->abort();
            m_painter->end();
        }
        return Outcome::Cancelled;
    }
    return m_outcome;
}

bool ReportPrinter::step()
{
    switch (m_phase) {
    case Phase::Measure:
        if (measureStep()) {
            sizeColumns();
            m_wholeEdges = { 0, m_edges.last() };
            double top = lineHeight(m_titles, m_edges, m_gridBoldFont);
            if (!m_head.isEmpty())
                top += lineHeight(m_head, m_headEdges, m_boldFont)
                    + QFontMetricsF(m_font, m_printer).height();
            // The foot of every page holds its number.
            m_footHeight = 2 * QFontMetricsF(m_font, m_printer).height();
            m_room = m_pageHeight - top - m_footHeight;
            // The grid's font is known now.
            m_gridMetrics.reset();
            m_heights.clear();
            m_layoutY = 0;
            m_rowOnPage = false;
            m_end = m_rowCount;
            m_next = 0;
            m_tallAt = 0;
            m_runAt = 0;
            m_rowHeight = gridRowHeight(Row());
            m_scanned = m_tallReader && !layOutEveryRow;
            if (m_scanned)
                makeFit();
            m_phase = m_scanned ? Phase::Scan : Phase::Layout;
        }
        return false;
    case Phase::Scan:
        if (scanStep()) {
            // A source that could not tell has every row laid out.
            if (!m_scanned) {
                m_tall.clear();
                m_runs.clear();
            }
            m_next = 0;
            m_tallAt = 0;
            m_runAt = 0;
            m_phase = Phase::Layout;
        }
        return false;
    case Phase::Layout:
        if (layoutStep()) {
            m_sequence = pageSequence();
            m_next = 0;
            m_phase = Phase::Print;
            if (m_sequence.isEmpty()) {
                finish(Outcome::PastTheEnd);
                return true;
            }
        }
        return false;
    case Phase::Print:
        return printStep();
    case Phase::Done:
        break;
    }
    return true;
}

void ReportPrinter::finish(Outcome outcome)
{
    m_outcome = outcome;
    m_phase = Phase::Done;
    if (m_painter->isActive())
        m_painter->end();
}

QVector<qsizetype> ReportPrinter::sampleBatches() const
{
    const qsizetype batches = (m_rowCount + kBatchRows - 1) / kBatchRows;
    QVector<qsizetype> sample;
    if (batches <= kSampleBatches) {
        for (qsizetype i = 0; i < batches; ++i)
            sample << i;
        return sample;
    }
    for (qsizetype i = 0; i < kSampleBatches; ++i)
        sample << i * (batches - 1) / (kSampleBatches - 1);
    return sample;
}

// The texts and words of a bounded sample of rows are measured once in the report's font; the widest
// are kept. A wider text elsewhere is broken over lines of its column.
bool ReportPrinter::measureStep()
{
    const QFontMetricsF plain(m_font, m_printer);
    const QVector<qsizetype> sample = sampleBatches();
    const qsizetype batches = sample.size();
    static const QRegularExpression space(QStringLiteral("\\s"));
    while (m_next < batches) {
        const Rows *rows = batch(sample.at(m_next));
        if (!rows)
            return false;
        for (const Row &row : *rows) {
            for (int c = 0; c < m_widest.size(); ++c) {
                const QString text = row.value(c);
                // The texts of a column repeat (readings, states): each is measured once.
                QSet<QString> &seen = m_seen[c];
                if (seen.contains(text))
                    continue;
                if (seen.size() < kHeightsKept)
                    seen.insert(text);
                const double width = plain.horizontalAdvance(text);
                keepWidest(m_widest[c].texts, width, text);
                if (m_shapes[c].size() < kShapesKept)
                    m_shapes[c].insert(shapeOf(text));
                if (!text.contains(space)) {
                    keepWidest(m_widest[c].words, width, text);
                    continue;
                }
                for (const QString &word : text.split(space, Qt::SkipEmptyParts))
                    keepWidest(m_widest[c].words, plain.horizontalAdvance(word), word);
            }
        }
        ++m_next;
        m_progress->show(tr("Measuring the rows: %1 of %2"), std::min(m_next * kBatchRows, m_rowCount),
                         std::min(batches * kBatchRows, m_rowCount));
        if (m_progress->sliceOver())
            return m_next >= batches;
    }
    return true;
}

// What the tall-row reader is told: texts of a column that fit it whatever they hold. A text of
// ASCII characters fits when even the widest of them would; a text of a shape of the sample fits
// when the shape does and the font's digits are of one width, unkerned.
void ReportPrinter::makeFit()
{
    const int columns = int(m_edges.size()) - 1;
    const QFontMetricsF &metrics = *m_gridMetrics;
    double widestAscii = metrics.maxWidth();
    for (char16_t c = 0; c < 128; ++c)
        widestAscii = std::max(widestAscii, metrics.horizontalAdvance(QChar(c)));
    const double digit = metrics.horizontalAdvance(QLatin1Char('0'));
    bool evenDigits = true;
    for (char c = '1'; c <= '9'; ++c)
        evenDigits = evenDigits && metrics.horizontalAdvance(QLatin1Char(c)) == digit;
    const auto width = [this](int c) { return m_edges.at(c + 1) - m_edges.at(c) - 2 * m_padding; };
    m_fit.asciiLengths = QVector<int>(columns, 0);
    m_fit.shapes = QVector<QStringList>(columns);
    for (int c = 0; c < columns; ++c) {
        // A character of room for rounding.
        m_fit.asciiLengths[c] = widestAscii > 0 ? std::max(0, int(width(c) / widestAscii) - 1) : 0;
        const QSet<QString> shapes = m_shapes.value(c);
        for (const QString &shape : shapes) {
            const double advance = metrics.horizontalAdvance(shape);
            if (advance > width(c))
                continue;
            bool even = true;
            if (shape.contains(QLatin1Char('0'))) {
                even = evenDigits;
                for (const char fill : { '1', '7', '8' })
                    even = even && metrics.horizontalAdvance(withDigit(shape, QLatin1Char(fill))) == advance;
            }
            if (even)
                m_fit.shapes[c] << shape;
        }
    }
    m_fit.fits = [this, columns, width](int c, const QString &text) {
        return c < 0 || c >= columns || m_gridMetrics->horizontalAdvance(text) <= width(c);
    };
}

// Reads the rows that may be taller than one line, a batch at a time, and measures them; the others
// are one line high. False while there is more; m_scanned is cleared when the source cannot tell.
bool ReportPrinter::scanStep()
{
    const qsizetype batches = (m_rowCount + kBatchRows - 1) / kBatchRows;
    for (;;) {
        while (m_pendingAt < m_pending.size()) {
            m_tall.append({ m_pendingPositions.at(m_pendingAt), gridRowHeight(m_pending.at(m_pendingAt)) });
            if (++m_pendingAt % 32 == 0 && m_progress->sliceOver())
                return false;
        }
        m_pending.clear();
        m_pendingPositions.clear();
        m_pendingAt = 0;
        // Batches found missing already stay so.
        while (m_next < batches && isMissing(m_next))
            ++m_next;
        if (m_next >= batches)
            return true;
        qsizetype scanned = 1;
        while (scanned < kScanBatches && m_next + scanned < batches && !isMissing(m_next + scanned))
            ++scanned;
        const qsizetype first = m_next * kBatchRows;
        const qsizetype count = std::min(scanned * kBatchRows, m_rowCount - first);
        bool told = true;
        QVector<qsizetype> positions;
        QVector<Run> runs;
        Rows rows;
        const ReportProgress::Read read = m_progress->read(
            [&](qsizetype from, qsizetype n, bool *busy) {
                Rows tall;
                positions.clear();
                runs.clear();
                told = m_tallReader(from, n, m_fit, &tall, &positions, &runs, busy)
                    && positions.size() == tall.size();
                if (!told)
                    *busy = false;
                return tall;
            },
            first, count, &rows);
        if (read == ReportProgress::Read::Wait)
            return false;
        if (!told) {
            m_scanned = false;
            return true;
        }
        if (read == ReportProgress::Read::Missing) {
            for (qsizetype b = m_next; b < m_next + scanned; ++b)
                m_missingBatches.insert(b);
        } else {
            // One line high from the batch's first row on, unless a run says otherwise.
            m_runs.append({ first, m_rowHeight });
            for (const Run &run : std::as_const(runs)) {
                if (run.first >= first && run.first < first + count && run.first >= m_runs.last().first)
                    m_runs.append({ run.first, gridRowHeight(run.second) });
            }
            QVector<qsizetype> order(positions.size());
            std::iota(order.begin(), order.end(), 0);
            std::sort(order.begin(), order.end(),
                      [&positions](qsizetype a, qsizetype b) { return positions.at(a) < positions.at(b); });
            for (const qsizetype i : std::as_const(order)) {
                if (positions.at(i) < first || positions.at(i) >= first + count)
                    continue;
                m_pending << std::move(rows[i]);
                m_pendingPositions << positions.at(i);
            }
        }
        m_next += scanned;
        m_progress->show(tr("Laying out the pages: row %1 of %2"), std::min(m_next * kBatchRows, m_rowCount),
                         m_rowCount);
        if (m_progress->sliceOver() && m_pending.isEmpty())
            return m_next >= batches;
    }
}

// Pages are laid out to the end, also for a range: each page gives the number of all. m_bounds
// then holds where each starts.
bool ReportPrinter::layoutStep()
{
    const auto place = [this](double height) {
        if (m_rowOnPage && m_layoutY + height > m_room) {
            m_bounds << m_next;
            m_layoutY = 0;
        }
        m_layoutY += height;
        m_rowOnPage = true;
    };
    int sinceCheck = 0;
    while (m_next < m_end) {
        if (++sinceCheck % 32 == 0 && m_progress->sliceOver()) {
            m_progress->show(tr("Laying out the pages: row %1 of %2"), m_next, m_end);
            return false;
        }
        const qsizetype index = m_next / kBatchRows;
        if (m_scanned) {
            // The rows measured by the scan, one line for the others.
            if (isMissing(index)) {
                if (m_next == index * kBatchRows)
                    place(lineHeight(notice(index), m_wholeEdges, m_gridFont));
                m_next = std::min(m_end, (index + 1) * kBatchRows);
                continue;
            }
            while (m_tallAt < m_tall.size() && m_tall.at(m_tallAt).first < m_next)
                ++m_tallAt;
            while (m_runAt + 1 < m_runs.size() && m_runs.at(m_runAt + 1).first <= m_next)
                ++m_runAt;
            const bool tall = m_tallAt < m_tall.size() && m_tall.at(m_tallAt).first == m_next;
            const bool inRun = m_runAt < m_runs.size() && m_runs.at(m_runAt).first <= m_next;
            place(tall ? m_tall.at(m_tallAt).second : inRun ? m_runs.at(m_runAt).second : m_rowHeight);
            ++m_next;
            continue;
        }
        const Rows *rows = batch(index);
        if (!rows)
            return false;
        const qsizetype offset = m_next - index * kBatchRows;
        if (isMissing(index)) {
            if (offset == 0)
                place(lineHeight(notice(index), m_wholeEdges, m_gridFont));
            m_next = std::min(m_end, (index + 1) * kBatchRows);
            continue;
        }
        if (offset >= rows->size()) {
            m_end = m_next; // the source has fewer rows than it said
            break;
        }
        place(gridRowHeight(rows->at(offset)));
        ++m_next;
    }
    m_bounds << m_end;
    return true;
}

bool ReportPrinter::printStep()
{
    while (m_next < m_sequence.size()) {
        if (m_printer->printerState() == QPrinter::Aborted || m_printer->printerState() == QPrinter::Error) {
            finish(Outcome::Failed);
            return true;
        }
        const int page = m_sequence.at(m_next);
        const qsizetype from = m_bounds.at(page - 1);
        const qsizetype to = m_bounds.at(page);
        for (qsizetype index = from / kBatchRows; to > from && index <= (to - 1) / kBatchRows; ++index) {
            if (!batch(index))
                return false;
        }
        if (!printPage(page, m_next == 0)) {
            finish(Outcome::Failed);
            return true;
        }
        ++m_next;
        m_progress->show(tr("Printing page %1 of %2"), m_next, m_sequence.size());
        if (m_progress->sliceOver())
            break;
    }
    if (m_next < m_sequence.size())
        return false;
    finish(Outcome::Printed);
    return true;
}

const ReportPrinter::Rows *ReportPrinter::batch(qsizetype index)
{
    const auto found = m_batches.constFind(index);
    if (found != m_batches.constEnd())
        return &found.value();
    if (isMissing(index))
        return &noRows();
    const qsizetype first = index * kBatchRows;
    Rows rows;
    switch (m_progress->read(m_reader, first, std::min(kBatchRows, m_rowCount - first), &rows)) {
    case ReportProgress::Read::Wait:
        return nullptr;
    case ReportProgress::Read::Missing:
        m_missingBatches.insert(index);
        return &noRows();
    case ReportProgress::Read::Done:
        break;
    }
    // Pages that follow each other share the batches they read.
    while (m_batchOrder.size() >= kBatchesKept)
        m_batches.remove(m_batchOrder.takeFirst());
    m_batchOrder << index;
    return &m_batches.insert(index, std::move(rows)).value();
}

ReportPrinter::Row ReportPrinter::notice(qsizetype index) const
{
    const qsizetype first = index * kBatchRows;
    return { tr("Rows %1 to %2 could not be read: another program held the file.")
                 .arg(first + 1)
                 .arg(std::min(first + kBatchRows, m_rowCount)) };
}

QVector<double> ReportPrinter::edges(const QVector<int> &percents) const
{
    QVector<double> result { 0 };
    int total = 0;
    for (int percent : percents) {
        total += percent;
        result << m_pageWidth * total / 100.0;
    }
    return result;
}

// Every column gets at least the widest word of its title and the whole texts of its rows, with the
// grid's font made a little smaller where needed; where the page has no room for that, only the
// rows' widest words (whole texts in one-line columns), with the font made smaller down to a floor.
void ReportPrinter::sizeColumns()
{
    const int columns = m_percents.size();
    const auto needs = [&](const QFont &font, const QFont &bold, bool wholeTexts) {
        const QFontMetricsF plain(font, m_printer);
        const QFontMetricsF strong(bold, m_printer);
        QVector<double> need(columns, 0);
        for (int c = 0; c < columns; ++c) {
            need[c] = widestWord(m_titles.value(c), strong);
            const bool whole = wholeTexts || m_oneLine.contains(c);
            const Widest &widest = m_widest.at(c);
            for (const auto &text : whole ? widest.texts : widest.words)
                need[c] = std::max(need[c], plain.horizontalAdvance(text.second));
            need[c] += 2 * m_padding + 1;
        }
        return need;
    };
    // Shrinks the grid's font, down to the floor, until the needs fit the page.
    const auto shrink = [&](bool wholeTexts, double floor) {
        double points = pointSize(m_font, m_printer);
        m_gridFont = m_font;
        m_gridBoldFont = m_boldFont;
        QVector<double> need = needs(m_font, m_boldFont, wholeTexts);
        for (int round = 0; round < kFitRounds && sum(need) > m_pageWidth && points > floor; ++round) {
            points = std::max(floor, points * m_pageWidth / sum(need) * 0.99);
            m_gridFont = withPoints(m_font, points);
            m_gridBoldFont = withPoints(m_boldFont, points);
            need = needs(m_gridFont, m_gridBoldFont, wholeTexts);
        }
        return need;
    };
    QVector<double> need
        = shrink(true, std::max(kSmallestPoints, pointSize(m_font, m_printer) * kWholeTextsScale));
    if (sum(need) > m_pageWidth) {
        need = shrink(false, kSmallestPoints);
        // Room left keeps the texts of the columns that need least of it whole.
        const QVector<double> whole = needs(m_gridFont, m_gridBoldFont, true);
        QVector<int> order(columns);
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [&](int a, int b) { return whole.at(a) - need.at(a) < whole.at(b) - need.at(b); });
        double room = m_pageWidth - sum(need);
        for (int c : std::as_const(order)) {
            const double more = whole.at(c) - need.at(c);
            if (more > room)
                break;
            need[c] = whole.at(c);
            room -= more;
        }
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
        const double share = slack > 0 ? std::min(1.0, taken / slack) : 0;
        for (int c = 0; c < columns && taken > 0; ++c) {
            if (width[c] > need[c])
                width[c] -= (width[c] - need[c]) * share;
        }
    }
    m_edges = { 0 };
    for (int c = 0; c < columns; ++c)
        m_edges << m_edges.last() + width[c];
}

double ReportPrinter::lineHeight(const Row &cells, const QVector<double> &edges, const QFont &font,
                                 std::vector<std::unique_ptr<QTextLayout>> *laid) const
{
    const QFontMetricsF metrics(font, m_printer);
    double textHeight = metrics.height();
    const int columns = int(edges.size()) - 1;
    if (laid) {
        laid->clear();
        laid->resize(columns);
    }
    for (int c = 0; c < columns; ++c) {
        const double width = edges.at(c + 1) - edges.at(c) - 2 * m_padding;
        const QString text = cells.value(c);
        if (metrics.horizontalAdvance(text) <= width)
            continue;
        double height = 0;
        auto layout = wrapped(text, font, m_printer, std::max(width, 1.0), &height);
        if (laid)
            (*laid)[c] = std::move(layout);
        textHeight = std::max(textHeight, height);
    }
    return textHeight + 2 * m_padding;
}

// As lineHeight for a row of the grid, quicker for the rows a range does not print but counts: the
// texts of a column repeat (readings, states), and each is measured once.
double ReportPrinter::gridRowHeight(const Row &cells)
{
    const int columns = int(m_edges.size()) - 1;
    if (!m_gridMetrics || m_heights.size() != columns) {
        m_gridMetrics = std::make_unique<QFontMetricsF>(m_gridFont, m_printer);
        m_heights = QVector<QHash<QString, double>>(columns);
    }
    double textHeight = m_gridMetrics->height();
    for (int c = 0; c < columns; ++c) {
        const QString text = cells.value(c);
        QHash<QString, double> &known = m_heights[c];
        auto found = known.constFind(text);
        if (found == known.constEnd()) {
            const double width = m_edges.at(c + 1) - m_edges.at(c) - 2 * m_padding;
            double height = m_gridMetrics->height();
            if (m_gridMetrics->horizontalAdvance(text) > width)
                wrapped(text, m_gridFont, m_printer, std::max(width, 1.0), &height);
            if (known.size() >= kHeightsKept)
                known.clear();
            found = known.insert(text, height);
        }
        textHeight = std::max(textHeight, found.value());
    }
    return textHeight + 2 * m_padding;
}

QVector<int> ReportPrinter::pageSequence() const
{
    const int pages = int(m_bounds.size()) - 1;
    const QPageRanges ranges
        = m_printer->printRange() == QPrinter::PageRange ? m_printer->pageRanges() : QPageRanges();
    QVector<int> once;
    for (int page = 1; page <= pages; ++page) {
        if (ranges.isEmpty() || ranges.contains(page))
            once << page;
    }
    if (m_printer->pageOrder() == QPrinter::LastPageFirst)
        std::reverse(once.begin(), once.end());
    // A printer that makes the copies itself gets one.
    const int copies = m_printer->supportsMultipleCopies() ? 1 : std::max(1, m_printer->copyCount());
    QVector<int> sequence;
    sequence.reserve(once.size() * copies);
    if (m_printer->collateCopies()) {
        for (int copy = 0; copy < copies; ++copy)
            sequence += once;
    } else {
        for (int page : std::as_const(once)) {
            for (int copy = 0; copy < copies; ++copy)
                sequence << page;
        }
    }
    return sequence;
}

bool ReportPrinter::printPage(int page, bool first)
{
    if (first) {
        if (!m_painter->begin(m_printer))
            return false;
        m_painter->setPen(QPen(Qt::black, m_lineWidth));
    } else if (!m_printer->newPage()) {
        return false;
    }
    m_y = 0;
    m_gridOpen = false;
    if (!m_head.isEmpty()) {
        addLine(m_head, m_headEdges, m_boldFont, false);
        m_y += QFontMetricsF(m_font, m_printer).height();
    }
    addLine(m_titles, m_edges, m_gridBoldFont, true);
    const qsizetype to = m_bounds.at(page);
    for (qsizetype i = m_bounds.at(page - 1); i < to;) {
        const qsizetype index = i / kBatchRows;
        const qsizetype offset = i - index * kBatchRows;
        const Rows *rows = batch(index);
        if (rows && isMissing(index)) {
            if (offset == 0)
                addLine(notice(index), m_wholeEdges, m_gridFont, true);
            i = (index + 1) * kBatchRows;
            continue;
        }
        if (rows && offset < rows->size())
            addLine(rows->at(offset), m_edges, m_gridFont, true);
        ++i;
    }
    drawPageNumber(page);
    ++m_printed;
    return true;
}

// "n / m" at the foot of the page, n the page's number in the whole report.
void ReportPrinter::drawPageNumber(int page)
{
    const QString text = QStringLiteral("%1 / %2").arg(page).arg(pageCount());
    const QFontMetricsF metrics(m_font, m_printer);
    m_painter->setFont(m_font);
    const double x = (m_pageWidth - metrics.horizontalAdvance(text)) / 2;
    m_painter->drawText(QPointF(std::max(0.0, x), m_pageHeight - metrics.descent()), text);
}

void ReportPrinter::addLine(const Row &cells, const QVector<double> &edges, const QFont &font, bool grid)
{
    const QFontMetricsF metrics(font, m_printer);
    const int columns = int(edges.size()) - 1;
    std::vector<std::unique_ptr<QTextLayout>> laid;
    const double rowHeight = lineHeight(cells, edges, font, &laid);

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
