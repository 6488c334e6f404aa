#pragma once

#include <QDialog>

// Placeholder until the event log viewer lands: an empty dialog.
class EventLogForm : public QDialog
{
    Q_OBJECT
public:
    explicit EventLogForm(QWidget *parent = nullptr);
};
