#include "core/transfer/FtpCommandWait.h"

#include "core/platform/ControlTimer.h"
#include "core/platform/Timeouts.h"
#include "core/transfer/InetTransfer.h"
#include "core/transfer/ResponseReader.h"

#include <QPointer>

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

void FtpCommandWait::completionWait(std::function<void()> then)
{
    m_timedOut = false;
    awaitWithWatchdog(std::move(then));
}

void FtpCommandWait::run(const QString& url, const QString& command, Done done)
{
    m_timedOut = false;
    m_serverError.clear();
    m_refused = false;
    m_failure.clear();
    QString why;
    if (!start(url, command, &why)) {
        m_failure = QStringLiteral("could not start: ") + why;
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(Result::NotStarted); }, Qt::QueuedConnection);
        return;
    }
    completionWait([this, done = std::move(done)] {
        if (m_refused) {
            m_failure = m_serverError;
            done(Result::Refused);
            return;
        }
        if (m_timedOut) {
            m_failure = QStringLiteral("no answer within %1 s").arg(m_watchdog.interval() / 1000.0);
            if (!m_serverError.isEmpty())
                m_failure += QStringLiteral(" (") + m_serverError + QLatin1Char(')');
            done(Result::TimedOut);
            return;
        }
        m_failure = m_serverError;
        done(Result::Completed);
    });
}

void FtpCommandWait::waitOutRunningCommand(std::function<void()> then)
{
    if (!m_transfer.StillExecuting()) {
        QMetaObject::invokeMethod(this, std::move(then), Qt::QueuedConnection);
        return;
    }
    m_done = false;
    // The time-out already recorded stays recorded.
    awaitWithWatchdog([this, then = std::move(then)] {
        if (m_transfer.StillExecuting())
            m_transfer.Cancel();
        then();
    });
}

void FtpCommandWait::abandonWait()
{
    m_then = nullptr;
    m_watchdog.setEnabled(false);
}

// Every wait gets the whole watchdog time, also when the timer was still on.
void FtpCommandWait::awaitWithWatchdog(std::function<void()> then)
{
    m_then = std::move(then);
    m_watchdog.setEnabled(false);
    if (m_done) {
        wake();
        return;
    }
    m_watchdog.setEnabled(true);
}

// The continuation runs as an event of its own, after everyone else has heard of the state
// change or time-out that ended the wait.
void FtpCommandWait::wake()
{
    if (!m_then)
        return;
    m_watchdog.setEnabled(false);
    QMetaObject::invokeMethod(
        this,
        [then = std::move(m_then)] {
            if (then)
                then();
        },
        Qt::QueuedConnection);
    m_then = nullptr;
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
        m_refused = m_transfer.loginRefused();
        if (m_policy.errorEndsWait || m_refused)
            m_done = true;
        break;
    case InetTransfer::ResponseCompleted:
        m_done = true;
        m_response = readWholeResponse([this](int size) { return m_transfer.GetChunk(size); });
        break;
    default:
        break;
    }
    if (m_done)
        wake();
}

void FtpCommandWait::onWatchdog()
{
    m_done = true;
    m_timedOut = true;
    wake();
}
