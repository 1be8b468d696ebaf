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
    dropPlan();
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
    if (isNextStep(url, command, QString())) {
        m_done = false;
        m_then = [this, done = std::move(done)] { done(result()); };
        awaitStep();
        return;
    }
    QString why;
    if (!start(url, command, &why)) {
        m_failure = QStringLiteral("could not start: ") + why;
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(Result::NotStarted); }, Qt::QueuedConnection);
        return;
    }
    completionWait([this, done = std::move(done)] { done(result()); });
}

// How the command awaited ended, with the reason the log gives.
FtpCommandWait::Result FtpCommandWait::result()
{
    if (m_refused) {
        m_failure = m_serverError;
        return Result::Refused;
    }
    if (m_timedOut) {
        m_failure = QStringLiteral("no answer within %1 s").arg(m_watchdog.interval() / 1000.0);
        if (!m_serverError.isEmpty())
            m_failure += QStringLiteral(" (") + m_serverError + QLatin1Char(')');
        return Result::TimedOut;
    }
    m_failure = m_serverError;
    return Result::Completed;
}

void FtpCommandWait::download(const QString& address, InetTransfer::DownloadDone done)
{
    if (isNextStep(QString(), QString(), address)) {
        m_downloadDone = std::move(done);
        awaitStep();
        return;
    }
    m_transfer.startOpenURL(address, std::move(done));
}

bool FtpCommandWait::planSession(const QString& url,
                                 const std::vector<InetTransfer::SessionStep>& steps)
{
    dropPlan();
    const QPointer<FtpCommandWait> self(this);
    if (!m_transfer.startSession(url, steps, [self] {
            if (self && self->m_awaitingStep)
                self->checkStep();
        }))
        return false;
    m_plan = Plan{url, steps, 0};
    return true;
}

void FtpCommandWait::dropPlan()
{
    if (!m_plan)
        return;
    m_plan.reset();
    m_transfer.stopSession();
}

// A step that is not the plan's next one gives up the rest of the plan.
bool FtpCommandWait::isNextStep(const QString& url, const QString& command, const QString& address)
{
    if (m_plan && m_plan->next < m_plan->steps.size()) {
        const InetTransfer::SessionStep& step = m_plan->steps[m_plan->next];
        if (command.isEmpty() ? step.command.isEmpty() && step.address == address
                              : step.command == command && m_plan->url == url)
            return true;
    }
    dropPlan();
    return false;
}

void FtpCommandWait::awaitStep()
{
    m_awaitingStep = true;
    m_stepWaitSince = Clock::now();
    checkStep();
}

// Called when the step is awaited, when the session has ended and when the watchdog fires: the
// step's outcome, as far as it is known, decides. A command's watchdog runs from the step's own
// start on the worker, so the timer is set to what is left of it.
void FtpCommandWait::checkStep()
{
    if (!m_plan) {
        m_awaitingStep = false;
        return;
    }
    const std::size_t step = m_plan->next;
    const bool isCommand = !m_plan->steps[step].command.isEmpty();
    const std::optional<InetTransfer::StepOutcome> outcome = m_transfer.sessionStep(step);
    // After the session's last step the component is free only once the session's end is
    // reported, which comes next: what the owner does after the step may need it.
    if (outcome && m_transfer.sessionRunning() && endsSession(step, *outcome))
        return;
    if (!isCommand) {
        if (!outcome && m_transfer.sessionRunning())
            return; // bounded by the download's own time-out
        InetTransfer::Download download =
            outcome ? outcome->download
                    : InetTransfer::Download{std::nullopt, m_transfer.sessionEnd().isEmpty()
                                                               ? QStringLiteral("download failed")
                                                               : m_transfer.sessionEnd()};
        endStep(false);
        QMetaObject::invokeMethod(
            this,
            [done = std::move(m_downloadDone), download = std::move(download)] { done(download); },
            Qt::QueuedConnection);
        return;
    }
    if (outcome) {
        if (outcome->state == InetTransfer::Error) {
            // Kept for the log; the main window leaves an FTP error to the watchdog.
            m_serverError = outcome->response;
            m_refused = outcome->loginRefused;
        } else if (outcome->state == InetTransfer::ResponseCompleted) {
            m_response = outcome->response;
            // The session stopped after this step by itself: what follows runs on its own.
            if (endsSession(step, *outcome))
                m_plan->steps.resize(step + 1);
        }
        if (outcome->state != InetTransfer::Error || m_policy.errorEndsWait || m_refused) {
            endStep(false);
            return;
        }
    }
    const Clock::time_point since = m_transfer.sessionStepStarted(step).value_or(m_stepWaitSince);
    const auto left = std::chrono::milliseconds(Timeouts::scaled(m_policy.watchdogMs)) -
                      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
    if (left.count() <= 0) {
        endStep(true);
        return;
    }
    m_watchdog.setEnabled(false);
    m_watchdog.setInterval(static_cast<int>(left.count()));
    m_watchdog.setEnabled(true);
}

bool FtpCommandWait::endsSession(std::size_t step, const InetTransfer::StepOutcome& outcome) const
{
    const InetTransfer::SessionStep& planned = m_plan->steps[step];
    return outcome.state == InetTransfer::Error || step + 1 == m_plan->steps.size() ||
           (planned.goesOn && !planned.goesOn(outcome.response));
}

// A command given up by its watchdog may still run: no further step starts after it, and the
// rest of the plan is given up with it.
void FtpCommandWait::endStep(bool timedOut)
{
    m_awaitingStep = false;
    resetWatchdog();
    ++m_plan->next;
    if (timedOut)
        dropPlan();
    if (m_then) {
        m_done = true;
        m_timedOut = timedOut;
        wake();
    }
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
    m_downloadDone = nullptr;
    m_awaitingStep = false;
    dropPlan();
    resetWatchdog();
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
    if (m_awaitingStep) {
        checkStep();
        return;
    }
    m_done = true;
    m_timedOut = true;
    wake();
}
