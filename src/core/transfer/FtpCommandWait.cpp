#include "core/transfer/FtpCommandWait.h"

#include "core/platform/ControlTimer.h"
#include "core/platform/EventWait.h"
#include "core/platform/Timeouts.h"
#include "core/transfer/InetTransfer.h"
#include "core/transfer/ResponseReader.h"

FtpCommandWait::FtpCommandWait(InetTransfer& transfer, ControlTimer& watchdog, const Policy& policy,
                               QObject* parent)
    : QObject(parent), m_transfer(transfer), m_watchdog(watchdog), m_policy(policy)
{
    resetWatchdog();
    connect(&m_transfer, &InetTransfer::StateChanged, this, &FtpCommandWait::onStateChanged);
    connect(&m_watchdog, &ControlTimer::timeout, this, &FtpCommandWait::onWatchdog);
}

void FtpCommandWait::resetWatchdog()
{
    m_watchdog.setInterval(Timeouts::scaled(m_policy.watchdogMs));
    m_watchdog.setEnabled(false);
}

bool FtpCommandWait::start(const QString& url, const QString& command, QString* error)
{
    m_done = false;
    return m_transfer.Execute(url, command, error);
}

void FtpCommandWait::completionWait()
{
    m_timedOut = false;
    pumpWithWatchdog();
}

FtpCommandWait::Result FtpCommandWait::run(const QString& url, const QString& command,
                                           QString* error)
{
    m_timedOut = false;
    m_serverError.clear();
    m_failure.clear();
    QString why;
    if (!start(url, command, &why)) {
        m_failure = QStringLiteral("could not start: ") + why;
        if (error)
            *error = why;
        return Result::NotStarted;
    }
    completionWait();
    if (m_timedOut) {
        m_failure = QStringLiteral("no answer within %1 s").arg(m_watchdog.interval() / 1000.0);
        if (!m_serverError.isEmpty())
            m_failure += QStringLiteral(" (") + m_serverError + QLatin1Char(')');
        return Result::TimedOut;
    }
    m_failure = m_serverError;
    return Result::Completed;
}

void FtpCommandWait::waitOutRunningCommand()
{
    if (!m_transfer.StillExecuting())
        return;
    m_done = false;
    pumpWithWatchdog(); // the time-out already recorded stays recorded
    if (m_transfer.StillExecuting())
        m_transfer.Cancel();
}

// Every wait gets the whole watchdog time, also when the timer was still on.
void FtpCommandWait::pumpWithWatchdog()
{
    m_watchdog.setEnabled(false);
    m_watchdog.setEnabled(true);
    EventWait::pumpUntil(m_done);
    m_watchdog.setEnabled(false);
}

void FtpCommandWait::onStateChanged(int state)
{
    switch (state) {
    case InetTransfer::Disconnected:
        m_done = true;
        break;
    case InetTransfer::Error:
        // Kept for the log only; the text is no window's to read otherwise.
        m_serverError = readWholeResponse([this](int size) { return m_transfer.GetChunk(size); });
        if (m_policy.errorEndsWait)
            m_done = true;
        break;
    case InetTransfer::ResponseCompleted: {
        m_done = true;
        // Read whole before the waiting command resumes: this handler runs inside its wait.
        bool first = true;
        m_response = readWholeResponse([this, &first](int size) {
            if (m_policy.pumpWhileReading && !first)
                EventWait::pumpPending();
            first = false;
            return m_transfer.GetChunk(size);
        });
        break;
    }
    default:
        break;
    }
}

void FtpCommandWait::onWatchdog()
{
    m_done = true;
    m_timedOut = true;
}
