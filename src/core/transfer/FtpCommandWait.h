#pragma once

#include <QObject>
#include <QString>

class ControlTimer;
class InetTransfer;

// The wait every window builds on its transfer component: one FTP command is executed and the
// window's events are pumped until the component reports the command's end or the window's
// watchdog gives it up. Clicks, ticks and the other windows' transfers run during the wait.
// The flags follow the component and the watchdog at all times, also outside a wait.
class FtpCommandWait final : public QObject
{
    Q_OBJECT
public:
    enum class Result { Completed, TimedOut, NotStarted };

    // What the windows do differently.
    struct Policy
    {
        int watchdogMs = 0;            // the window's own; tests shorten it through Timeouts
        bool errorEndsWait = false;    // state 11 ends the wait, or it is left to the watchdog
        bool pumpWhileReading = false; // window events run between the pieces of a response
    };

    // The watchdog belongs to the window (it shows among its timers); this wait drives it.
    FtpCommandWait(InetTransfer& transfer, ControlTimer& watchdog, const Policy& policy,
                   QObject* parent = nullptr);

    // Gives the watchdog its (scaled) time and stops it.
    void resetWatchdog();

    // Starts one command; false (with *error) when it cannot start.
    bool start(const QString& url, const QString& command, QString* error = nullptr);
    // Waits for the command in progress: returns once it has ended or the watchdog fired,
    // at once when it has ended already.
    void completionWait();
    // Both: the command runs and is waited for.
    Result run(const QString& url, const QString& command, QString* error = nullptr);
    // A command the watchdog gave up may still run, and no other can start before it ends:
    // it gets one more watchdog time, and whatever still runs then is abandoned.
    void waitOutRunningCommand();

    bool done() const { return m_done; }
    bool timedOut() const { return m_timedOut; }
    // The text of the last command that completed (the listing after "ls ").
    const QString& response() const { return m_response; }
    void clearResponse() { m_response.clear(); }
    // Why the last run did not complete, or the server's error it ended on, for the log.
    const QString& failure() const { return m_failure; }

private:
    void onStateChanged(int state);
    void onWatchdog();
    void pumpWithWatchdog();

    InetTransfer& m_transfer;
    ControlTimer& m_watchdog;
    Policy m_policy;
    bool m_done = false;
    bool m_timedOut = false;
    QString m_response;
    QString m_serverError; // text of the last state 11
    QString m_failure;
};
