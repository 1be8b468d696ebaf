#pragma once

#include "core/common/Outcome.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

// When a picture was taken, as its archive name gives it (cam<N>yymmddhhmmss.jpg): seconds
// since 2000-01-01 00:00:00 on the station's clock. The names carry no time zone, so neither
// does a stamp; a day is 86,400 stamps, whatever the clock did that night.
using PictureStamp = qint64;

namespace PictureStamps {

inline constexpr PictureStamp kDaySeconds = 86400;

PictureStamp fromDateTime(const QDateTime& time);
// The date and time the stamp names, as written (a UTC date-time: no clock change moves it).
QDateTime toDateTime(PictureStamp stamp);
PictureStamp dayStart(QDate day);
QDate dayOf(PictureStamp stamp);

// The stamp of an archive name of the camera: "cam" + the camera's digit + yymmddhhmmss +
// ".jpg", a real date and time. Anything else (another camera, the marker, a temporary file)
// is no picture of the camera.
std::optional<PictureStamp> parse(const char* name, size_t length, int camera);
QString name(int camera, PictureStamp stamp);
// The date and time as the station shows them: "yyyy/MM/dd HH:mm:ss".
QString text(PictureStamp stamp);

} // namespace PictureStamps

// The pictures of one camera in one folder, known by their names alone: a sorted list of
// stamps, eight bytes a picture, so a folder of a million names is indexed in 8 MB and no
// picture is opened until it is shown.
class ArchiveIndex
{
public:
    ArchiveIndex() = default;
    ArchiveIndex(const QString& folderHost, int camera);

    // Reads the folder's names again. Only regular files count: a link, a folder, a named pipe
    // or a device at a picture's name is left alone. A missing folder is an empty archive.
    Outcome scan();

    // A picture archived since the scan (the station's own poll); false when it is not a
    // picture of this camera in this folder or is known already.
    bool add(const QString& hostPath);
    bool add(PictureStamp stamp);

    QString folder() const { return m_folder; }
    int camera() const { return m_camera; }
    const std::vector<PictureStamp>& stamps() const { return m_stamps; }
    bool empty() const { return m_stamps.empty(); }
    size_t size() const { return m_stamps.size(); }
    PictureStamp at(size_t index) const { return m_stamps[index]; }
    QString path(size_t index) const;

    // The days that hold pictures, oldest first.
    QList<QDate> days() const;
    // The pictures of one day: indices [first, second).
    std::pair<size_t, size_t> dayRange(QDate day) const;
    // Pictures in [from, to): indices [first, second).
    std::pair<size_t, size_t> range(PictureStamp from, PictureStamp to) const;
    // The first picture at or after the stamp (size() when none).
    size_t lowerBound(PictureStamp stamp) const;
    // The picture nearest to the stamp (the later one on a tie); nothing in an empty archive.
    std::optional<size_t> nearest(PictureStamp stamp) const;

private:
    QString m_folder;
    int m_camera = 0;
    std::vector<PictureStamp> m_stamps;
};
