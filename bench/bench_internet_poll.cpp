// Internet polls against a camera site on loopback. The exchange of one poll: the FTP session
// (cd, ls, close) and the downloads of the picture and point.txt through the station's transfer
// component, beside curl's command line doing the same exchanges with the same server in the
// same run. And the poll as the running main window does it: the real window shown offscreen
// and monitoring, Timer1 firing through the event loop once a second, the same exchange, the
// picture copied to the display file and the archive, decoded and painted, the point file read
// and the status tick run between polls, all counted, beside the same exchange followed by the
// bare work of storing and decoding what it fetched, done once a second as the window does it
// (and beside the exchange alone for reference).

#include "BenchPictures.h"
#include "BenchSite.h"
#include "ProcessCpu.h"
#include "core/platform/EventWait.h"
#include "core/platform/Paths.h"
#include "core/settings/SettingsFiles.h"
#include "core/transfer/DownloadAddress.h"
#include "core/transfer/InetTransfer.h"
#include "gui/platform/MessageBoxes.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace {

using BenchSite::kPassword;
using BenchSite::kUser;
using BenchSite::runCurl;
using BenchSite::Site;

constexpr int kWindowPolls = 20; // one a second

Site* g_site = nullptr;

// One command of the session, waited for the way the main window waits: pumping events until
// the component reports 12 or 10.
int runCommand(InetTransfer& transfer, const QString& url, const QString& command)
{
    bool done = false;
    int state = 0;
    const auto connection = QObject::connect(&transfer, &InetTransfer::StateChanged, [&](int s) {
        state = s;
        done = true;
    });
    if (transfer.Execute(url, command))
        EventWait::pumpUntil(done);
    QObject::disconnect(connection);
    return state;
}

// The exchange of one poll through the transfer component, paced every range(0) ms (0: a
// tight loop). With range(1) set, also the bare work the window then does with what it fetched:
// the picture and point.txt written to their files, the picture copied into the archive and
// decoded once.
void BM_StationInternetPoll(benchmark::State& state)
{
    InetTransfer transfer;
    transfer.setRequestTimeout(0);
    const QString url = "ftp://" + kUser + ":" + kPassword + "@" + g_site->ftpHost();
    const bool store = state.range(1) != 0;
    QTemporaryDir folder;
    const QString display = folder.filePath("display.jpg");
    const QString archive = folder.filePath("archive.jpg");
    const QString pointFile = folder.filePath("point.txt");
    qint64 bytes = 0;
    ProcessCpu::Laps laps(state);
    for (auto _ : state) {
        ProcessCpu::pace(static_cast<int>(state.range(0)));
        transfer.Cancel();
        transfer.setProtocol(InetTransfer::kFtp);
        QString listing;
        if (runCommand(transfer, url, "cd cam1") != InetTransfer::ResponseCompleted ||
            runCommand(transfer, url, "ls ") != InetTransfer::ResponseCompleted) {
            state.SkipWithError("FTP session failed");
            break;
        }
        for (QString piece = transfer.GetChunk(1024); !piece.isEmpty();
             piece = transfer.GetChunk(1024))
            listing += piece;
        runCommand(transfer, url, "close");
        transfer.Cancel();
        const auto image = transfer.OpenURL(Make_OpenURL(g_site->webBase(), "cam1", "live1.jpg"));
        const auto point = transfer.OpenURL(Make_OpenURL(g_site->webBase(), "cam1", "point.txt"));
        if (!listing.contains("live1.jpg") || !image || !point) {
            state.SkipWithError("poll failed");
            break;
        }
        if (store) {
            BenchPictures::writeFile(display, *image);
            BenchPictures::writeFile(pointFile, *point);
            QFile::remove(archive);
            QFile::copy(display, archive);
            const QImage picture(display);
            benchmark::DoNotOptimize(picture.bits());
        }
        bytes += image->size() + point->size();
        laps.lap();
    }
    state.SetBytesProcessed(bytes);
}

void BM_WindowInternetPoll(benchmark::State& state)
{
    QTemporaryDir root;
    Paths::setRoot(root.path());
    MonitorState settings;
    Load_Settings(settings);
    CameraSettings& camera = settings.camera(1);
    g_site->reach(camera);
    camera.Cycle_Time = 1000;
    camera.Point_en = 1;
    camera.WEBCAM_Addr = "live1.jpg";
    camera.WEBCAM_Point = "point.txt";
    camera.SaveFileSize = "1000";
    Save_Camera_Settings(settings, 1);

    BenchPictures::measurePolls(state, 30000);
}

void BM_CurlCommandLinePoll(benchmark::State& state)
{
    const QString folder = "ftp://" + g_site->ftpHost() + "/cam1/";
    const QString user = kUser + ":" + kPassword;
    qint64 bytes = 0;
    ProcessCpu::Laps laps(state);
    for (auto _ : state) {
        QByteArray listing, image, point;
        if (!runCurl({"-s", "-u", user, folder}, &listing) ||
            !runCurl({"-s", "--fail", Make_OpenURL(g_site->webBase(), "cam1", "live1.jpg")},
                     &image) ||
            !runCurl({"-s", "--fail", Make_OpenURL(g_site->webBase(), "cam1", "point.txt")},
                     &point) ||
            !listing.contains("live1.jpg")) {
            state.SkipWithError("curl failed");
            break;
        }
        bytes += image.size() + point.size();
        laps.lap();
    }
    state.SetBytesProcessed(bytes);
}

} // namespace

BENCHMARK(BM_StationInternetPoll)
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Iterations(kWindowPolls)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StationInternetPoll)
    ->Args({0, 0})
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowInternetPoll)
    ->Iterations(kWindowPolls)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlCommandLinePoll)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MessageBoxes::setHandler([](MessageBoxes::Kind, const QString&, const QString&) {});
    benchmark::Initialize(&argc, argv);
    Site site;
    if (!site.start({{"image", "live1.jpg"}})) {
        fprintf(stderr, "the site simulator did not start\n");
        return 1;
    }
    g_site = &site;
    ProcessCpu::runAndCompare({{"window Internet poll vs exchange and bare work",
                                "BM_WindowInternetPoll", "BM_StationInternetPoll/1000/1"},
                               {"(reference) window poll vs exchange alone",
                                "BM_WindowInternetPoll", "BM_StationInternetPoll/1000/0"},
                               {"Internet poll exchange vs curl", "BM_StationInternetPoll/0/0",
                                "BM_CurlCommandLinePoll"}});
    benchmark::Shutdown();
    return 0;
}
