/*
 * Declares a widget that owns its generated form and overrides paintEvent to draw over it.
 */
#pragma once

#include <QWidget>

namespace Ui {
class chartShowForm;
}

// Fixed three-dimensional pie picture.
class chartShowForm : public QWidget
{
    Q_OBJECT
public:
    explicit chartShowForm(QWidget *parent = nullptr);
    ~chartShowForm() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Ui::chartShowForm *ui;
};
