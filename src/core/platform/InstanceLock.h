#pragma once

#include <QString>

// Two stations on one station root would fight over its files: both would write the settings,
// the display files and the archive, and each would delete the other's pictures for its cap.
// The first station holds an exclusive lock on "vantix3.lock" in the station folder for its
// whole run; a second one finds it taken and does not start. The kernel lets go of the lock
// when its holder ends, however it ends (a crash or kill -9 included), so nothing stays stuck.
class InstanceLock
{
public:
    // Tries to take the lock in the folder (created when missing).
    explicit InstanceLock(const QString& hostFolder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool held() const { return m_fd >= 0; }
    // Why the lock was not taken, for the operator and the log.
    const QString& refusal() const { return m_refusal; }
    // The process that holds the lock when it was taken by another station, else 0.
    qint64 holder() const { return m_holder; }

    static constexpr const char* kFileName = "vantix3.lock";

private:
    int m_fd = -1;
    qint64 m_holder = 0;
    QString m_refusal;
};
