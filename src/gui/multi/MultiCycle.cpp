// The multi-camera view's poll cycles: one cycle of camera N per tick of its Timer1(N), run by a
// CameraPoller. Each camera's cycle is its own: a camera waiting on its site never holds
// another camera's cycle.

#include "core/monitor/Archive.h"
#include "core/monitor/CameraPoller.h"
#include "core/platform/ControlTimer.h"
#include "gui/multi/Multi.h"

#include <QLabel>
#include <algorithm>

void Multi::Timer1_Timer(int camera)
{
    // A tick during this camera's own cycle is dropped, never queued; the timer keeps its pace.
    // Once the close box was pressed no cycle starts: the program ends with the last one.
    if (m_cycles[camera] || Close_Requested)
        return;
    const CameraSettings& settings = m_state.camera(camera);
    m_state.Archive_Cap_MB = Module1::archiveCapMb(settings.SaveFileSize);
    auto* cycle = new CameraPoller(camera, settings, PollProfile::multiCamera(),
                                   m_commandWait[camera], Inet1[camera], this);
    m_cycles[camera] = cycle;
    connect(cycle, &CameraPoller::finished, this, &Multi::cycleFinished);
    cycle->start();
}

// Shows what the cycle brought in camera N's pane and counts it: a cycle is a success only
// once its picture is shown.
void Multi::cycleFinished(PollOutcome outcome)
{
    const int camera = outcome.camera;
    m_cycles[camera]->deleteLater();
    m_cycles[camera] = nullptr;
    if (outcome.alarm)
        Label4[camera - 1]->setVisible(*outcome.alarm);
    if (outcome.shootingInfo) {
        Label1[camera]->setText(outcome.shootingInfo->place);
        Label2[camera]->setText(outcome.shootingInfo->time);
    }
    if (outcome.fetched() && !PollDisplay::showPolledPicture(Image1[camera], outcome)) {
        outcome.failure.fail(QStringLiteral("show picture"),
                             QStringLiteral("%1 cannot be read as a picture").arg(outcome.picture));
        outcome.result = PollOutcome::Result::Failed;
    }
    if (outcome.fetched()) {
        m_failureNotice[camera].hideCount();
        m_retries.succeeded(outcome);
    } else {
        countFailure(outcome);
    }
    if (Close_Requested && !anyCycleRunning())
        emit endProgram();
}

// At the retry limit of any camera only the polled camera stops, with the notice in its pane.
void Multi::countFailure(const PollOutcome& outcome)
{
    const int camera = outcome.camera;
    const PollCycle::CountedFailure failure = m_retries.failed(outcome);
    m_failureNotice[camera].showCount(failure.count);
    if (!failure.retryLimit)
        return;
    m_failureNotice[camera].showRetryStop(*failure.retryLimit, outcome.fault.heading,
                                          outcome.fault.message);
    stopCamera(camera);
}

bool Multi::anyCycleRunning() const
{
    return std::any_of(m_cycles.begin(), m_cycles.end(),
                       [](const CameraPoller* cycle) { return cycle != nullptr; });
}
