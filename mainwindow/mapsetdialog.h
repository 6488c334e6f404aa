#pragma once

#include <QDialog>
#include <QPixmap>

namespace Ui {
class MapSetDialog;
}

// Chooses the map's background picture and keeps its path in the settings.
class MapSetDialog : public QDialog
{
    Q_OBJECT
public:
    explicit MapSetDialog(QWidget *parent = nullptr);
    ~MapSetDialog() override;

signals:
    void changeBackground(const QPixmap &picture);

private slots:
    void on_bt_view_clicked();
    void on_bt_ok_clicked();
    void on_bt_cancel_clicked();

private:
    Ui::MapSetDialog *ui;
};
