#include "core/platform/ControlTimer.h"

#include <algorithm>

ControlTimer::ControlTimer(int interval, QObject* parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ControlTimer::timeout);
    setInterval(interval);
}

void ControlTimer::setInterval(int milliseconds)
{
    m_interval = std::min(milliseconds, kMaxInterval);
    apply();
}

void ControlTimer::setEnabled(bool enabled)
{
    m_enabled = enabled;
    apply();
}

void ControlTimer::apply()
{
    if (m_enabled && m_interval > 0) {
        // Setting the same interval or enabling a running timer again does not restart its
        // count: the status tick re-applies both every second.
        if (!m_timer.isActive() || m_timer.interval() != m_interval)
            m_timer.start(m_interval);
    } else {
        m_timer.stop();
    }
}
