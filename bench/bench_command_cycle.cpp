// One command cycle of the camera control against a camera site on loopback whose answer is
// already there: the upload of the command file, the command check (download and first line),
// the download of the answer and its check, through the station's command exchange; beside
// libcurl in this process doing the same requests (one FTP upload, two web downloads) with one
// kept handle in the same run. Both are measured as CPU time of the whole process (every
// thread), per cycle. A second benchmark reports the share of one core a cycle uses while it waits
// for an answer that does not come.

#include "BenchSite.h"
#include "Pairs.h"
#include "ProcessCpu.h"
#include "SyscallCount.h"
#include "core/control/CommandExchange.h"
#include "core/control/CommandFiles.h"
#include "core/control/CommandTransfer.h"
#include "core/control/ControlUi.h"
#include "core/control/ModEVI.h"
#include "core/platform/Paths.h"
#include "core/settings/MonitorState.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace {

using BenchSite::kPassword;
using BenchSite::kUser;
using BenchSite::Site;

// The site's camera has its live program off: the answer file a benchmark leaves there is the
// one every cycle finds.
Site* g_site = nullptr;

class QuietUi final : public ControlUi
{
public:
    void showStatus(const QString&) override {}
    void showWarning(const QString&) override {}
    void beep() override {}
    void showBusyPointer(bool) override {}
    void setCloseCaption(const QString&) override {}
    bool captureImage() override { return true; }
};

struct Station
{
    QTemporaryDir root;
    MonitorState state;
    QuietUi ui;
    std::unique_ptr<CommandExchange> exchange;

    Station()
    {
        Paths::setRoot(root.path());
        QDir().mkpath(Paths::stationFolder());
        state.Camera_No = 1;
        CameraSettings& camera = state.camera(1);
        g_site->reach(camera);
        camera.Cycle_Time = 500;
        state.Camera_type = Mod_EVI::kEviD30;
        state.Camera_Addr = 1;
        state.Tilt_spdCnt = state.Pan_spdCnt = "5";
        state.Cam_Command = 4;
        state.Command_Time = CommandFiles::commandTimeText(QDateTime::currentDateTime());
        exchange = std::make_unique<CommandExchange>(state, ui);
        exchange->setUserId(CommandExchange::User_ID_Make());
    }

    // The answer a site gives to this station's command.
    void leaveAnswer(const QString& time) const
    {
        QFile file(g_site->file("caminfo.txt"));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QString("\"id\",\"1\"\r\n\"time\",\"%1\"\r\n\"model\",\"Sony EVI-D30\"\r\n"
                           "\"address\",1\r\n\"error\",0\r\n\"zoom\",0\r\n\"tilt\",0\r\n"
                           "\"pan\",3\r\n\"ae\",1\r\n\"power\",1\r\n")
                       .arg(time)
                       .toLatin1());
    }

    bool writeCommandFile() const
    {
        QByteArray bytes;
        QFile file(Paths::toHost("c:\\zel\\vantix3\\command.txt"));
        return CommandFiles::commandFileBytes(state, exchange->userId(), &bytes) &&
               file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) > 0;
    }
};

// One cycle through the station's command exchange beside the same requests through libcurl in
// this process with one kept handle (the command file read and uploaded, the site's command file
// and the answer downloaded), in turns, each cycle judged against the one beside it (Pairs.h).
void BM_CommandCycle(benchmark::State& state)
{
    Station station;
    station.leaveAnswer(station.state.Command_Time);
    if (!station.writeCommandFile()) {
        state.SkipWithError("cannot write the command file");
        return;
    }
    CommandTransfer& transfer = station.exchange->transfer();
    const auto cycle = [&] {
        const bool sent = transfer.File_UpLoad("c:\\zel\\vantix3\\command.txt");
        const qint16 check = station.exchange->Command_Check();
        const bool fetched = transfer.File_DownLoad("caminfo.txt", "c:\\zel\\vantix3");
        QFile answer(Paths::toHost("c:\\zel\\vantix3\\caminfo.txt"));
        CommandFiles::Answer values;
        QString why;
        const bool matches = fetched && answer.open(QIODevice::ReadOnly) &&
                             CommandFiles::checkAnswer(answer.readAll(), station.state.Command_Time,
                                                       station.state.Camera_type, 1, &values,
                                                       &why) == CommandFiles::AnswerMatches;
        return sent && check == CommandExchange::CheckOwn && matches;
    };
    QFile local(Paths::toHost("c:\\zel\\vantix3\\command.txt"));
    const QString web = g_site->webBase() + "/cam1/";
    BenchSite::CurlInProcess curl;
    const auto baseline = [&] {
        local.open(QIODevice::ReadOnly);
        const QByteArray bytes = local.readAll();
        local.close();
        const bool sent = curl.ftpUpload(g_site->ftpHost(), "cam1/", "command.txt", bytes);
        const auto command = curl.webDownload(web + "command.txt");
        const auto answer = curl.webDownload(web + "caminfo.txt");
        return sent && command && answer &&
               command->startsWith("\"" + station.exchange->userId().toLatin1()) &&
               !answer->isEmpty();
    };
    Pairs pairs(state);
    for (auto _ : state)
        if (!pairs.run(cycle, baseline))
            break;
}

// A cycle waiting for an answer that never comes, passes every 0.5 s (the shortest wait):
// the counter cpu_percent is the share of one core the whole process used meanwhile.
void BM_WaitingCycle(benchmark::State& state)
{
    Station station;
    station.leaveAnswer("2000/01/01 00:00:00"); // an older command's answer
    QFile lock(g_site->file("command.txt"));
    if (!lock.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        lock.write(CommandFiles::releaseRecordBytes()) <= 0) {
        state.SkipWithError("cannot free the site's lock");
        return;
    }
    lock.close();
    double percent = 0;
    for (auto _ : state) {
        QTimer::singleShot(5000, [&] { station.exchange->cancelCommand(); });
        QElapsedTimer wall;
        wall.start();
        const double start = ProcessCpu::seconds();
        const qint16 result = station.exchange->Command_Tx();
        const double cpu = ProcessCpu::seconds() - start;
        state.SetIterationTime(cpu);
        percent = 100.0 * cpu / (wall.nsecsElapsed() / 1e9);
        if (result != CommandExchange::TxCancelled) {
            state.SkipWithError("the cycle did not wait");
            break;
        }
    }
    state.counters["cpu_percent"] = percent;
}

} // namespace

BENCHMARK(BM_CommandCycle)
    ->Iterations(200) // pairs on loopback: a steady median in bounded time
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaitingCycle)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    SyscallCount::start();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Site site;
    if (!site.start({{"live", false}})) {
        fprintf(stderr, "the site simulator did not start\n");
        return 1;
    }
    g_site = &site;
    ProcessCpu::runAndCompare({{"command cycle vs in-process libcurl", "BM_CommandCycle",
                                "BM_CommandCycle:baseline_us"}});
    benchmark::Shutdown();
    return 0;
}
