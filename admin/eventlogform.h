/*
 * Declares the dialog for one device's yearly event file, whose slots follow the device, the year
 * and the timer.
 */
#pragma once

#include <QDialog>
#include <QString>

#include "logfileindex.h"

class QTimer;
class TableWidget;
namespace Ui {
class EventLogForm;
}

// Yearly event file of one device, newest event first, page by page.
class EventLogForm : public QDialog
{
    Q_OBJECT
public:
    explicit EventLogForm(QWidget *parent = nullptr);
    ~EventLogForm() override;

private slots:
    void on_comboBox_ip_currentIndexChanged(int index);
    void on_comboBox_currentIndexChanged(int index);
    void RefreshEventLogInfo();
    void on_Event_Clean_clicked();
    void on_Event_Print_clicked();
    void on_Event_Save_clicked();

private:
    void setupContentsInfo();
    void show_event_view();
    void printReport();

    Ui::EventLogForm *ui = nullptr;
    // Rebuilt from the device IP and the chosen year before each load.
    QString m_filePath;
    QTimer *m_timer = nullptr;
    QString m_deviceIp;
    TableWidget *m_table = nullptr;
    // While false, the year combo's slot loads nothing, timer reloads included.
    bool m_reloadGuard = false;
    // Connection name event_view, table log.
    LogFileIndex m_index { QStringLiteral("event_view"), QStringLiteral("log") };
};
