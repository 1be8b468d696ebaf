/*
 * Accounts for each poll's end in the shared MonitorState: a success zeroes the camera's count and
 * is published, and a failure is counted and logged through PollCycle.
 */
#include "core/monitor/RetryPolicy.h"

#include "core/monitor/StationEventSource.h"
#include "core/monitor/StationEvents.h"

RetryPolicy::RetryPolicy(MonitorState& state, const PollProfile& profile)
    : m_state(state), m_profile(profile)
{
}

void RetryPolicy::succeeded(const PollOutcome& outcome)
{
    m_state.camera(outcome.camera).Retry_Count = 0;
    StationEvents::pollSucceeded(m_profile.category(), outcome.camera, outcome.facts());
}

PollCycle::CountedFailure RetryPolicy::failed(const PollOutcome& outcome)
{
    const PollCycle::CountedFailure failure = PollCycle::countFailure(m_state, outcome.camera);
    PollCycle::logFailedPoll(m_profile.category(), outcome.camera, outcome.failure, failure,
                             m_profile.stopped, outcome.facts());
    // When the counted failure carries a limit, that value is reported as the failure count, with
    // the camera's Shot_Point as the place.
    if (failure.retryLimit)
        StationEvents::communicationErrorStop(
            m_profile.category(), outcome.camera, *failure.retryLimit,
            m_state.camera(outcome.camera).Shot_Point, outcome.fault.message);
    return failure;
}
