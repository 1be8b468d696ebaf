#pragma once

// System calls made by the whole process, counted by the kernel: a perf event on the
// raw_syscalls:sys_enter tracepoint, opened first thing in main() and inherited by every thread
// created after it (the copy workers, libcurl's worker), not by child processes. It needs the right
// to trace (root, or kernel.perf_event_paranoid at most 1 with tracefs readable); without it the
// benchmarks print no count, and `strace -c -f` on the benchmark gives the same figure by hand.

#include <QFile>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace SyscallCount {

inline int& descriptor()
{
    static int fd = -1;
    return fd;
}

// Starts counting; false when the kernel does not let this process count.
inline bool start()
{
    QFile idFile(QStringLiteral("/sys/kernel/tracing/events/raw_syscalls/sys_enter/id"));
    if (!idFile.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const quint64 id = idFile.readAll().trimmed().toULongLong(&ok);
    if (!ok)
        return false;
    perf_event_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.size = sizeof attr;
    attr.config = id;
    attr.inherit = 1;        // threads started later count too,
    attr.inherit_thread = 1; // but not child processes (the site simulator)
    attr.exclude_kernel = 0;
    descriptor() = int(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
    return descriptor() >= 0;
}

// System calls so far (every thread, running or ended); -1 when not counting. Reading the count
// is itself one system call, left out here.
inline int64_t now()
{
    static int64_t reads = 0;
    uint64_t value = 0;
    if (descriptor() < 0 || read(descriptor(), &value, sizeof value) != sizeof value)
        return -1;
    return int64_t(value) - ++reads;
}

// Counts the system calls between construction and each lap, less those the benchmark's own
// timing makes in each lap (notCountedPerLap).
class Laps
{
public:
    explicit Laps(int64_t notCountedPerLap = 0) : m_notCounted(notCountedPerLap), m_last(now()) {}
    // System calls since the previous lap; -1 when not counting.
    int64_t lap()
    {
        const int64_t current = now();
        const int64_t calls = current < 0 || m_last < 0 ? -1 : current - m_last - m_notCounted;
        m_last = current;
        return calls;
    }

private:
    int64_t m_notCounted;
    int64_t m_last;
};

// Reports the median of a benchmark's counted laps in the counter syscalls.
inline void report(benchmark::State& state, std::vector<double> calls)
{
    if (calls.empty() || calls.front() < 0)
        return;
    const auto middle = calls.begin() + std::ptrdiff_t(calls.size() / 2);
    std::nth_element(calls.begin(), middle, calls.end());
    state.counters["syscalls"] = *middle;
}

} // namespace SyscallCount
