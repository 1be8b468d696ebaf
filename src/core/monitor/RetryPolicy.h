#pragma once

#include "core/monitor/CameraPoller.h"
#include "core/monitor/PollCycle.h"
#include "core/settings/MonitorState.h"

// How a window accounts for the end of a poll, the same in both windows except for what the
// retry limit stops: a success resets the camera's count, a failure adds one and may reach
// the retry limit. Each outcome is logged and published as the station's events.
class RetryPolicy
{
public:
    RetryPolicy(MonitorState& state, const PollProfile& profile);

    // The poll's picture is shown: the camera's count goes back to 0.
    void succeeded(const PollOutcome& outcome);
    // The poll failed (reason in outcome.failure): counted; at the retry limit the limit comes
    // back and the communication-error stop is reported.
    PollCycle::CountedFailure failed(const PollOutcome& outcome);

private:
    MonitorState& m_state;
    PollProfile m_profile;
};
