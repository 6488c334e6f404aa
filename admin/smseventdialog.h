#pragma once

#include <QDialog>
#include <QStringList>

#include "logfileindex.h"
#include "reportprogress.h"

class QSqlQuery;
class QTimer;
class TableWidget;
namespace Ui {
class SMSEventDialog;
}

// Records of the last load of the SMS log viewer.
extern int rowCount;

// The SMS send log, newest first, page by page.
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
    // The cells of the record at query's position.
    TableWidget::Row makeRow(const QSqlQuery &query) const;
    void showRows();
    void printReport();
    QStringList titles() const;

    QTimer *m_timer = nullptr;
    Ui::SMSEventDialog *ui = nullptr;
    TableWidget *m_table = nullptr;
    QStringList m_statusCaptions;
    LogFileIndex m_index { QStringLiteral("sms_log_form"), QStringLiteral("sms") };
};
