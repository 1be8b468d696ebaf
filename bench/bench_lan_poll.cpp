// LAN polls of the running main window beside the bare work of a poll. The window is the real
// one, shown offscreen and monitoring: Timer1 fires through the event loop once a second, the
// picture is copied from the camera's share to the display file and into the archive, decoded
// and painted, and the one-second status tick runs between polls, all of it counted. The camera
// shoots a new picture every second (it cycles through a few pictures of the same size and
// detail, written to its share between polls, its CPU set apart): a picture the window shows
// already is not decoded again, so an unchanging picture would leave the decode and the paint
// out of the station's second while the baseline decodes. The archive folder holds a given
// number of pictures and sits at its cap, so every poll also deletes one, as a station does
// after its first days. The bare work is the least a poll must do: one read of the picture
// from the share, two writes (the display file and the archive file, each open, write, close)
// and one decode at the size the window shows it (libjpeg-turbo straight to that size, the
// cheapest decode the station has), run in each of the window's seconds between its polls, and
// in a tight loop for reference. It reads the very share file the window read in its second:
// the same picture, in the same state of the page cache. The median of the paired ratios of 60
// seconds is reported. The system calls of each of the window's seconds and of the bare work
// are counted (SyscallCount.h).

#include "BenchPictures.h"
#include "ProcessCpu.h"
#include "SyscallCount.h"
#include "core/platform/Paths.h"
#include "core/settings/SettingsFiles.h"
#include "gui/monitor/PictureDecode.h"
#include "gui/platform/MessageBoxes.h"
#include "gui/platform/StationLook.h"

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
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace BenchPictures;

constexpr int kPolls = 60;               // one a second
constexpr int kPictures = 4;             // the camera's pictures, shot in turn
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

// The bare work of a LAN poll: the picture read once from the site's share, written to the
// display file and to an archive file in folder, and decoded once at the size it is shown.
bool bareLanPoll(const QByteArray& share, const QByteArray& folder, const QSize& shown)
{
    QByteArray picture;
    const int in = open(share.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    char buffer[65536];
    for (ssize_t got; (got = read(in, buffer, sizeof buffer)) > 0;)
        picture.append(buffer, got);
    close(in);
    for (const char* name : {"/display.jpg", "/archive.jpg"}) {
        const int out =
            open((folder + name).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || write(out, picture.constData(), size_t(picture.size())) != picture.size() ||
            close(out) != 0)
            return false;
    }
    QBuffer bytes(&picture);
    bytes.open(QIODevice::ReadOnly);
    const QImage image = PictureDecode::forDisplay(&bytes, shown);
    benchmark::DoNotOptimize(image.bits());
    return !image.isNull();
}

// The size at which the main window shows camera 1's picture.
QSize shownSize()
{
    MonitorState settings;
    frmMain window(settings);
    return window.findChild<QWidget*>(QStringLiteral("Image1"))->size();
}

void BM_WindowLanPoll(benchmark::State& state)
{
    QTemporaryDir root;
    const CameraSettings camera = stationCamera(root, [&](CameraSettings& c) {
        c.Point_en = 0;
        c.SaveFileSize = QString::number(
            fillArchive(Paths::toHost(c.SaveFilePass), static_cast<int>(state.range(0))));
    });
    const QString share = Paths::toHost(camera.CAM_Addr);
    std::vector<QByteArray> pictures;
    for (int i = 0; i < kPictures; ++i)
        pictures.push_back(cameraPicture(90 * i));
    size_t shot = 0;
    writeFile(share, pictures[shot]);

    QTemporaryDir bare;
    const QByteArray folder = QFile::encodeName(bare.path());
    const QByteArray sharePath = QFile::encodeName(share);
    const QSize shown = shownSize();
    BenchPictures::measurePolls(
        state, 15000, [&] { return bareLanPoll(sharePath, folder, shown); },
        [&] { writeFile(share, pictures[++shot % pictures.size()]); });
}

// The same bare work in a tight loop: the least it can ever cost, for reference.
void BM_BareReadWriteWriteDecode(benchmark::State& state)
{
    QTemporaryDir bare;
    writeFile(bare.filePath("site.jpg"), cameraPicture());
    const QByteArray folder = QFile::encodeName(bare.path());
    const QByteArray share = folder + "/site.jpg";
    const QSize shown = shownSize();
    std::vector<double> calls;
    ProcessCpu::Laps laps(state);
    SyscallCount::Laps counted(ProcessCpu::kSystemCallsPerReading);
    for (auto _ : state) {
        if (!bareLanPoll(share, folder, shown)) {
            state.SkipWithError("the bare work failed");
            break;
        }
        laps.lap();
        calls.push_back(double(counted.lap()));
    }
    SyscallCount::report(state, calls);
}

} // namespace

BENCHMARK(BM_WindowLanPoll)
    ->Arg(100)
    ->Arg(100000)
    ->Iterations(kPolls)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareReadWriteWriteDecode)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    SyscallCount::start();
    QApplication app(argc, argv);
    StationLook::apply();
    MessageBoxes::setHandler([](MessageBoxes::Kind, const QString&, const QString&) {});
    benchmark::Initialize(&argc, argv);
    ProcessCpu::runAndCompare({{"window LAN poll, 100 archived, vs bare", "BM_WindowLanPoll/100",
                                "BM_WindowLanPoll/100:baseline_us"},
                               {"window LAN poll, 100,000 archived, vs bare",
                                "BM_WindowLanPoll/100000", "BM_WindowLanPoll/100000:baseline_us"},
                               {"window LAN poll, 100,000 vs 100 archived",
                                "BM_WindowLanPoll/100000", "BM_WindowLanPoll/100"},
                               {"(reference) window LAN poll vs bare, tight loop",
                                "BM_WindowLanPoll/100", "BM_BareReadWriteWriteDecode"}});
    benchmark::Shutdown();
    return 0;
}
