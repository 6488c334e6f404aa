/*
 * Shows rows a page at a time in a QTableWidget of fixed height. The owner supplies either a whole
 * list of rows (updata_data) or a row count with a reader callback (setRows). From these the
 * widget computes the page count, fills the page combo and shows the current page. The navigation
 * buttons and the combo all go through movePage, which calls showPage. When the reader reports its
 * file as held, the old page stays on screen, the combo returns to it, and a single-shot timer
 * asks for the page again a limited number of times. The busy flags from the owner and from page
 * reads drive a red note.
 */
#include "tablewidget.h"

#include <algorithm>

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include "adminstyle.h"
#include "logview.h"
#include "pagelistmodel.h"

namespace {
// The table always has this many rows, and rows per page are capped at this number.
constexpr int kTableRows = 20;
constexpr int kVisiblePages = 15; // items of the page list's popup
// The combo is kept wide enough for six-digit page numbers.
constexpr int kPageDigits = 6;
// A page whose file is held is read again this often, for a while (a slow disk's sync takes seconds).
constexpr int kDefaultPageRetryMs = 250;
int pageRetryMs = kDefaultPageRetryMs;
// At the default 250 ms, 40 retries keep asking for a held page for about 10 seconds.
constexpr int kPageRetries = 40;
} // namespace

void TableWidget::setPageRetryMs(int ms)
{
    // A negative value restores the default. A value of 0 retries on the next pass of the event
    // loop.
    pageRetryMs = ms < 0 ? kDefaultPageRetryMs : ms;
}

TableWidget::TableWidget(QWidget *parent)
    : QWidget(parent)
{
    m_layout = new QGridLayout(this);
    m_firstButton = new QToolButton(this);
    m_prevButton = new QToolButton(this);
    m_pageCaption = new QLabel(tr("Current page:"), this);
    m_pageCombo = new QComboBox(this);
    m_pages = new PageListModel(tr("%1"), m_pageCombo);
    m_pageCombo->setModel(m_pages);
    // A popup of a few items with a scroll bar, not one as tall as the list.
    m_pageCombo->setMaxVisibleItems(kVisiblePages);
    LogView::styleList(m_pageCombo);
    // Uniform item sizes keep a long page list quick to lay out.
    if (auto *list = qobject_cast<QListView *>(m_pageCombo->view()))
        list->setUniformItemSizes(true);
    m_pageCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_pageCombo->setMinimumContentsLength(kPageDigits);
    m_pageCountLabel = new QLabel(tr("All pages:0"), this);
    m_nextButton = new QToolButton(this);
    m_lastButton = new QToolButton(this);
    m_table = new QTableWidget(this);
    m_busyNote = new QLabel(this);
    m_busyNote->setObjectName(QStringLiteral("busyNote"));
    m_busyNote->setWordWrap(true);
    m_busyNote->setTextFormat(Qt::PlainText);
    m_busyNote->setStyleSheet(QStringLiteral("color: rgb(170, 0, 0);"));
    m_busyNote->hide();
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    // The timer is single-shot, and movePage restarts it after each failed attempt.
    connect(m_retry, &QTimer::timeout, this, &TableWidget::retryPage);

    m_firstButton->setText(QStringLiteral("|<"));
    m_prevButton->setText(QStringLiteral("<"));
    m_nextButton->setText(QStringLiteral(">"));
    m_lastButton->setText(QStringLiteral(">|"));

    m_layout->addWidget(m_firstButton, 0, 0);
    m_layout->addWidget(m_prevButton, 0, 1);
    m_layout->addWidget(m_pageCaption, 0, 2);
    m_layout->addWidget(m_pageCombo, 0, 3);
    m_layout->addWidget(m_pageCountLabel, 0, 4);
    m_layout->addWidget(m_nextButton, 0, 5);
    m_layout->addWidget(m_lastButton, 0, 6);
    m_layout->addWidget(m_table, 1, 0, 1, 7);
    m_layout->addWidget(m_busyNote, 2, 0, 1, 7);
    for (int column : { 0, 1, 3, 5 })
        m_layout->setColumnStretch(column, 1);

    for (QToolButton *button : { m_firstButton, m_prevButton, m_nextButton, m_lastButton }) {
        button->setStyleSheet(AdminStyle::button());
        // The buttons start disabled; showPage enables them according to the page shown.
        button->setEnabled(false);
    }

    // The row count never changes. A page with fewer rows leaves the rows below it empty.
    m_table->setRowCount(kTableRows);
    m_table->setObjectName(QStringLiteral("tableWidget"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A text wider than its column is cut at the end, not wrapped into a row that cannot grow.
    m_table->setWordWrap(false);

    connect(m_firstButton, &QToolButton::clicked, this, &TableWidget::firstpage);
    connect(m_prevButton, &QToolButton::clicked, this, &TableWidget::uppage);
    connect(m_nextButton, &QToolButton::clicked, this, &TableWidget::nextpage);
    connect(m_lastButton, &QToolButton::clicked, this, &TableWidget::lastpage);
    // activated fires only on the operator's choice, so showPage setting the combo's index does
    // not call movePage again.
    connect(m_pageCombo, &QComboBox::activated, this, &TableWidget::jump_page);
}

TableWidget::~TableWidget() = default;

void TableWidget::set_title(const QStringList &titles)
{
    // The column count comes from the titles, and showPage ignores any cells of a row beyond it.
    m_table->setColumnCount(titles.size());
    m_table->setHorizontalHeaderLabels(titles);
    QHeaderView *header = m_table->horizontalHeader();
    header->setStretchLastSection(true);
    // Tall enough for the titles' font in every language.
    LogView::fitHeaderHeight(header);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStyleSheet(AdminStyle::header());
    m_table->verticalHeader()->setVisible(false);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Each column starts at the wider of its title and the default width. fitColumns only ever
    // widens from there.
    m_fitWidths.fill(0, titles.size());
    for (int column = 0; column < titles.size(); ++column) {
        const int width = LogView::titleWidth(header, titles.at(column));
        m_fitWidths[column] = std::max(width, header->defaultSectionSize());
        m_table->setColumnWidth(column, m_fitWidths[column]);
    }
}

// Only 1 to 20 rows fit the table; other values are ignored.
void TableWidget::set_record_page(int n)
{
    // For example, 25 is ignored and the previous number of rows per page stays.
    if (n > 0 && n <= kTableRows)
        m_rowsPerPage = n;
}

void TableWidget::set_columnWidth(int column, int width)
{
    m_table->setColumnWidth(column, width);
}

void TableWidget::updata_data(TableWidget::Rows rows)
{
    // A call made while movePage is running, for example from inside the reader, is dropped.
    if (m_paging)
        return;
    m_ownRows = std::move(rows);
    const qsizetype count = m_ownRows.size();
    // The reader copies slices of m_ownRows, which lives as long as the widget.
    setRows(count, [this](qsizetype first, qsizetype n) { return m_ownRows.mid(first, n); });
}

void TableWidget::setRows(qsizetype count, RowReader reader)
{
    // A plain reader never reports busy, and a null reader yields no rows.
    setRows(count, BusyRowReader([reader = std::move(reader)](qsizetype first, qsizetype n, bool *, bool *) {
                return reader ? reader(first, n) : Rows();
            }));
}

void TableWidget::setRows(qsizetype count, BusyRowReader reader)
{
    if (m_paging)
        return;
    m_reader = std::move(reader);
    m_rowCount = count;
    // This rounds up. For example, 45 rows at 20 per page give 2 + 1 = 3 pages, and 0 rows give 0
    // pages.
    m_pageCount = int(m_rowCount / m_rowsPerPage + (m_rowCount % m_rowsPerPage ? 1 : 0));
    // The current page is kept across reloads while it still exists; otherwise the view goes back
    // to page 0.
    if (m_currentPage >= m_pageCount)
        m_currentPage = 0;
    m_pageCountLabel->setText(tr("Total:") + QString::number(m_pageCount) + tr("pages"));
    setPageItems();
    // If the page is held here, the old rows stay on screen and no retry is scheduled.
    insert_data(m_currentPage);
}

TableWidget::Rows TableWidget::readRows(qsizetype first, qsizetype count) const
{
    bool busy = false;
    bool byStation = false;
    return m_reader ? m_reader(first, count, &busy, &byStation) : Rows();
}

void TableWidget::setBusy(bool busy, bool byStation)
{
    m_busy = busy;
    m_busyByStation = busy && byStation;
    const bool shown = m_busy || m_pageBusy;
    // Another program is named only when the lock was not the station's own write.
    const bool station = m_pageBusy ? m_pageBusyByStation : m_busyByStation;
    if (shown && station)
        m_busyNote->setText(tr("The station is writing this file: the rows shown are those last read. "
                               "They are read again in a few seconds."));
    else if (shown)
        m_busyNote->setText(tr("Another program is using this file: the rows shown are those last read. "
                               "They are read again in a few seconds."));
    m_busyNote->setVisible(shown);
}

// Keeps the items that are still pages and adds or removes only the difference.
void TableWidget::setPageItems()
{
    m_pages->setCount(m_pageCount);
}

void TableWidget::insert_data(int page)
{
    showPage(page);
}

// False, with the page shown before kept, when the file was held.
bool TableWidget::showPage(int page)
{
    const int columns = m_table->columnCount();
    // For example, page 2 at 20 rows per page starts at row 40.
    const qsizetype first = qsizetype(page) * m_rowsPerPage;
    const int shown = std::min(m_rowsPerPage, m_table->rowCount());
    Rows rows;
    if (page >= 0 && first < m_rowCount && m_reader) {
        bool busy = false;
        bool byStation = false;
        // Only the rows that remain are asked for. For example, with 45 rows, page 2 asks for
        // min(20, 5) = 5 rows.
        rows = m_reader(first, std::min<qsizetype>(shown, m_rowCount - first), &busy, &byStation);
        m_pageBusy = busy;
        m_pageBusyByStation = busy && byStation;
        setBusy(m_busy, m_busyByStation);
        // The table is left untouched, so the previous page stays. m_pageBusy keeps the note
        // visible until a later read succeeds.
        if (busy)
            return false;
    }
    // A page outside the data, such as page 0 of 0 pages, clears every cell.
    const bool onPage = page >= 0 && first < m_rowCount;
    // A cell whose text is unchanged keeps its item: a reload that finds the page as it was changes
    // nothing on screen.
    for (int i = 0; i < m_table->rowCount(); ++i) {
        // Table rows past those returned, or past the page size, get no row and are cleared.
        const Row *row = onPage && i < rows.size() && i < shown ? &rows.at(i) : nullptr;
        for (int j = 0; j < columns; ++j) {
            QTableWidgetItem *item = m_table->item(i, j);
            if (!row || j >= row->size()) {
                if (item)
                    delete m_table->takeItem(i, j);
            } else if (!item) {
                m_table->setItem(i, j, new QTableWidgetItem(row->at(j)));
            } else if (item->text() != row->at(j)) {
                item->setText(row->at(j));
            }
        }
    }
    if (onPage)
        fitColumns();
    m_pageCombo->setCurrentIndex(page);
    m_firstButton->setEnabled(page > 0);
    m_prevButton->setEnabled(page > 0);
    // With 0 pages, page 0 < -1 is false, so the forward buttons stay disabled.
    m_nextButton->setEnabled(page < m_pageCount - 1);
    m_lastButton->setEnabled(page < m_pageCount - 1);
    return true;
}

// Widens a column whose texts on the page do not fit; a width the operator chose stays until a
// wider text comes.
void TableWidget::fitColumns()
{
    // m_fitWidths is sized by set_title, so before titles are set no column is fitted.
    const int columns = std::min<int>(m_table->columnCount(), m_fitWidths.size());
    for (int column = 0; column < columns; ++column) {
        int widest = 0;
        for (int row = 0; row < m_table->rowCount(); ++row) {
            if (const QTableWidgetItem *item = m_table->item(row, column))
                widest = std::max(widest, LogView::cellWidth(m_table, item->text()));
        }
        // Columns only widen. A width the operator narrowed stays until a wider text arrives.
        if (widest > m_fitWidths.at(column)) {
            m_fitWidths[column] = widest;
            m_table->setColumnWidth(column, widest);
        }
    }
}

// A page whose file is held is asked again by a timer, never waited for here.
void TableWidget::movePage(int page)
{
    // m_paging makes setRows and updata_data ignore calls while the page is being shown.
    m_paging = true;
    m_retry->stop();
    if (showPage(page)) {
        m_currentPage = page;
        m_pendingPage = -1;
    } else {
        // The combo goes back to the page still shown, since the operator may have picked the held
        // one.
        m_pageCombo->setCurrentIndex(m_currentPage);
        // The count restarts only for a new target page, so repeated requests for the same held
        // page share the 40 tries.
        if (m_pendingPage != page)
            m_retries = 0;
        m_pendingPage = page;
        // After the last try no timer is started, and retryPage will not run again for this page.
        if (m_retries++ < kPageRetries)
            m_retry->start(pageRetryMs);
    }
    m_paging = false;
}

void TableWidget::dropPendingPage()
{
    // This stops any scheduled retry, so a page asked for earlier is no longer loaded later.
    m_pendingPage = -1;
    m_retry->stop();
}

void TableWidget::retryPage()
{
    // The page is checked again because a reload since the failure may have reduced the page
    // count.
    if (m_pendingPage >= 0 && m_pendingPage < m_pageCount)
        movePage(m_pendingPage);
}

void TableWidget::firstpage()
{
    movePage(0);
}

void TableWidget::uppage()
{
    // The back button is enabled only above page 0, so this normally asks for page 0 or higher.
    movePage(m_currentPage - 1);
}

void TableWidget::nextpage()
{
    movePage(m_currentPage + 1);
}

void TableWidget::lastpage()
{
    if (m_pageCount == 0)
        return;
    movePage(m_pageCount - 1);
}

void TableWidget::jump_page(int index)
{
    // The combo's index is the page number, counting from 0.
    movePage(index);
}
