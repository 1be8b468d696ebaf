// Internet polls against a camera site on loopback. The exchange of one poll: the FTP session
// (cd, ls, close) and the downloads of the picture and point.txt through the station's transfer
// component and command wait, as the main window's poll runs them (planned as one session on
// the component's worker, each step awaited in the event loop), beside libcurl in this process
// doing the same requests with the same server in the same run, with one handle kept for them all
// (the FTP session ended with QUIT each poll, as the station ends it). And the poll as the running
// main window does it: the real window shown offscreen and monitoring, Timer1 firing through the
// event loop once a second, the same exchange, the picture copied to the display file and the
// archive, decoded and painted, the point file read and the status tick run between polls, all
// counted (the site shoots a new picture after each second's bare work, its cost set apart:
// a picture the window shows already is not decoded again), beside the bare work of such a
// poll run in each of the window's seconds: the same
// exchange, what it fetched written to files, the picture archived and decoded (and beside the
// exchange alone in a tight loop for reference).

#include "BenchPictures.h"
#include "BenchSite.h"
#include "Pairs.h"
#include "ProcessCpu.h"
#include "SyscallCount.h"
#include "core/monitor/Archive.h"
#include "core/monitor/CameraPoller.h"
#include "core/platform/ControlTimer.h"
#include "core/platform/Paths.h"
#include "core/settings/SettingsFiles.h"
#include "core/transfer/DownloadAddress.h"
#include "core/transfer/FtpCommandWait.h"
#include "core/transfer/InetTransfer.h"
#include "gui/platform/MessageBoxes.h"
#include "gui/platform/StationLook.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <optional>

namespace {

using BenchSite::kPassword;
using BenchSite::kUser;
using BenchSite::Site;

constexpr int kWindowPolls = 30; // one a second

Site* g_site = nullptr;

// Runs the event loop until done is set by one of its events.
void awaitEvent(const bool& done)
{
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// One command of the session, awaited the way a poll awaits it: in the event loop until the
// window's command wait reports it.
bool runCommand(FtpCommandWait& commands, const QString& url, const QString& command)
{
    bool done = false;
    FtpCommandWait::Result result = FtpCommandWait::Result::NotStarted;
    commands.run(url, command, [&](FtpCommandWait::Result ended) {
        result = ended;
        done = true;
    });
    awaitEvent(done);
    return result == FtpCommandWait::Result::Completed;
}

// A download, awaited the way a poll awaits it.
std::optional<QByteArray> download(FtpCommandWait& commands, const QString& address)
{
    bool done = false;
    std::optional<QByteArray> body;
    commands.download(address, [&](const InetTransfer::Download& result) {
        body = result.body;
        done = true;
    });
    awaitEvent(done);
    return body;
}

struct Fetched
{
    QByteArray image;
    QByteArray point;
};

// The transfer component and the command wait with its watchdog, as the main window has them.
struct Station
{
    InetTransfer transfer;
    ControlTimer watchdog{PollProfile::mainWindow().watchdogMs};
    FtpCommandWait commands{transfer,
                            watchdog,
                            {.watchdogMs = PollProfile::mainWindow().watchdogMs,
                             .errorEndsWait = PollProfile::mainWindow().ftpErrorEndsWait}};
};

// The exchange of one poll as the main window's poll runs it: the session planned (cd, ls,
// close, then the picture and point.txt downloaded) and its steps awaited one by one.
std::optional<Fetched> exchange(Station& station, const QString& url)
{
    station.transfer.Cancel();
    station.commands.resetWatchdog();
    station.transfer.setProtocol(InetTransfer::kFtp);
    const QString image = Make_OpenURL(g_site->webBase(), "cam1", "live1.jpg");
    const QString point = Make_OpenURL(g_site->webBase(), "cam1", "point.txt");
    station.commands.planSession(
        url,
        {{"cd cam1", {}, {}},
         {"ls ", {}, [](const QString& listing) { return !Module1::listingHasMarker(listing); }},
         {"close", {}, {}},
         {{}, image, {}},
         {{}, point, {}}});
    if (!runCommand(station.commands, url, "cd cam1") || !runCommand(station.commands, url, "ls "))
        return std::nullopt;
    const QString listing = station.commands.response();
    runCommand(station.commands, url, "close");
    const auto imageBody = download(station.commands, image);
    const auto pointBody = download(station.commands, point);
    if (!listing.contains("live1.jpg") || !imageBody || !pointBody)
        return std::nullopt;
    return Fetched{*imageBody, *pointBody};
}

QString siteUrl()
{
    return "ftp://" + kUser + ":" + kPassword + "@" + g_site->ftpHost();
}

// The exchange of one poll through the station's transfer component beside the same requests
// through libcurl in this process: the folder listed (login, change of folder, listing, QUIT),
// the picture and point.txt downloaded over one kept web connection. In turns, each exchange
// judged against the libcurl exchange beside it (Pairs.h).
void BM_InternetExchange(benchmark::State& state)
{
    Station inet1;
    const QString url = siteUrl();
    BenchSite::CurlInProcess curl;
    const auto station = [&] { return exchange(inet1, url).has_value(); };
    const auto baseline = [&] {
        const auto listing = curl.ftpListing(g_site->ftpHost(), "cam1/", true);
        const auto image = curl.webDownload(Make_OpenURL(g_site->webBase(), "cam1", "live1.jpg"));
        const auto point = curl.webDownload(Make_OpenURL(g_site->webBase(), "cam1", "point.txt"));
        return listing && image && point && listing->contains("live1.jpg");
    };
    Pairs pairs(state);
    for (auto _ : state)
        if (!pairs.run(station, baseline))
            break;
}

// The bare work of an Internet poll: the exchange, then the picture and point.txt written to
// their files, the picture archived and decoded.
bool bareInternetPoll(Station& inet1, const QString& url, const QTemporaryDir& folder)
{
    const auto fetched = exchange(inet1, url);
    if (!fetched)
        return false;
    const QString display = folder.filePath("display.jpg");
    BenchPictures::writeFile(display, fetched->image);
    BenchPictures::writeFile(folder.filePath("point.txt"), fetched->point);
    BenchPictures::archiveAndDecode(display, folder.filePath("archive.jpg"));
    return true;
}

void BM_WindowInternetPoll(benchmark::State& state)
{
    QTemporaryDir root;
    BenchPictures::stationCamera(root, [](CameraSettings& camera) {
        g_site->reach(camera);
        camera.Point_en = 1;
        camera.WEBCAM_Addr = "live1.jpg";
        camera.WEBCAM_Point = "point.txt";
        camera.SaveFileSize = "1000";
    });

    Station inet1;
    const QString url = siteUrl();
    QTemporaryDir bare;
    // The camera shoots a new picture every second, so that every poll has one to show.
    BenchPictures::measurePolls(
        state, 30000, [&] { return bareInternetPoll(inet1, url, bare); },
        [] {
            if (!g_site->command("frame 1"))
                fprintf(stderr, "the site shot no new picture\n");
        });
}

} // namespace

BENCHMARK(BM_InternetExchange)
    ->Iterations(200) // pairs on loopback: a steady median in bounded time
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowInternetPoll)
    ->Iterations(kWindowPolls)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    SyscallCount::start();
    QApplication app(argc, argv);
    StationLook::apply();
    MessageBoxes::setHandler([](MessageBoxes::Kind, const QString&, const QString&) {});
    benchmark::Initialize(&argc, argv);
    Site site;
    if (!site.start({{"image", "live1.jpg"}})) {
        fprintf(stderr, "the site simulator did not start\n");
        return 1;
    }
    g_site = &site;
    ProcessCpu::runAndCompare({{"window Internet poll vs bare", "BM_WindowInternetPoll",
                                "BM_WindowInternetPoll:baseline_us"},
                               {"Internet poll exchange vs in-process libcurl",
                                "BM_InternetExchange", "BM_InternetExchange:baseline_us"},
                               {"(reference) window poll vs exchange, tight loop",
                                "BM_WindowInternetPoll", "BM_InternetExchange"}});
    benchmark::Shutdown();
    return 0;
}
