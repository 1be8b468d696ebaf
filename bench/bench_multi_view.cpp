// Four LAN cameras in the multi-camera window, each polled once a second, for a period given in
// seconds (default 60; run it for 600 to see ten minutes). The window is the real one, shown
// offscreen, its timers firing through the event loop; each camera's share holds a 640x480
// picture and a point file, and the archive folders fill to their cap and then delete one
// picture per poll. Printed: the share of one core the whole process used (every thread, the
// first 10 s of warming up left out), its peak resident memory, and every 10 s its resident
// memory, open file descriptors and threads, which must stay flat.
//
//   bench_multi_view [seconds]

#include "BenchPictures.h"
#include "ProcessCpu.h"
#include "core/platform/Paths.h"
#include "core/settings/SettingsFiles.h"
#include "gui/multi/Multi.h"
#include "gui/platform/MessageBoxes.h"
#include "gui/platform/StationLook.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

using namespace BenchPictures;

constexpr int kWarmUpSeconds = 10;
constexpr int kSampleSeconds = 10;

// A value of /proc/self/status, such as "VmRSS" (kB) or "Threads".
long procStatus(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    return -1;
}

long openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
        .size();
}

void waitSeconds(int seconds)
{
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    StationLook::apply();
    MessageBoxes::setHandler([](MessageBoxes::Kind, const QString&, const QString&) {});
    const int seconds = argc > 1 ? std::max(kSampleSeconds, atoi(argv[1])) : 60;

    QTemporaryDir root;
    Paths::setRoot(root.path());
    MonitorState state;
    fourLanCameras(state);

    Multi multi(state);
    multi.show();
    multi.startClock();
    for (int camera = 1; camera <= 4; ++camera)
        multi.Command2_Click(camera);
    waitSeconds(kWarmUpSeconds);

    std::printf("%8s %10s %6s %8s\n", "seconds", "rss_MB", "fds", "threads");
    const auto sample = [](int at) {
        std::printf("%8d %10.1f %6ld %8ld\n", at, procStatus("VmRSS") / 1024.0, openDescriptors(),
                    procStatus("Threads"));
        std::fflush(stdout);
    };
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = ProcessCpu::seconds();
    sample(0);
    for (int at = kSampleSeconds; at <= seconds; at += kSampleSeconds) {
        waitSeconds(kSampleSeconds);
        sample(at);
    }
    const double cpu = ProcessCpu::seconds() - cpuStart;
    const double elapsed = wall.nsecsElapsed() / 1e9;

    int fresh = 0; // cameras whose display file a poll replaced in the last two seconds
    for (int camera = 1; camera <= 4; ++camera)
        fresh += QFileInfo(Paths::toHost(state.camera(camera).Image_Addr))
                     .lastModified()
                     .secsTo(QDateTime::currentDateTime()) <= 2;
    std::printf("\nfour cameras at 1 s for %.0f s: %.2f%% of one core (%.3f s CPU), peak %.1f MB, "
                "%d of 4 cameras polling at the end\n",
                elapsed, 100.0 * cpu / elapsed, cpu, ProcessCpu::peakMegabytes(), fresh);
    return fresh == 4 ? 0 : 1;
}
