/*
 * Derives a camera's timeline from sorted archive stamps. A gap lies between neighbouring pictures
 * more than three cycles apart. An alarm period is a run of alarm pictures with no such gap,
 * ending one cycle after its last picture. Both are clipped to a window, after looking one picture
 * beyond each edge. DayTimeline::build uses these for one day and adds picture counts per minute.
 * nextAlarm and previousAlarm rebuild every alarm period on each call.
 */
#include "core/review/ArchiveTimeline.h"

#include <algorithm>
#include <limits>

namespace ArchiveTimeline {
namespace {

// A cycle of 0 or less (a settings line that could not be read) is taken as one second, the
// station's design cycle.
qint64 cycleOf(int cycleMs)
{
    return cycleMs > 0 ? cycleMs : 1000;
}

void addClipped(std::vector<TimePeriod>& periods, TimePeriod period, PictureStamp from,
                PictureStamp to)
{
    period.from = std::max(period.from, from);
    period.to = std::min(period.to, to);
    if (period.from < period.to)
        periods.push_back(period);
}

// The pictures that matter for [from, to): those inside it and one on either side.
std::pair<size_t, size_t> widened(const ArchiveIndex& archive, PictureStamp from, PictureStamp to)
{
    auto [first, last] = archive.range(from, to);
    // One more picture on each side lets a gap or run that crosses the window's edge be found,
    // then clipped.
    return {first > 0 ? first - 1 : first, std::min(last + 1, archive.size())};
}

PictureStamp cycleEnd(PictureStamp stamp, int cycleMs)
{
    // The cycle is rounded up to whole seconds, at least one: 1500 ms gives 2 and 200 ms gives 1.
    return stamp + std::max<qint64>(1, (cycleOf(cycleMs) + 999) / 1000);
}

// Every alarm period, in order.
std::vector<TimePeriod> allAlarmPeriods(const ArchiveIndex& alarms, int cycleMs)
{
    // Half the limits leave room for the arithmetic on stamps without clipping any real period.
    return alarmPeriods(alarms, std::numeric_limits<PictureStamp>::min() / 2,
                        std::numeric_limits<PictureStamp>::max() / 2, cycleMs);
}

} // namespace

bool isGap(PictureStamp earlier, PictureStamp later, int cycleMs)
{
    // With a 1000 ms cycle, pictures 3 s apart are no gap and 4 s apart are one: 4000 > 3000.
    return (later - earlier) * 1000 > 3 * cycleOf(cycleMs);
}

std::vector<TimePeriod> gaps(const ArchiveIndex& archive, PictureStamp from, PictureStamp to,
                             int cycleMs)
{
    std::vector<TimePeriod> periods;
    const auto [first, last] = widened(archive, from, to);
    for (size_t i = first; i + 1 < last; ++i)
        if (isGap(archive.at(i), archive.at(i + 1), cycleMs))
            addClipped(periods, {archive.at(i) + 1, archive.at(i + 1)}, from, to);
    return periods;
}

std::vector<TimePeriod> alarmPeriods(const ArchiveIndex& alarms, PictureStamp from, PictureStamp to,
                                     int cycleMs)
{
    std::vector<TimePeriod> periods;
    const auto [first, last] = widened(alarms, from, to);
    for (size_t i = first; i < last;) {
        size_t end = i + 1;
        // The run grows while neighbouring alarm pictures are no gap apart.
        while (end < last && !isGap(alarms.at(end - 1), alarms.at(end), cycleMs))
            ++end;
        addClipped(periods, {alarms.at(i), cycleEnd(alarms.at(end - 1), cycleMs)}, from, to);
        i = end;
    }
    return periods;
}

std::optional<size_t> nextGap(const ArchiveIndex& archive, size_t index, int cycleMs)
{
    // The index returned is that of the picture after the gap.
    for (size_t i = index; i + 1 < archive.size(); ++i)
        if (isGap(archive.at(i), archive.at(i + 1), cycleMs))
            return i + 1;
    return std::nullopt;
}

std::optional<size_t> previousGap(const ArchiveIndex& archive, size_t index, int cycleMs)
{
    // The index is clamped to the list, so only gaps whose later picture lies before it are found,
    // and the nearest comes first.
    for (size_t i = std::min(index, archive.size()); i-- > 1;)
        if (isGap(archive.at(i - 1), archive.at(i), cycleMs))
            return i;
    return std::nullopt;
}

std::optional<PictureStamp> nextAlarm(const ArchiveIndex& alarms, PictureStamp stamp, int cycleMs)
{
    for (const TimePeriod& period : allAlarmPeriods(alarms, cycleMs))
        if (period.from > stamp)
            return period.from;
    return std::nullopt;
}

std::optional<PictureStamp> previousAlarm(const ArchiveIndex& alarms, PictureStamp stamp,
                                          int cycleMs)
{
    std::optional<PictureStamp> found;
    for (const TimePeriod& period : allAlarmPeriods(alarms, cycleMs))
        if (period.from < stamp)
            found = period.from;
    return found;
}

} // namespace ArchiveTimeline

DayTimeline DayTimeline::build(const ArchiveIndex& archive, const ArchiveIndex& alarms, QDate day,
                               int cycleMs)
{
    DayTimeline timeline;
    timeline.day = day;
    const PictureStamp start = PictureStamps::dayStart(day);
    const PictureStamp end = start + PictureStamps::kDaySeconds;
    const auto [first, last] = archive.range(start, end);
    for (size_t i = first; i < last; ++i)
        ++timeline.perMinute[size_t((archive.at(i) - start) / 60)];
    timeline.gaps = ArchiveTimeline::gaps(archive, start, end, cycleMs);
    timeline.alarms = ArchiveTimeline::alarmPeriods(alarms, start, end, cycleMs);
    return timeline;
}
