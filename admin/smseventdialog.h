#pragma once

#include <optional>

#include <QDialog>
#include <QStringList>
#include <QVariantList>

#include "reportprogress.h"

class QSqlQuery;
class QTimer;
namespace Ui {
class SMSEventDialog;
}

// Records of the last load of the SMS log viewer.
extern int rowCount;

// The SMS send log, newest first.
class SMSEventDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SMSEventDialog(QWidget *parent = nullptr);
    ~SMSEventDialog() override;

private slots:
    void RefreshSMSTimer();
    void on_bt_save_clicked();
    void on_bt_print_clicked();
    void on_bt_clear_clicked();

private:
    void setupContentsInfo();
    // Appends the record at query's position below the rows loaded so far.
    void addRow(const QSqlQuery &query);
    void fitColumns();
    void printReport();
    QStringList titles() const;
    QString cellText(int row, int column) const;
    ReportProgress::Rows shownRows() const;

    QTimer *m_timer = nullptr;
    Ui::SMSEventDialog *ui = nullptr;
    QStringList m_statusCaptions;
    // What the last load found (row count, last row id, ...); none before it.
    std::optional<QVariantList> m_summary;
};
