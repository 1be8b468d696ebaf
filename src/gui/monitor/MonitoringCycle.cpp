// The main window's monitoring poll: one poll of the camera in view per tick of Timer1, run by
// a CameraPoller; the window starts it and shows its outcome.

#include "core/monitor/CameraPoller.h"
#include "core/monitor/StationEvents.h"
#include "core/platform/ControlTimer.h"
#include "core/platform/Logging.h"
#include "gui/monitor/frmMain.h"

void frmMain::Timer1_Timer()
{
    if (m_poller)
        return; // a tick during a poll is dropped, never queued
    if (!MonitorState::isCameraNumber(m_state.Camera_No))
        return;
    startPoll(PollProfile::mainWindow(),
              [this](const PollOutcome& outcome) { pollFinished(outcome); });
}

// The poll works on a copy of the camera's settings: a save during the poll takes effect at
// the next one.
void frmMain::startPoll(const PollProfile& profile, std::function<void(const PollOutcome&)> done)
{
    const qint16 camera = m_state.Camera_No;
    const CameraSettings& settings = m_state.camera(camera);
    m_state.Archive_Cap_MB = Module1::archiveCapMb(settings.SaveFileSize);
    m_poller = new CameraPoller(camera, settings, profile, m_commandWait, Inet1, this);
    connect(m_poller, &CameraPoller::finished, this,
            [this, done = std::move(done)](const PollOutcome& outcome) {
                m_poller->deleteLater();
                m_poller = nullptr;
                done(outcome);
            });
    m_poller->start();
}

// Shows what the poll brought when its camera is still the one in view (the operator may have
// chosen another meanwhile), then counts it: a poll is a success only once its picture is
// shown.
bool frmMain::showOutcome(PollOutcome& outcome)
{
    if (outcome.alarm)
        showAlarm(*outcome.alarm);
    if (!outcome.fetched() || outcome.camera != m_state.Camera_No)
        return outcome.fetched();
    if (!PollDisplay::showPolledPicture(Image1, outcome))
        return outcome.failure.fail(
            QStringLiteral("show picture"),
            QStringLiteral("%1 cannot be read as a picture").arg(outcome.picture));
    m_shownPicture = outcome.picture; // shown again from there at another size
    if (outcome.shootingInfo)
        showShootingInfo(outcome.shootingInfo->place, outcome.shootingInfo->time);
    return true;
}

void frmMain::pollFinished(PollOutcome outcome)
{
    if (outcome.result != PollOutcome::Result::EndedQuietly) {
        const bool success = showOutcome(outcome);
        if (success) {
            m_failureNotice.hideCount();
            m_retries.succeeded(outcome);
        } else {
            countFailure(outcome);
        }
        emit pollCompleted(outcome.camera, success);
    }
    endPoll();
}

// At the retry limit of any camera the whole station stops with the notice.
void frmMain::countFailure(const PollOutcome& outcome)
{
    const PollCycle::CountedFailure failure = m_retries.failed(outcome);
    m_failureNotice.showCount(failure.count);
    if (!failure.retryLimit)
        return;
    m_failureNotice.showRetryStop(*failure.retryLimit, outcome.fault.heading,
                                  outcome.fault.message);
    stopMonitoring();
    showShootingInfo(kNoPlace, kNoTime);
}

// A rotation tick that came during the poll takes effect now, so the camera shown, its number
// and the camera polled are always the same one.
void frmMain::endPoll()
{
    if (m_exitRequested) {
        emit endProgram();
        return;
    }
    if (m_rotationDue) {
        m_rotationDue = false;
        if (Timer3->isEnabled())
            rotateCamera();
    }
}

void frmMain::FTPDownLd(std::function<void(bool)> done)
{
    if (m_poller || !MonitorState::isCameraNumber(m_state.Camera_No)) {
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(false); }, Qt::QueuedConnection);
        return;
    }
    startPoll(PollProfile::pictureCapture(),
              [this, done = std::move(done)](const PollOutcome& finished) {
                  PollOutcome outcome = finished;
                  const bool fetched =
                      outcome.result != PollOutcome::Result::EndedQuietly && showOutcome(outcome);
                  if (!fetched && !outcome.failure.isEmpty())
                      qCWarning(lcMonitor).noquote()
                          << QStringLiteral("camera %1: picture capture failed at %2")
                                 .arg(outcome.camera)
                                 .arg(outcome.failure.text());
                  endPoll();
                  done(fetched);
              });
}
