#pragma once

#include <QDialog>
#include <QStringList>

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
    void printReport();
    QStringList titles() const;
    QString cellText(int row, int column) const;

    QTimer *m_timer = nullptr;
    Ui::SMSEventDialog *ui = nullptr;
    QStringList m_statusCaptions;
};
