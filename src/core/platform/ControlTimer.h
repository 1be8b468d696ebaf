#pragma once

#include <QObject>
#include <QTimer>

// A timer as the station's windows use it: it ticks while it is enabled and its interval is
// above 0, and an interval of 0 or below (a cycle of 0 in the settings) stops it instead of
// firing without pause. Intervals above 65535 ms, the largest a window timer takes, are cut.
class ControlTimer : public QObject
{
    Q_OBJECT
public:
    // The longest interval a window timer takes.
    static constexpr int kMaxInterval = 65535;

    explicit ControlTimer(int interval, QObject* parent = nullptr);

    void setInterval(int milliseconds);
    int interval() const { return m_interval; }
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    // Running means enabled with a usable interval.
    bool isRunning() const { return m_timer.isActive(); }

signals:
    void timeout();

private:
    void apply();

    QTimer m_timer;
    int m_interval = 0;
    bool m_enabled = false;
};
