#pragma once

#include <QLabel>
#include <QPixmap>

// A device icon on the map: state picture with the device's caption over it.
class QCustLabel : public QLabel
{
    Q_OBJECT
public:
    explicit QCustLabel(QWidget *parent = nullptr);

    // Caption by the display setting: the name, or the IP.
    QString returnText();
    void setRfreshPixmap(const QPixmap &picture);
    // Where the caption is drawn: beside the picture, clear of it.
    QRect captionRect() const;

    QString caption;
    QString ip;
    QString name;
    // State whose picture the icon shows (MapIconState::State), -1 before the first.
    int state = -1;

protected:
    void paintEvent(QPaintEvent *event) override;
};
