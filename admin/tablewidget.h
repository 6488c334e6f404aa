#pragma once

#include <QStringList>
#include <QVector>
#include <QWidget>

class QComboBox;
class QGridLayout;
class QLabel;
class QTableWidget;
class QToolButton;

// Read-only table that shows a list of rows one page at a time.
class TableWidget : public QWidget
{
    Q_OBJECT
public:
    using Row = QVector<QString>;
    using Rows = QVector<Row>;

    explicit TableWidget(QWidget *parent = nullptr);
    ~TableWidget() override;

    void set_title(const QStringList &titles);
    void set_record_page(int n);
    void set_columnWidth(int column, int width);

    // The whole list last handed over, every page.
    const Rows &rows() const { return m_rows; }
    int pageCount() const { return m_pageCount; }
    int currentPage() const { return m_currentPage; }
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

    QGridLayout *m_layout = nullptr;
    QToolButton *m_firstButton = nullptr;
    QToolButton *m_prevButton = nullptr;
    QLabel *m_pageCaption = nullptr;
    QComboBox *m_pageCombo = nullptr;
    QLabel *m_pageCountLabel = nullptr;
    QToolButton *m_nextButton = nullptr;
    QToolButton *m_lastButton = nullptr;
    QTableWidget *m_table = nullptr;
    Rows m_rows;
    int m_rowsPerPage = 20;
    int m_pageCount = 0;
    int m_currentPage = 0;
    bool m_paging = false;
};
