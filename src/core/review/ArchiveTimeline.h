#pragma once

#include "core/review/ArchiveIndex.h"
#include "core/review/EventMarkers.h"

#include <QDate>
#include <array>
#include <optional>
#include <vector>

// A stretch of time [from, to).
struct TimePeriod
{
    PictureStamp from = 0;
    PictureStamp to = 0;
    friend bool operator==(const TimePeriod&, const TimePeriod&) = default;
};

// How the archive's pictures lie in time: gaps (outages: no picture for more than three
// cycles of the camera) and alarm periods (pictures kept in the abnormality folder).
namespace ArchiveTimeline {

// True when two pictures are further apart than three cycles.
bool isGap(PictureStamp earlier, PictureStamp later, int cycleMs);

// The gaps that overlap [from, to), cut to it. A gap before the archive's first picture or
// after its last is not known and not shown.
std::vector<TimePeriod> gaps(const ArchiveIndex& archive, PictureStamp from, PictureStamp to,
                             int cycleMs);
// The alarm periods that overlap [from, to), cut to it: runs of alarm pictures no gap apart,
// each lasting to one cycle after its last picture.
std::vector<TimePeriod> alarmPeriods(const ArchiveIndex& alarms, PictureStamp from, PictureStamp to,
                                     int cycleMs);

// The first picture after the next gap following picture `index` (or before it, going back);
// nothing when there is none.
std::optional<size_t> nextGap(const ArchiveIndex& archive, size_t index, int cycleMs);
std::optional<size_t> previousGap(const ArchiveIndex& archive, size_t index, int cycleMs);
// Where the next alarm period after `stamp` begins (or the last one before it).
std::optional<PictureStamp> nextAlarm(const ArchiveIndex& alarms, PictureStamp stamp, int cycleMs);
std::optional<PictureStamp> previousAlarm(const ArchiveIndex& alarms, PictureStamp stamp,
                                          int cycleMs);

} // namespace ArchiveTimeline

// One day of a camera's archive as the review window draws it.
struct DayTimeline
{
    QDate day;
    std::array<int, 24 * 60> perMinute{}; // pictures in each minute
    std::vector<TimePeriod> gaps;
    std::vector<TimePeriod> alarms;
    std::vector<EventMarker> events;

    static DayTimeline build(const ArchiveIndex& archive, const ArchiveIndex& alarms, QDate day,
                             int cycleMs);
};
