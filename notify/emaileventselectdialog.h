#pragma once

#include <QDialog>
#include <QStringList>

class Ui_EmailEventSelectDialog;

// Checkable list of the events that an event mask selects. Bits 0-30 and
// 49 are edited; every other bit keeps the value passed to InitEventLog.
class EmailEventSelectDialog : public QDialog
{
    Q_OBJECT
public:
    explicit EmailEventSelectDialog(QWidget *parent = nullptr);
    ~EmailEventSelectDialog() override;

    void InitEventLog(quint64 mask);
    // The mask as last applied (or as passed in).
    quint64 eventMask() const { return m_mask; }

private slots:
    void on_bt_apply_clicked();
    void on_bt_selectall_clicked();
    void on_bt_remove_clicked();

private:
    void setAllRows(Qt::CheckState state);

    quint64 m_mask = 0;
    Ui_EmailEventSelectDialog *ui;
    QStringList m_eventTexts;
};
