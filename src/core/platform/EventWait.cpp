/*
 * Waits for a flag by running the event loop, which sleeps until an event arrives, so the handler
 * that sets the flag can run.
 */
#include "core/platform/EventWait.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace EventWait {

void pumpUntil(const bool& flag)
{
    while (!flag)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void pumpTimersUntil(const bool& flag)
{
    // User input stays queued until the flag is set, while timers and other events still run.
    while (!flag)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents |
                                        QEventLoop::ExcludeUserInputEvents);
}

} // namespace EventWait
