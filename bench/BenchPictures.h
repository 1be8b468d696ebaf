#pragma once

// What the window benchmarks share: a camera picture, files on a share, the polls of the
// running main window and the bare work of a poll.

#include "ProcessCpu.h"
#include "SyscallCount.h"
#include "core/platform/Paths.h"
#include "core/platform/TextCodec.h"
#include "core/settings/MonitorState.h"
#include "core/settings/SettingsFiles.h"
#include "gui/monitor/frmMain.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <vector>

namespace BenchPictures {

// A 640x480 camera picture with some detail, so decoding costs what a real one does; hueShift
// tells cameras apart.
inline QByteArray cameraPicture(int hueShift = 0)
{
    QImage image(640, 480, QImage::Format_RGB32);
    QPainter painter(&image);
    for (int y = 0; y < 480; y += 16)
        for (int x = 0; x < 640; x += 16)
            painter.fillRect(x, y, 16, 16,
                             QColor::fromHsv((x + y + hueShift) % 360, 200, 80 + (x * y) % 170));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

// The bare work of a poll once its picture is at the display file: a copy into the archive
// (replacing the previous one) and one decode.
inline void archiveAndDecode(const QString& display, const QString& archive)
{
    QFile::remove(archive);
    QFile::copy(display, archive);
    const QImage image(display);
    benchmark::DoNotOptimize(image.bits());
}

// Four LAN cameras polled once a second with their shooting information, each share holding a
// picture and a point file, saved in the current station root; state holds what was saved.
inline void fourLanCameras(MonitorState& state)
{
    Load_Settings(state);
    for (int camera = 1; camera <= 4; ++camera) {
        CameraSettings& settings = state.camera(camera);
        settings.Cycle_Time = 1000;
        settings.Point_en = 1;
        Save_Camera_Settings(state, camera);
        writeFile(Paths::toHost(settings.CAM_Addr), cameraPicture(40 * camera));
        writeFile(Paths::toHost(settings.CAM_Point),
                  *TextCodec::toCp932(QStringLiteral("\"撮影場所\",\"cam%1, gate\"\r\n"
                                                     "\"撮影日時\",\"2026/12/12 10:00:00\"\r\n")
                                          .arg(camera)));
    }
}

// Gives the station a root of its own (kept by the caller while the window runs) with camera 1
// set by `configure` and saved, as the window then loads it; returns that camera.
inline CameraSettings stationCamera(const QTemporaryDir& root,
                                    const std::function<void(CameraSettings&)>& configure)
{
    Paths::setRoot(root.path());
    MonitorState settings;
    Load_Settings(settings);
    CameraSettings& camera = settings.camera(1);
    camera.Cycle_Time = 1000; // one poll a second
    configure(camera);
    Save_Camera_Settings(settings, 1);
    return camera;
}

// Waits in the event loop for the window's next poll to end; false when it failed or none came
// within timeoutMs.
inline bool nextPoll(frmMain& window, int timeoutMs)
{
    QEventLoop loop;
    bool success = false;
    QObject::connect(&window, &frmMain::pollCompleted, &loop, [&](int, bool ok) {
        success = ok;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return success;
}

// Runs the main window with the stored settings, shown and monitoring, and times each poll
// after the first: the first lists the archive folder once, which the station pays at start only.
// Each lap is the whole second of the window: its poll, painting and status tick. The baseline's
// work runs in the same second, half a second after the poll, and its CPU is set apart and
// reported in the counter ProcessCpu::kBaselineCounter: station and baseline then meet the same
// machine, with caches gone cold over the same pause. After the baseline the site does its own
// part of the second (sitesNextSecond: a camera shooting its next picture, so that every poll
// has a new picture to show), its CPU set apart as well: it is neither side's work. Each
// second's lap is judged against the baseline of the same second and the median of these
// ratios is reported, so that the seconds in which the host runs something else weigh on
// neither side. The system calls of each second (counter syscalls, the baseline's and the
// site's own left out, the baseline's reported in baseline_syscalls) are counted too, when the
// kernel lets the process count them.
inline void measurePolls(benchmark::State& state, int timeoutMs,
                         const std::function<bool()>& baseline,
                         const std::function<void()>& sitesNextSecond = {})
{
    MonitorState live;
    frmMain window(live);
    window.show();
    window.Command15_Click();
    if (!nextPoll(window, timeoutMs)) {
        state.SkipWithError("the first poll failed");
        return;
    }
    ProcessCpu::Laps laps(state);
    SyscallCount::Laps counted(ProcessCpu::kSystemCallsPerReading);
    std::vector<double> baselineLaps;
    std::vector<double> ratios;
    std::vector<double> windowCalls;
    std::vector<double> baselineCalls;
    for (auto _ : state) {
        if (!nextPoll(window, timeoutMs)) {
            state.SkipWithError("a poll failed");
            break;
        }
        QEventLoop pause;
        QTimer::singleShot(500, &pause, &QEventLoop::quit);
        pause.exec();
        bool done = false;
        const int64_t callsBefore = SyscallCount::now();
        const double spent = ProcessCpu::cpuOf([&] { done = baseline(); });
        const int64_t calls =
            SyscallCount::now() - callsBefore - 2 * ProcessCpu::kSystemCallsPerReading;
        if (!done) {
            state.SkipWithError("the baseline failed");
            break;
        }
        const int64_t siteCallsBefore = SyscallCount::now();
        const double siteSpent = sitesNextSecond ? ProcessCpu::cpuOf(sitesNextSecond) : 0;
        const int64_t siteCalls = sitesNextSecond ? SyscallCount::now() - siteCallsBefore -
                                                        2 * ProcessCpu::kSystemCallsPerReading
                                                  : 0;
        baselineLaps.push_back(spent);
        ratios.push_back(laps.lap(spent + siteSpent) / spent);
        const int64_t lapCalls = counted.lap();
        if (callsBefore >= 0) {
            windowCalls.push_back(double(lapCalls - calls - siteCalls));
            baselineCalls.push_back(double(calls));
        }
    }
    window.Command15_Click();
    if (!baselineLaps.empty()) {
        state.counters[ProcessCpu::kBaselineCounter] = ProcessCpu::median(baselineLaps) * 1e6;
        state.counters[ProcessCpu::kPairedRatioCounter] = ProcessCpu::median(ratios);
        SyscallCount::report(state, windowCalls);
        if (!baselineCalls.empty())
            state.counters["baseline_syscalls"] = ProcessCpu::median(baselineCalls);
    }
}

} // namespace BenchPictures
