#pragma once

#include <QLabel>

// A one-line plain-text label that gives way in a crowded row: it may be
// narrowed to nothing, shows what fits with "..." and its whole text as a
// tool tip when it is cut.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = QString(), QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
    // The whole text does not fit its width.
    bool isElided() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
