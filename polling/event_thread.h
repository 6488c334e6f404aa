#pragma once

#include <QThread>

// Placeholder until the worker thread lands.
class event_thread : public QThread
{
    Q_OBJECT
public:
    explicit event_thread(QObject *parent = nullptr);
    void stop();

protected:
    void run() override;

private:
    volatile bool m_stop = false;
};
