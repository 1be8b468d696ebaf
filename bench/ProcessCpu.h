#pragma once

// CPU time of the whole process, the way the station's cost is judged: every thread (the
// window's, the copy workers', libcurl's worker) plus the child processes already reaped (curl's
// command line in a baseline). Every benchmark times its iterations with it, so the station's
// figure and its baseline are measured alike, in the same run.

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <sys/resource.h>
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

// What one reading of seconds() costs: two getrusage calls.
inline constexpr int kSystemCallsPerReading = 2;

// The largest resident size the process has had, in MB.
inline double peakMegabytes()
{
    rusage self = {};
    getrusage(RUSAGE_SELF, &self);
    return self.ru_maxrss / 1024.0;
}

inline double median(std::vector<double> values)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The counters in which a benchmark reports, in microseconds, the median of its own laps and
// the median of a baseline it ran between its own iterations, and the median of the ratios of
// each lap to the baseline run beside it.
inline const std::string kMedianCounter = "median_us";
inline const std::string kBaselineCounter = "baseline_us";
inline const std::string kPairedRatioCounter = "x_baseline";

// Times a benchmark's iterations by the whole process's CPU: each lap is the CPU used since the
// previous lap (the first since construction), whichever thread used it and whether the
// benchmark's thread was working or waiting in the event loop, less what was set apart for a
// baseline run in the same stretch. Register such benchmarks with UseManualTime(); the Time
// column is then the mean of the laps, and their median is reported in kMedianCounter: a
// machine shared with others has seconds in which everything costs several times as much,
// which the median leaves out.
class Laps
{
public:
    explicit Laps(benchmark::State& state) : m_state(state), m_last(seconds()) {}
    ~Laps()
    {
        if (!m_laps.empty())
            m_state.counters[kMedianCounter] = median(m_laps) * 1e6;
    }
    Laps(const Laps&) = delete;
    Laps& operator=(const Laps&) = delete;

    // The lap's CPU, in seconds.
    double lap(double setApartSeconds = 0)
    {
        const double now = seconds();
        m_laps.push_back(now - m_last - setApartSeconds);
        m_state.SetIterationTime(m_laps.back());
        m_last = now;
        return m_laps.back();
    }

private:
    benchmark::State& m_state;
    double m_last;
    std::vector<double> m_laps;
};

// CPU of the whole process used by `work`, in seconds.
template <typename Work> double cpuOf(Work&& work)
{
    const double before = seconds();
    work();
    return seconds() - before;
}

// A station figure and the baseline it is judged against, by benchmark name and arguments
// ("BM_WindowLanPoll/100"); a baseline a benchmark ran between its own iterations is named by
// the benchmark and the counter ("BM_WindowLanPoll/100:baseline_us").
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
                if (median || !m_medians.count(name)) {
                    const auto laps = run.counters.find(kMedianCounter);
                    m_times[name] = laps != run.counters.end()
                                        ? laps->second / 1e6
                                        : run.GetAdjustedRealTime() /
                                              benchmark::GetTimeUnitMultiplier(run.time_unit);
                    const auto baseline = run.counters.find(kBaselineCounter);
                    if (baseline != run.counters.end())
                        m_times[name + ":" + kBaselineCounter] = baseline->second / 1e6;
                    const auto paired = run.counters.find(kPairedRatioCounter);
                    if (paired != run.counters.end())
                        m_pairedRatios[name] = paired->second;
                }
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
            // A baseline run beside the station's laps is judged lap by lap.
            const auto paired = m_pairedRatios.find(c.station);
            const bool besideLaps =
                c.baseline == c.station + ":" + kBaselineCounter && paired != m_pairedRatios.end();
            std::printf("%-44s %8.2fx  (%s / %s)\n", c.label.c_str(),
                        besideLaps ? paired->second : station->second / baseline->second,
                        c.station.c_str(), c.baseline.c_str());
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> m_times;
    std::map<std::string, double> m_pairedRatios;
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
