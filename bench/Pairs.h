#pragma once

// A station's work and its baseline timed side by side: in each iteration both run, in turns
// (which goes first alternating), each timed by the whole process's CPU and counted in system
// calls. Both then meet the same moments of a machine shared with others, each iteration is
// judged by its own pair, and the median of these ratios is reported (x_baseline) with the
// medians of both sides (median_us, baseline_us) and of their system calls (syscalls,
// baseline_syscalls). The Time column is the station's mean.

#include "ProcessCpu.h"
#include "SyscallCount.h"

#include <benchmark/benchmark.h>
#include <vector>

class Pairs
{
public:
    explicit Pairs(benchmark::State& state) : m_state(state) {}
    ~Pairs()
    {
        if (m_ratios.empty())
            return;
        using ProcessCpu::median;
        m_state.counters[ProcessCpu::kMedianCounter] = median(m_station) * 1e6;
        m_state.counters[ProcessCpu::kBaselineCounter] = median(m_baseline) * 1e6;
        m_state.counters[ProcessCpu::kPairedRatioCounter] = median(m_ratios);
        if (!m_stationCalls.empty()) {
            m_state.counters["syscalls"] = median(m_stationCalls);
            m_state.counters["baseline_syscalls"] = median(m_baselineCalls);
        }
    }
    Pairs(const Pairs&) = delete;
    Pairs& operator=(const Pairs&) = delete;

    // One iteration: false, with the benchmark skipped, when either side failed.
    template <typename Station, typename Baseline> bool run(Station&& station, Baseline&& baseline)
    {
        Side ours, theirs;
        if (m_stationFirst) {
            ours = measure(station);
            theirs = measure(baseline);
        } else {
            theirs = measure(baseline);
            ours = measure(station);
        }
        m_stationFirst = !m_stationFirst;
        if (!ours.ok || !theirs.ok) {
            m_state.SkipWithError(ours.ok ? "the baseline failed" : "the station failed");
            return false;
        }
        m_state.SetIterationTime(ours.cpu);
        m_station.push_back(ours.cpu);
        m_baseline.push_back(theirs.cpu);
        if (theirs.cpu > 0)
            m_ratios.push_back(ours.cpu / theirs.cpu);
        if (ours.calls >= 0) {
            m_stationCalls.push_back(double(ours.calls));
            m_baselineCalls.push_back(double(theirs.calls));
        }
        return true;
    }

private:
    struct Side
    {
        bool ok = false;
        double cpu = 0;
        int64_t calls = -1;
    };

    template <typename Work> static Side measure(Work&& work)
    {
        Side side;
        const int64_t before = SyscallCount::now();
        side.cpu = ProcessCpu::cpuOf([&] { side.ok = work(); });
        const int64_t after = SyscallCount::now();
        if (before >= 0 && after >= 0) // less the two readings of the CPU time
            side.calls = after - before - 2 * ProcessCpu::kSystemCallsPerReading;
        return side;
    }

    benchmark::State& m_state;
    bool m_stationFirst = true;
    std::vector<double> m_station, m_baseline, m_ratios, m_stationCalls, m_baselineCalls;
};
