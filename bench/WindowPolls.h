#pragma once

// Polls of the running main window, measured as they come through the event loop.

#include "ProcessCpu.h"
#include "core/settings/MonitorState.h"
#include "gui/monitor/frmMain.h"

#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace WindowPolls {

// Waits in the event loop for the window's next poll to end; false when it failed or none came
// within boundMs.
inline bool nextPoll(frmMain& window, int boundMs)
{
    QEventLoop loop;
    bool success = false;
    QObject::connect(&window, &frmMain::pollCompleted, &loop, [&](int, bool ok) {
        success = ok;
        loop.quit();
    });
    QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
    loop.exec();
    return success;
}

// Runs the main window with the stored settings, shown and monitoring, and times each poll
// after the first: the first lists the archive folder once, which the station pays at start only.
inline void measure(benchmark::State& state, int boundMs)
{
    MonitorState live;
    frmMain window(live);
    window.show();
    window.Command15_Click();
    if (!nextPoll(window, boundMs)) {
        state.SkipWithError("the first poll failed");
        return;
    }
    ProcessCpu::Laps laps(state);
    for (auto _ : state) {
        if (!nextPoll(window, boundMs)) {
            state.SkipWithError("a poll failed");
            break;
        }
        laps.lap();
    }
    window.Command15_Click();
}

} // namespace WindowPolls
