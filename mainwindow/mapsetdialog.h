#pragma once

#include <QDialog>
#include <QPixmap>

// Placeholder until the background dialog lands: an empty dialog.
class MapSetDialog : public QDialog
{
    Q_OBJECT
public:
    explicit MapSetDialog(QWidget *parent = nullptr);

signals:
    void changeBackground(const QPixmap &picture);
};
