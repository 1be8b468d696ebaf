#pragma once

#include "core/transfer/InetTransfer.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class ControlTimer;

// The wait every window builds on its transfer component: one FTP command is executed and its
// end is awaited until the component reports it or the window's watchdog gives it up. The
// wait never blocks: it returns at once and its continuation runs later, as an event of its
// own, so clicks, ticks and the other cameras' transfers go on meanwhile. The flags follow
// the component and the watchdog at all times, also outside a wait.
class FtpCommandWait final : public QObject
{
    Q_OBJECT
public:
    // Refused: the server refused the login, which ends every wait at once (no watchdog time
    // changes the server's answer); failure() says so.
    enum class Result { Completed, TimedOut, NotStarted, Refused };
    using Done = std::function<void(Result)>;

    // What the windows do differently.
    struct Policy
    {
        int watchdogMs = 0;         // the window's own; tests shorten it through Timeouts
        bool errorEndsWait = false; // state 11 ends the wait, or it is left to the watchdog
    };

    // The watchdog belongs to the window (it shows among its timers); this wait drives it.
    FtpCommandWait(InetTransfer& transfer, ControlTimer& watchdog, const Policy& policy,
                   QObject* parent = nullptr);

    // Gives the watchdog its (scaled) time and stops it.
    void resetWatchdog();

    // Starts one command; false (with *error) when it cannot start. Its end is awaited with
    // completionWait.
    bool start(const QString& url, const QString& command, QString* error = nullptr);
    // Awaits the command in progress: then runs once it has ended or the watchdog fired (as
    // an event of its own also when it has ended already).
    void completionWait(std::function<void()> then);
    // Both: the command runs and its end is awaited; NotStarted is reported the same way.
    void run(const QString& url, const QString& command, Done done);
    // A session planned ahead (the main window's poll: "cd", "ls ", "close", then the
    // downloads) runs on the worker as one operation (InetTransfer::startSession); run and
    // download then await its steps one by one, in the plan's order, each exactly as if it ran
    // alone: the same result, failure text and log line, the watchdog counted from the step's
    // own start. A step that fails ends the plan there, as a failed step ends the session. A
    // command or download that is not the plan's next step gives up the rest of the plan (no
    // further step of it starts) and runs on its own. False, with nothing started, when the
    // plan cannot start: every step then simply runs on its own.
    bool planSession(const QString& url, const std::vector<InetTransfer::SessionStep>& steps);
    // Whole body of a web address, as InetTransfer::startOpenURL downloads it (no watchdog):
    // done runs once, later.
    void download(const QString& address, InetTransfer::DownloadDone done);
    // No further step of the plan starts; a step still to be awaited runs on its own.
    void dropPlan();
    bool planned() const { return m_plan.has_value(); }

    // A command the watchdog gave up may still run, and no other can start before it ends:
    // it gets one more watchdog time, and whatever still runs then is abandoned.
    void waitOutRunningCommand(std::function<void()> then);
    // The owner of the wait is going: no continuation runs any more.
    void abandonWait();

    bool done() const { return m_done; }
    bool timedOut() const { return m_timedOut; }
    // The text of the last command that completed (the listing after "ls ").
    const QString& response() const { return m_response; }
    void clearResponse() { m_response.clear(); }
    // Why the last run did not complete, or the server's error it ended on, for the log.
    const QString& failure() const { return m_failure; }

private:
    using Clock = std::chrono::steady_clock;

    // The steps of the plan still to be awaited, in order.
    struct Plan
    {
        QString url;
        std::vector<InetTransfer::SessionStep> steps;
        std::size_t next = 0;
    };

    bool isNextStep(const QString& url, const QString& command, const QString& address);
    void awaitStep();
    void checkStep();
    bool endsSession(std::size_t step, const InetTransfer::StepOutcome& outcome) const;
    void endStep(bool timedOut);
    Result result();
    void onStateChanged(int state);
    void onWatchdog();
    void awaitWithWatchdog(std::function<void()> then);
    void wake();

    InetTransfer& m_transfer;
    ControlTimer& m_watchdog;
    Policy m_policy;
    bool m_done = false;
    bool m_timedOut = false;
    QString m_response;
    QString m_serverError;  // text of the last state 11
    bool m_refused = false; // that state 11 was a refused login
    QString m_failure;
    std::function<void()> m_then; // the continuation of the wait in progress
    std::optional<Plan> m_plan;
    bool m_awaitingStep = false;
    Clock::time_point m_stepWaitSince;         // a step not yet begun counts from here
    InetTransfer::DownloadDone m_downloadDone; // of the download step awaited
};
