#pragma once

#include <QFrame>

class QLabel;
class QToolButton;

// Placeholder until the sliding notice lands: title, text and the two close controls.
class BrisvelHomeMsg : public QFrame
{
    Q_OBJECT
public:
    explicit BrisvelHomeMsg(const QString &title, QWidget *parent = nullptr);

    void setContext(const QString &text);
    QString context() const;

signals:
    void CloseBtn_clicked();

private slots:
    void on_m_pButtonClose_clicked();
    void on_tb_ignore_clicked();

private:
    QLabel *m_title = nullptr;
    QLabel *m_context = nullptr;
    QToolButton *m_close = nullptr;
    QToolButton *m_ignore = nullptr;
};
