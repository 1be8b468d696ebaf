// The station's start beside a Qt Widgets hello world (startup_hello) built in the same tree
// with the same compiler, flags and Qt, both started as programs of their own with the same
// offscreen platform. A start is timed from exec to idle: the child runs with
// VANTIX_EXIT_AT_IDLE=1 and ends the first time its event loop has nothing left to do after
// its window was shown and painted; the time is the wall-clock time from spawning to reaping
// it, its CPU (every thread) and peak resident memory come from wait4. The station starts as an
// operator's does, with a station root holding four LAN cameras, waiting for the run button.
// The two starts run in turns (which goes first alternating), and each station start is judged
// against the hello world started beside it: the median of these ratios is printed.
//
// VANTIX_BENCH_STATION=path runs another build of the station instead (one that has the same
// VANTIX_EXIT_AT_IDLE switch), to compare a change with the station before it.
//
// A second benchmark runs the station with its four LAN cameras monitored in the multi-camera
// window (--multi) for 20 s, then kills it, three times, and judges its peak resident memory
// against the hello world's.

#include "BenchPictures.h"
#include "ProcessCpu.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kMonitoredSeconds = 20;

struct ChildRun
{
    bool ok = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double peakMb = 0;
};

double monotonicSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Runs a program with the offscreen platform, its output thrown away. With killAfterSeconds 0
// it is started for measurement and must end by itself at its first idle moment; otherwise it
// runs that long and is then killed.
ChildRun runChild(std::vector<std::string> arguments, int killAfterSeconds = 0)
{
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("VANTIX_EXIT_AT_IDLE=", 0) != 0)
            environment.push_back(entry);
    }
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    if (killAfterSeconds == 0)
        environment.push_back("VANTIX_EXIT_AT_IDLE=1");
    const auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> list;
        for (std::string& s : strings)
            list.push_back(s.data());
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    const double start = monotonicSeconds();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    if (killAfterSeconds > 0) {
        const timespec pause{killAfterSeconds, 0};
        nanosleep(&pause, nullptr);
        kill(pid, SIGKILL);
    }
    int status = 0;
    rusage usage = {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallSeconds = monotonicSeconds() - start;
    run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakMb = usage.ru_maxrss / 1024.0;
    run.ok = killAfterSeconds > 0 ? WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL
                                  : WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// A station root with four LAN cameras, started once so that its first start's files exist.
class StationRoot
{
public:
    StationRoot()
    {
        Paths::setRoot(m_dir.path());
        MonitorState state;
        BenchPictures::fourLanCameras(state);
        m_ready = runChild(stationStart()).ok;
    }
    bool ready() const { return m_ready; }
    std::vector<std::string> stationStart(const char* option = nullptr) const
    {
        const QByteArray other = qgetenv("VANTIX_BENCH_STATION");
        std::vector<std::string> arguments{other.isEmpty() ? VANTIX_STATION : other.toStdString(),
                                           "--root", m_dir.path().toStdString()};
        if (option)
            arguments.push_back(option);
        return arguments;
    }
    // Pictures kept in each camera's archive folder.
    int fewestArchived() const
    {
        int fewest = -1;
        MonitorState state;
        Paths::setRoot(m_dir.path());
        Load_Settings(state);
        for (int camera = 1; camera <= 4; ++camera) {
            const int count = QDir(Paths::toHost(state.camera(camera).SaveFilePass))
                                  .entryList({QStringLiteral("cam*.jpg")}, QDir::Files)
                                  .size();
            fewest = fewest < 0 ? count : std::min(fewest, count);
        }
        return fewest;
    }

private:
    QTemporaryDir m_dir;
    bool m_ready = false;
};

StationRoot* g_root = nullptr;

struct Summary
{
    double stationCpu = 0, helloCpu = 0, cpuRatio = 0;
    double stationPeak = 0, helloPeak = 0, monitoredPeak = 0, monitoredHelloPeak = 0;
};
Summary g_summary;

void BM_StartUp(benchmark::State& state)
{
    std::vector<double> stationWall, helloWall, wallRatios, stationCpu, helloCpu, cpuRatios,
        stationPeak, helloPeak;
    bool stationFirst = true;
    for (auto _ : state) {
        ChildRun station, hello;
        if (stationFirst) {
            station = runChild(g_root->stationStart());
            hello = runChild({VANTIX_HELLO});
        } else {
            hello = runChild({VANTIX_HELLO});
            station = runChild(g_root->stationStart());
        }
        stationFirst = !stationFirst;
        if (!station.ok || !hello.ok) {
            state.SkipWithError("a start did not reach idle");
            return;
        }
        state.SetIterationTime(station.wallSeconds);
        stationWall.push_back(station.wallSeconds);
        helloWall.push_back(hello.wallSeconds);
        wallRatios.push_back(station.wallSeconds / hello.wallSeconds);
        stationCpu.push_back(station.cpuSeconds);
        helloCpu.push_back(hello.cpuSeconds);
        cpuRatios.push_back(station.cpuSeconds / hello.cpuSeconds);
        stationPeak.push_back(station.peakMb);
        helloPeak.push_back(hello.peakMb);
    }
    using ProcessCpu::median;
    state.counters[ProcessCpu::kMedianCounter] = median(stationWall) * 1e6;
    state.counters[ProcessCpu::kBaselineCounter] = median(helloWall) * 1e6;
    state.counters[ProcessCpu::kPairedRatioCounter] = median(wallRatios);
    state.counters["cpu_ms"] = median(stationCpu) * 1e3;
    state.counters["hello_cpu_ms"] = median(helloCpu) * 1e3;
    state.counters["peak_MB"] = median(stationPeak);
    state.counters["hello_peak_MB"] = median(helloPeak);
    g_summary.stationCpu = median(stationCpu);
    g_summary.helloCpu = median(helloCpu);
    g_summary.cpuRatio = median(cpuRatios);
    g_summary.stationPeak = median(stationPeak);
    g_summary.helloPeak = median(helloPeak);
}

// The resident size of shared libraries depends on what the host's page cache holds at the time
// (the kernel maps cached pages around each fault), so both sides are measured three times
// side by side and their medians compared.
void BM_FourCamerasMonitored(benchmark::State& state)
{
    std::vector<double> stationPeak, helloPeak;
    for (auto _ : state) {
        const int archivedBefore = g_root->fewestArchived();
        const ChildRun hello = runChild({VANTIX_HELLO});
        const ChildRun station = runChild(g_root->stationStart("--multi"), kMonitoredSeconds);
        if (!station.ok || !hello.ok ||
            g_root->fewestArchived() - archivedBefore < kMonitoredSeconds / 2) {
            state.SkipWithError("the station did not monitor its four cameras");
            return;
        }
        state.SetIterationTime(station.cpuSeconds);
        stationPeak.push_back(station.peakMb);
        helloPeak.push_back(hello.peakMb);
    }
    g_summary.monitoredPeak = ProcessCpu::median(stationPeak);
    g_summary.monitoredHelloPeak = ProcessCpu::median(helloPeak);
    state.counters["peak_MB"] = g_summary.monitoredPeak;
    state.counters["hello_peak_MB"] = g_summary.monitoredHelloPeak;
}

} // namespace

BENCHMARK(BM_StartUp)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourCamerasMonitored)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    StationRoot root;
    if (!root.ready()) {
        std::fprintf(stderr, "the station did not start (%s)\n", VANTIX_STATION);
        return 1;
    }
    g_root = &root;
    ProcessCpu::runAndCompare(
        {{"start-up, exec to idle, vs Qt hello world", "BM_StartUp", "BM_StartUp:baseline_us"}});
    if (g_summary.helloCpu > 0)
        std::printf("%-44s %8.2fx  (%.1f ms / %.1f ms)\n%-44s %8.2fx  (%.1f MB / %.1f MB)\n",
                    "start-up CPU, every thread, vs hello world", g_summary.cpuRatio,
                    g_summary.stationCpu * 1e3, g_summary.helloCpu * 1e3,
                    "start-up peak memory vs hello world",
                    g_summary.stationPeak / g_summary.helloPeak, g_summary.stationPeak,
                    g_summary.helloPeak);
    if (g_summary.monitoredHelloPeak > 0)
        std::printf("%-44s %8.2fx  (%.1f MB / %.1f MB)\n",
                    "peak memory, four LAN cameras, vs hello",
                    g_summary.monitoredPeak / g_summary.monitoredHelloPeak, g_summary.monitoredPeak,
                    g_summary.monitoredHelloPeak);
    benchmark::Shutdown();
    return 0;
}
