/*
 * Folds station events into the four cameras' states. Events for camera 0 track whether the main
 * window's monitoring runs; events for cameras 1 to 4 update polls, failures, alarms and the two
 * monitoring flags. A camera counts as monitored while byMain or byMulti is set: byMain is set by
 * a poll that arrives while the main window runs and the camera is not in the multi-camera view,
 * and cleared on every camera when the main window stops. apply and mainStopped return the numbers
 * of the cameras whose state changed, in ascending order.
 */
#include "core/report/CameraStateModel.h"

#include "core/monitor/StationEventSource.h"

#include <algorithm>

namespace {

using Kind = StationEvent::Kind;

// Cameras are numbered 1 to 4 and stored at indexes 0 to 3; any other number is ignored.
bool validCamera(int number)
{
    return number >= 1 && number <= 4;
}

} // namespace

std::vector<int> CameraStateModel::apply(const StationEvent& event)
{
    if (event.camera == 0) {
        // The main window's monitoring as a whole: which camera it polls shows in the polls.
        if (event.kind == Kind::MonitoringStarted) {
            // The main start clears a communication error stop on every camera outside the
            // multi-camera view, but marks none as monitored until one of its polls arrives.
            m_mainRunning = true;
            std::vector<int> changed;
            for (int number = 1; number <= 4; ++number) {
                Camera& camera = m_cameras[index(number)];
                if (!camera.byMulti && camera.state.communicationErrorStop) {
                    camera.state.communicationErrorStop = false;
                    changed.push_back(number);
                }
            }
            return changed;
        }
        return event.kind == Kind::MonitoringStopped ? mainStopped() : std::vector<int>{};
    }
    if (!validCamera(event.camera))
        return {};
    Camera& camera = m_cameras[index(event.camera)];
    // Copied so that any field's change, not only monitoring, adds the camera to the result.
    const CameraState before = camera.state;
    std::vector<int> changed;
    switch (event.kind) {
    case Kind::MonitoringStarted:
        camera.byMulti = true;
        camera.state.communicationErrorStop = false;
        break;
    case Kind::MonitoringStopped:
        camera.byMulti = false;
        break;
    case Kind::PollSucceeded:
    case Kind::OutageEnded:
        applyPoll(camera, event);
        camera.state.failures = 0;
        camera.state.communicationErrorStop = false;
        camera.state.lastPoll = event.time;
        if (!event.archivedPicture.isEmpty()) {
            camera.state.lastPicture = event.time;
            // The host path's last part, without a file entry made for it on every poll.
            camera.state.picture =
                event.archivedPicture.mid(event.archivedPicture.lastIndexOf(QLatin1Char('/')) + 1);
        }
        break;
    case Kind::PollFailed:
    case Kind::OutageBegan:
        applyPoll(camera, event);
        // An event carrying 0 failures still counts as one, so connected() turns false.
        camera.state.failures = std::max(event.failures, 1);
        break;
    case Kind::AlarmRaised:
        camera.state.alarm = true;
        break;
    case Kind::AlarmCleared:
        camera.state.alarm = false;
        break;
    case Kind::CommunicationErrorStop:
        camera.state.communicationErrorStop = true;
        camera.state.failures = event.failures;
        // The main window stops the whole station at any camera's limit.
        if (camera.byMain)
            changed = mainStopped();
        camera.byMulti = false;
        break;
    default:
        return {};
    }
    setMonitoring(camera);
    // This camera is added only when mainStopped has not listed it already; sorting keeps the
    // order, e.g. {1, 3} plus camera 2 becomes {1, 2, 3}.
    if (camera.state != before &&
        std::find(changed.begin(), changed.end(), event.camera) == changed.end()) {
        changed.push_back(event.camera);
        std::sort(changed.begin(), changed.end());
    }
    return changed;
}

bool CameraStateModel::setSettings(int number, bool internet, int retryLimit, const QString& place)
{
    if (!validCamera(number))
        return false;
    CameraState& state = m_cameras[index(number)].state;
    const CameraState before = state;
    state.internet = internet;
    state.retryLimit = retryLimit;
    // The settings' place stands until a point file names one.
    if (state.shotTime.isEmpty())
        state.place = place.trimmed();
    return state != before;
}

void CameraStateModel::applyPoll(Camera& camera, const StationEvent& event)
{
    // Only polls made while the main window runs, on a camera outside the multi-camera view, mark
    // it as polled by the main window.
    if (m_mainRunning && !camera.byMulti)
        camera.byMain = true;
    if (!event.place.trimmed().isEmpty())
        camera.state.place = event.place.trimmed();
    if (!event.shotTime.trimmed().isEmpty())
        camera.state.shotTime = event.shotTime.trimmed();
}

void CameraStateModel::setMonitoring(Camera& camera)
{
    camera.state.monitoring = camera.byMain || camera.byMulti;
}

std::vector<int> CameraStateModel::mainStopped()
{
    m_mainRunning = false;
    std::vector<int> changed;
    for (int number = 1; number <= 4; ++number) {
        Camera& camera = m_cameras[index(number)];
        camera.byMain = false;
        const bool was = camera.state.monitoring;
        setMonitoring(camera);
        if (camera.state.monitoring != was)
            changed.push_back(number);
    }
    return changed;
}
