/*
 * Declares the About dialog, which shows the version text, closes on its button and draws its own
 * blue border.
 */
#pragma once

#include <QDialog>

namespace Ui {
class AboutDialog;
}

// Banner, product name and program version.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private slots:
    void on_pushButton_clicked();

private:
    Ui::AboutDialog *ui;
};
