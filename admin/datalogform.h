/*
 * Declares the dialog that lists one device's daily data file. Its slots follow the device, the
 * date and the timer, and m_index keeps the file's row order between reloads.
 */
#pragma once

#include <QDate>
#include <QDialog>
#include <QString>

#include "logfileindex.h"

class QTimer;
class TableWidget;
namespace Ui {
class DataLogForm;
}

// Daily data file of one device, newest row first, page by page.
class DataLogForm : public QDialog
{
    Q_OBJECT
public:
    explicit DataLogForm(QWidget *parent = nullptr);
    ~DataLogForm() override;

private slots:
    void on_combobox_ip_currentIndexChanged(int index);
    void on_DateEdit_dateChanged(const QDate &date);
    void RefreshDataLogInfo();
    void on_Data_Clean_clicked();
    void on_Data_Print_clicked();
    void on_Data_Save_clicked();

private:
    void setupContentsInfo();
    void show_data_view();
    void printReport();
    QStringList titles() const;

    Ui::DataLogForm *ui = nullptr;
    QTimer *m_timer = nullptr;
    QString m_deviceIp;
    QString m_filePath;
    TableWidget *m_table = nullptr;
    // Uses the connection name data_view and reads the table named data.
    LogFileIndex m_index { QStringLiteral("data_view"), QStringLiteral("data") };
};
