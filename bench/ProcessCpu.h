#pragma once

// CPU time of the whole process, the way the station's cost is judged: every thread (the
// window's, the copy workers', libcurl's worker) plus the child processes already reaped (curl's
// command line in a baseline). Every benchmark times its iterations with it, so the station's
// figure and its baseline are measured alike, in the same run.

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace ProcessCpu {

inline double seconds()
{
    auto total = [](const rusage& usage) {
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    rusage self = {}, children = {};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return total(self) + total(children);
}

// The largest resident size the process has had, in MB.
inline double peakMegabytes()
{
    rusage self = {};
    getrusage(RUSAGE_SELF, &self);
    return self.ru_maxrss / 1024.0;
}

// Times a benchmark's iterations by the whole process's CPU: each lap is the CPU used since the
// previous lap (the first since construction), whichever thread used it and whether the
// benchmark's thread was working or waiting in the event loop. Register such benchmarks with
// UseManualTime(); the Time column is then this CPU time.
class Laps
{
public:
    explicit Laps(benchmark::State& state) : m_state(state), m_last(seconds()) {}

    void lap()
    {
        const double now = seconds();
        m_state.SetIterationTime(now - m_last);
        m_last = now;
    }

private:
    benchmark::State& m_state;
    double m_last;
};

// A baseline done at the window's pace: its thread sleeps `paceMs` before each iteration. Work
// done once a second finds the processor's caches and branch predictors cold, as every poll of
// the running window does; in a tight loop (0) the same work costs a fraction of that, which is
// the least it can ever cost, not what a station pays. The sleep itself costs no CPU.
inline void pace(int paceMs)
{
    if (paceMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(paceMs));
}

// A station figure and the baseline it is judged against, by benchmark name and arguments
// ("BM_WindowLanPoll/100").
struct Comparison
{
    std::string label;
    std::string station;
    std::string baseline;
};

// The console table, then one line per comparison whose two benchmarks ran: the station's
// figure as a multiple of its baseline.
class ComparingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.error_occurred || run.iterations == 0)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median) {
                std::string name = run.run_name.function_name;
                if (!run.run_name.args.empty())
                    name += "/" + run.run_name.args;
                if (median || !m_medians.count(name))
                    m_times[name] = run.GetAdjustedRealTime();
                if (median)
                    m_medians[name] = true;
            }
        }
    }

    void printComparisons(const std::vector<Comparison>& comparisons) const
    {
        for (const Comparison& c : comparisons) {
            const auto station = m_times.find(c.station);
            const auto baseline = m_times.find(c.baseline);
            if (station == m_times.end() || baseline == m_times.end() || baseline->second <= 0)
                continue;
            std::printf("%-44s %8.2fx  (%s / %s)\n", c.label.c_str(),
                        station->second / baseline->second, c.station.c_str(), c.baseline.c_str());
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> m_times;
    std::map<std::string, bool> m_medians;
};

// Runs the benchmarks chosen on the command line, then prints the comparisons.
inline void runAndCompare(const std::vector<Comparison>& comparisons)
{
    ComparingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!comparisons.empty()) {
        std::printf("\nWhole-process CPU, station beside baseline:\n");
        reporter.printComparisons(comparisons);
    }
}

} // namespace ProcessCpu
