/*
 * Converts archive picture names to and from stamps: whole seconds counted from 2000-01-01,
 * computed with integer arithmetic and no time zone. Fixed-width text is built digit by digit.
 * ArchiveIndex reads one folder and keeps the stamps of the regular files that carry a camera's
 * picture names, sorted. Range, day and nearest-picture queries then answer by binary search. scan
 * fills the list; add keeps it sorted and free of duplicates.
 */
#include "core/review/ArchiveIndex.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <numeric>
#include <sys/stat.h>

namespace PictureStamps {
namespace {

const QDate kEpoch(2000, 1, 1);

// Two decimal digits; -1 when either is not a digit.
int twoDigits(const char* at)
{
    // Signs, spaces and letters all fail here, so parse rejects them.
    if (at[0] < '0' || at[0] > '9' || at[1] < '0' || at[1] > '9')
        return -1;
    return (at[0] - '0') * 10 + (at[1] - '0');
}

} // namespace

PictureStamp fromDateTime(const QDateTime& time)
{
    // Milliseconds are dropped: 12:00:00.999 on 2000-01-01 gives 43200. The date and time are
    // taken as they are, whatever the zone.
    return dayStart(time.date()) + time.time().msecsSinceStartOfDay() / 1000;
}

QDateTime toDateTime(PictureStamp stamp)
{
    // A double modulo keeps the time of day positive for stamps before 2000. For -1 it gives
    // 86399, so 23:59:59.
    const PictureStamp seconds = ((stamp % kDaySeconds) + kDaySeconds) % kDaySeconds;
    // Without a zone (UTC): the local zone would be looked up again for every text made of it.
    return QDateTime(dayOf(stamp), QTime(0, 0).addSecs(int(seconds)), Qt::UTC);
}

PictureStamp dayStart(QDate day)
{
    return kEpoch.daysTo(day) * kDaySeconds;
}

QDate dayOf(PictureStamp stamp)
{
    // Floor division: -1 gives (-1 - 86400 + 1) / 86400 = -1, so 1999-12-31. Plain division would
    // give 0, so 2000-01-01.
    const PictureStamp days =
        stamp >= 0 ? stamp / kDaySeconds : (stamp - kDaySeconds + 1) / kDaySeconds;
    return kEpoch.addDays(days);
}

std::optional<PictureStamp> parse(const char* name, size_t length, int camera)
{
    // "cam" N yy mm dd hh mm ss ".jpg"
    constexpr size_t kLength = 3 + 1 + 12 + 4;
    // The length is 20, digits sit at 4 to 15 and ".jpg" at 16. A single digit names the camera,
    // so only cameras 0 to 9 can match.
    if (length != kLength || std::memcmp(name, "cam", 3) != 0 || name[3] != char('0' + camera) ||
        std::memcmp(name + 16, ".jpg", 4) != 0)
        return std::nullopt;
    int fields[6];
    for (int i = 0; i < 6; ++i)
        if ((fields[i] = twoDigits(name + 4 + 2 * i)) < 0)
            return std::nullopt;
    // Years 00 to 99 map to 2000 to 2099. For example, cam1240315123005.jpg is 2024-03-15
    // 12:30:05.
    const QDate date(2000 + fields[0], fields[1], fields[2]);
    // QDate rejects impossible dates such as 02-30, or 02-29 outside leap years. Each time field
    // is bounded by hand.
    if (!date.isValid() || fields[3] > 23 || fields[4] > 59 || fields[5] > 59)
        return std::nullopt;
    return dayStart(date) + fields[3] * 3600 + fields[4] * 60 + fields[5];
}

namespace {

// Names and captions are made for every picture shown, where a date-time formatted as text
// would cost a good part of drawing them: they are written digit by digit.
struct Fields
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

Fields fieldsOf(PictureStamp stamp)
{
    Fields f;
    dayOf(stamp).getDate(&f.year, &f.month, &f.day);
    // The same positive time of day as toDateTime.
    const int seconds = int(((stamp % kDaySeconds) + kDaySeconds) % kDaySeconds);
    f.hour = seconds / 3600;
    f.minute = seconds / 60 % 60;
    f.second = seconds % 60;
    return f;
}

void appendTwoDigits(QString& text, int value)
{
    // Only the last two digits are written, so the year goes in through % 100 or in halves.
    text += QChar(u'0' + value / 10 % 10);
    text += QChar(u'0' + value % 10);
}

} // namespace

QString name(int camera, PictureStamp stamp)
{
    const Fields f = fieldsOf(stamp);
    QString text = QStringLiteral("cam") + QString::number(camera);
    // Room for the twelve digits and ".jpg".
    text.reserve(text.size() + 16);
    for (int field : {f.year % 100, f.month, f.day, f.hour, f.minute, f.second})
        appendTwoDigits(text, field);
    return text + QStringLiteral(".jpg");
}

QString text(PictureStamp stamp)
{
    const Fields f = fieldsOf(stamp);
    QString text;
    text.reserve(19);
    // The year is written in two halves: 2024 gives "20" then "24".
    appendTwoDigits(text, f.year / 100);
    appendTwoDigits(text, f.year % 100);
    for (const auto& [separator, field] :
         {std::pair(u'/', f.month), std::pair(u'/', f.day), std::pair(u' ', f.hour),
          std::pair(u':', f.minute), std::pair(u':', f.second)}) {
        text += QChar(separator);
        appendTwoDigits(text, field);
    }
    return text;
}

} // namespace PictureStamps

namespace {

// Names come in the folder's own (hash) order. The stamps of an archive lie within a few
// years of each other, so two counting passes of 16 bits over their distance from the
// earliest sort them in linear time, well under the time of reading the names.
void sortStamps(std::vector<PictureStamp>& stamps)
{
    constexpr size_t kRadixFrom = 4096;
    // The size test is checked first, so an empty list never dereferences the end iterators.
    const auto [low, high] = std::minmax_element(stamps.begin(), stamps.end());
    // Small lists, or spans of 2^32 seconds or more that two 16-bit passes cannot cover, use
    // std::sort.
    if (stamps.size() < kRadixFrom || *high - *low >= (PictureStamp(1) << 32)) {
        std::sort(stamps.begin(), stamps.end());
        return;
    }
    const PictureStamp base = *low;
    std::vector<PictureStamp> sorted(stamps.size());
    // Counts sit one slot up, so the partial sum leaves each key's first position in its own slot.
    // Each pass is stable, so the high pass keeps the order of the low one.
    std::vector<size_t> starts(65536 + 1);
    for (int shift : {0, 16}) {
        std::fill(starts.begin(), starts.end(), 0);
        const auto key = [base, shift](PictureStamp stamp) {
            return size_t((stamp - base) >> shift) & 0xFFFF;
        };
        for (PictureStamp stamp : stamps)
            ++starts[key(stamp) + 1];
        std::partial_sum(starts.begin(), starts.end(), starts.begin());
        for (PictureStamp stamp : stamps)
            sorted[starts[key(stamp)]++] = stamp;
        // After the second swap, stamps holds the fully sorted list.
        stamps.swap(sorted);
    }
}

} // namespace

ArchiveIndex::ArchiveIndex(const QString& folderHost, int camera)
    : m_folder(folderHost), m_camera(camera)
{
}

Outcome ArchiveIndex::scan()
{
    m_stamps.clear();
    const QByteArray folder = QFile::encodeName(m_folder);
    // The descriptor is kept for fstatat, so each lookup is made relative to this folder.
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The list was cleared above, so a missing folder leaves an empty archive.
    if (fd < 0)
        return errno == ENOENT ? Outcome::success()
                               : Outcome::failure(QStringLiteral("cannot read %1: %2")
                                                      .arg(m_folder, qt_error_string(errno)));
    // After fdopendir succeeds, the DIR owns the descriptor and closedir closes it.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        ::close(fd);
        return Outcome::failure(
            QStringLiteral("cannot read %1: %2").arg(m_folder, qt_error_string(errno)));
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::optional<PictureStamp> stamp =
            PictureStamps::parse(entry->d_name, std::strlen(entry->d_name), m_camera);
        if (!stamp)
            continue;
        // Names are parsed before any type test, so only names that match pay for an fstatat.
        bool regular = entry->d_type == DT_REG;
        struct stat info = {};
        if (entry->d_type == DT_UNKNOWN) // some file systems do not say: ask without following
            regular = ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(info.st_mode);
        if (regular)
            m_stamps.push_back(*stamp);
    }
    sortStamps(m_stamps);
    return Outcome::success();
}

bool ArchiveIndex::add(const QString& hostPath)
{
    const QFileInfo file(hostPath);
    // The folders are compared as absolute path text, with no links resolved.
    if (file.absolutePath() != QFileInfo(m_folder).absoluteFilePath())
        return false;
    const QByteArray name = QFile::encodeName(file.fileName());
    const std::optional<PictureStamp> stamp =
        PictureStamps::parse(name.constData(), size_t(name.size()), m_camera);
    // isFile follows links, so the isSymLink test is what keeps a link out.
    return stamp && !file.isSymLink() && file.isFile() && add(*stamp);
}

bool ArchiveIndex::add(PictureStamp stamp)
{
    // The station archives in time order: the new picture nearly always goes at the end.
    const auto at = std::lower_bound(m_stamps.begin(), m_stamps.end(), stamp);
    // A stamp already known leaves the list unchanged.
    if (at != m_stamps.end() && *at == stamp)
        return false;
    m_stamps.insert(at, stamp);
    return true;
}

QString ArchiveIndex::path(size_t index) const
{
    // The path is rebuilt from the stamp, since no names are stored.
    return m_folder + QLatin1Char('/') + PictureStamps::name(m_camera, m_stamps[index]);
}

QList<QDate> ArchiveIndex::days() const
{
    QList<QDate> days;
    for (size_t i = 0; i < m_stamps.size();) {
        const QDate day = PictureStamps::dayOf(m_stamps[i]);
        days << day;
        // Jumps to the first stamp of the next day: one binary search per day, not one step per
        // picture.
        i = lowerBound(PictureStamps::dayStart(day) + PictureStamps::kDaySeconds);
    }
    return days;
}

std::pair<size_t, size_t> ArchiveIndex::range(PictureStamp from, PictureStamp to) const
{
    return {lowerBound(from), lowerBound(to)};
}

std::pair<size_t, size_t> ArchiveIndex::dayRange(QDate day) const
{
    const PictureStamp start = PictureStamps::dayStart(day);
    return range(start, start + PictureStamps::kDaySeconds);
}

size_t ArchiveIndex::lowerBound(PictureStamp stamp) const
{
    return size_t(std::lower_bound(m_stamps.begin(), m_stamps.end(), stamp) - m_stamps.begin());
}

std::optional<size_t> ArchiveIndex::nearest(PictureStamp stamp) const
{
    if (m_stamps.empty())
        return std::nullopt;
    const size_t after = lowerBound(stamp);
    // A stamp at or before the first picture gives index 0.
    if (after == 0)
        return 0;
    if (after == m_stamps.size())
        return after - 1;
    // On a tie the later picture wins. With stamps 10 and 20 and a query of 15, 5 < 5 is false, so
    // the picture at 20 is chosen.
    return stamp - m_stamps[after - 1] < m_stamps[after] - stamp ? after - 1 : after;
}
