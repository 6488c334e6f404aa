#pragma once

#include <functional>

#include <QStringList>
#include <QVector>
#include <QWidget>

class QComboBox;
class QGridLayout;
class QLabel;
class QTableWidget;
class QTimer;
class QToolButton;
class PageListModel;

// Read-only table that shows a list of rows one page at a time. The rows of a page are read when
// the page is shown.
class TableWidget : public QWidget
{
    Q_OBJECT
public:
    using Row = QVector<QString>;
    using Rows = QVector<Row>;
    // Rows first to first + count - 1 of the list.
    using RowReader = std::function<Rows(qsizetype first, qsizetype count)>;
    // The same; busy set tells that the rows could not be read now (their file is held; byStation:
    // by the station's own write): the page shown stays as it is, and a page asked for is read again
    // a moment later.
    using BusyRowReader = std::function<Rows(qsizetype first, qsizetype count, bool *busy, bool *byStation)>;

    explicit TableWidget(QWidget *parent = nullptr);
    ~TableWidget() override;

    void set_title(const QStringList &titles);
    void set_record_page(int n);
    void set_columnWidth(int column, int width);

    // A new list of count rows, read through reader page by page.
    void setRows(qsizetype count, RowReader reader);
    void setRows(qsizetype count, BusyRowReader reader);
    // Says, below the table, that the rows shown may be old because the file is held; false takes the
    // note away. byStation: the station's own write held the file, not another program.
    void setBusy(bool busy, bool byStation = false);
    bool isBusy() const { return m_busy; }
    qsizetype rowCount() const { return m_rowCount; }
    // Rows of the list last handed over, through its reader.
    Rows readRows(qsizetype first, qsizetype count) const;
    int pageCount() const { return m_pageCount; }
    int currentPage() const { return m_currentPage; }
    // The page asked for that waits for its file (-1: none).
    int pendingPage() const { return m_pendingPage; }
    // Forgets the page asked for (the list is of another file now).
    void dropPendingPage();
    // How long a held page waits before it is read again.
    static void setPageRetryMs(int ms);
    QTableWidget *table() const { return m_table; }

public slots:
    void updata_data(TableWidget::Rows rows);
    void insert_data(int page);
    void firstpage();
    void uppage();
    void nextpage();
    void lastpage();
    void jump_page(int index);

private:
    void movePage(int page);
    void retryPage();
    bool showPage(int page);
    void setPageItems();
    void fitColumns();

    QGridLayout *m_layout = nullptr;
    QToolButton *m_firstButton = nullptr;
    QToolButton *m_prevButton = nullptr;
    QLabel *m_pageCaption = nullptr;
    QComboBox *m_pageCombo = nullptr;
    PageListModel *m_pages = nullptr;
    QLabel *m_pageCountLabel = nullptr;
    QToolButton *m_nextButton = nullptr;
    QToolButton *m_lastButton = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_busyNote = nullptr;
    Rows m_ownRows;
    BusyRowReader m_reader;
    qsizetype m_rowCount = 0;
    QVector<int> m_fitWidths; // widths last set to fit a column's texts
    int m_rowsPerPage = 20;
    int m_pageCount = 0;
    int m_currentPage = 0;
    bool m_paging = false;
    bool m_busy = false; // the file was held at the last reload
    bool m_busyByStation = false; // by the station's own write
    bool m_pageBusy = false; // the file was held when the page was to be read
    bool m_pageBusyByStation = false; // by the station's own write
    QTimer *m_retry = nullptr; // reads a held page again
    int m_pendingPage = -1;
    int m_retries = 0;
};
