// LAN polls of the running main window beside the bare work of a poll. The window is the real
// one, shown offscreen and monitoring: Timer1 fires through the event loop once a second, the
// picture is copied from the camera's share to the display file and into the archive, decoded
// and painted, and the one-second status tick runs between polls, all of it counted. The
// archive folder holds a given number of pictures and sits at its cap, so every poll also
// deletes one, as a station does after its first days. The bare work: the same two copies and
// one decode of the same picture, run in each of the window's seconds between its polls, and in
// a tight loop for reference; showing the picture at the window's size is left out of it.

#include "BenchPictures.h"
#include "ProcessCpu.h"
#include "core/platform/Paths.h"
#include "core/settings/SettingsFiles.h"
#include "gui/platform/MessageBoxes.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace {

using namespace BenchPictures;

constexpr int kPolls = 30;               // one a second
constexpr qint64 kArchivedBytes = 30000; // each picture already in the archive folder

// Pictures of all four cameras from long ago (sparse, so a large folder costs no disk); their
// total is exactly the cap returned in MB.
int fillArchive(const QString& hostFolder, int count)
{
    QDir().mkpath(hostFolder);
    for (int i = 0; i < count; ++i) {
        QFile file(hostFolder +
                   QStringLiteral("/cam%1%2.jpg").arg(1 + i % 4).arg(200000000000LL + i));
        file.open(QIODevice::WriteOnly);
        file.resize(kArchivedBytes);
    }
    return static_cast<int>(count * kArchivedBytes / 1000000);
}

// The bare work of a LAN poll: the picture copied from the site to the display file, then
// archived and decoded.
bool bareLanPoll(const QString& folder)
{
    const QString display = folder + QStringLiteral("/display.jpg");
    QFile::remove(display);
    QFile::copy(folder + QStringLiteral("/site.jpg"), display);
    archiveAndDecode(display, folder + QStringLiteral("/archive.jpg"));
    return true;
}

void BM_WindowLanPoll(benchmark::State& state)
{
    QTemporaryDir root;
    const CameraSettings camera = stationCamera(root, [&](CameraSettings& c) {
        c.Point_en = 0;
        c.SaveFileSize = QString::number(
            fillArchive(Paths::toHost(c.SaveFilePass), static_cast<int>(state.range(0))));
    });
    writeFile(Paths::toHost(camera.CAM_Addr), cameraPicture());

    QTemporaryDir bare;
    writeFile(bare.filePath("site.jpg"), cameraPicture());
    BenchPictures::measurePolls(state, 15000, [&] { return bareLanPoll(bare.path()); });
}

// The same bare work in a tight loop: the least it can ever cost, for reference.
void BM_BareCopyCopyDecode(benchmark::State& state)
{
    QTemporaryDir bare;
    writeFile(bare.filePath("site.jpg"), cameraPicture());
    ProcessCpu::Laps laps(state);
    for (auto _ : state) {
        bareLanPoll(bare.path());
        laps.lap();
    }
}

} // namespace

BENCHMARK(BM_WindowLanPoll)
    ->Arg(100)
    ->Arg(100000)
    ->Iterations(kPolls)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCopyCopyDecode)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MessageBoxes::setHandler([](MessageBoxes::Kind, const QString&, const QString&) {});
    benchmark::Initialize(&argc, argv);
    ProcessCpu::runAndCompare({{"window LAN poll, 100 archived, vs bare", "BM_WindowLanPoll/100",
                                "BM_WindowLanPoll/100:baseline_us"},
                               {"window LAN poll, 100,000 archived, vs bare",
                                "BM_WindowLanPoll/100000", "BM_WindowLanPoll/100000:baseline_us"},
                               {"window LAN poll, 100,000 vs 100 archived",
                                "BM_WindowLanPoll/100000", "BM_WindowLanPoll/100"},
                               {"(reference) window LAN poll vs bare, tight loop",
                                "BM_WindowLanPoll/100", "BM_BareCopyCopyDecode"}});
    benchmark::Shutdown();
    return 0;
}
