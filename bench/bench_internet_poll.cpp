// Internet polls against a camera site on loopback. The exchange of one poll: the FTP session
// (cd, ls, close) and the downloads of the picture and point.txt through the station's transfer
// component, beside libcurl in this process doing the same requests with the same server in the
// same run, with one handle kept for them all (the FTP session ended with QUIT each poll, as the
// station ends it). And the poll as the running main window does it: the real window shown
// offscreen and monitoring, Timer1 firing through the event loop once a second, the same exchange,
// the picture copied to the display file and the archive, decoded and painted, the point file read
// and the status tick run between polls, all counted, beside the bare work of such a poll run
// in each of the window's seconds: the same exchange, what it fetched written to files, the
// picture archived and decoded (and beside the exchange alone in a tight loop for reference).

#include "BenchPictures.h"
#include "BenchSite.h"
#include "Pairs.h"
#include "ProcessCpu.h"
#include "SyscallCount.h"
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

// One command of the session, waited for the way the main window waits: in the event loop
// until the component reports 12 or 10.
int runCommand(InetTransfer& transfer, const QString& url, const QString& command)
{
    bool done = false;
    int state = 0;
    const auto connection = QObject::connect(&transfer, &InetTransfer::StateChanged, [&](int s) {
        state = s;
        done = true;
    });
    if (transfer.Execute(url, command))
        awaitEvent(done);
    QObject::disconnect(connection);
    return state;
}

// A download, waited for the way a poll waits for it.
std::optional<QByteArray> download(InetTransfer& transfer, const QString& address)
{
    bool done = false;
    std::optional<QByteArray> body;
    transfer.startOpenURL(address, [&](const InetTransfer::Download& result) {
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

// The exchange of one poll through the transfer component: the FTP session (cd, ls, close),
// then the picture and point.txt downloaded.
std::optional<Fetched> exchange(InetTransfer& transfer, const QString& url)
{
    transfer.Cancel();
    transfer.setProtocol(InetTransfer::kFtp);
    if (runCommand(transfer, url, "cd cam1") != InetTransfer::ResponseCompleted ||
        runCommand(transfer, url, "ls ") != InetTransfer::ResponseCompleted)
        return std::nullopt;
    QString listing;
    for (QString piece = transfer.GetChunk(1024); !piece.isEmpty(); piece = transfer.GetChunk(1024))
        listing += piece;
    runCommand(transfer, url, "close");
    transfer.Cancel();
    const auto image = download(transfer, Make_OpenURL(g_site->webBase(), "cam1", "live1.jpg"));
    const auto point = download(transfer, Make_OpenURL(g_site->webBase(), "cam1", "point.txt"));
    if (!listing.contains("live1.jpg") || !image || !point)
        return std::nullopt;
    return Fetched{*image, *point};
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
    InetTransfer transfer;
    const QString url = siteUrl();
    BenchSite::CurlInProcess curl;
    const auto station = [&] { return exchange(transfer, url).has_value(); };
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
bool bareInternetPoll(InetTransfer& transfer, const QString& url, const QTemporaryDir& folder)
{
    const auto fetched = exchange(transfer, url);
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

    InetTransfer transfer;
    const QString url = siteUrl();
    QTemporaryDir bare;
    BenchPictures::measurePolls(state, 30000,
                                [&] { return bareInternetPoll(transfer, url, bare); });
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
