/*
 * Turns one day's event log into timeline markers for one camera. read loads the day's file
 * through SafeFile with a size cap, splits it into lines and passes each trimmed line to
 * parseLine, keeping the markers in file order. parseLine matches a leading local timestamp and an
 * optional camera number and drops lines for other cameras. The first phrase of kKinds that the
 * text contains chooses the marker's kind.
 */
#include "core/review/EventMarkers.h"

#include "core/platform/EventLog.h"
#include "core/platform/Logging.h"
#include "core/platform/SafeFile.h"

#include <QFile>
#include <QRegularExpression>

namespace EventMarkers {
namespace {

// A day's log is a few thousand lines; a file far larger is not the station's own.
constexpr qint64 kMaxLogBytes = 32 * 1024 * 1024;

// Pairs a phrase looked for anywhere in a line with the marker kind it gives; kKinds is searched
// in order and the first phrase found wins.
struct KindText
{
    const char* text;
    EventMarker::Kind kind;
};

// The wording of the station's own lines (core/monitor/StationEvents), most telling first.
constexpr KindText kKinds[] = {
    {"communication error", EventMarker::Kind::CommunicationError},
    {"monitoring started", EventMarker::Kind::Started},
    {"monitoring stopped", EventMarker::Kind::Stopped},
    {"poll failed", EventMarker::Kind::Outage},
    {"polls succeed again", EventMarker::Kind::Recovery},
    {"alarm raised", EventMarker::Kind::Alarm},
    {"alarm cleared", EventMarker::Kind::Alarm},
    {": command ", EventMarker::Kind::Command},
};

} // namespace

std::optional<EventMarker> parseLine(const QString& line, int camera)
{
    // "2026-12-12T10:00:00+09:00 camera 2 (place): ..." - the local time comes first.
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2})\\S* (?:camera (\\d+)[ :])?(.*)$"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    const QString cameraText = match.captured(2);
    // A line without a camera number passes here and is judged below by its kind; a line with a
    // number goes on only for this camera.
    if (!cameraText.isEmpty() && cameraText.toInt() != camera)
        return std::nullopt;
    const QDateTime when = QDateTime::fromString(match.captured(1), Qt::ISODate);
    if (!when.isValid())
        return std::nullopt;
    // The searched text starts at the camera's digits when there are any, otherwise at the third
    // capture, so the timestamp is never searched.
    const QString text =
        line.mid(match.capturedStart(2) < 0 ? match.capturedStart(3) : match.capturedStart(2));
    for (const KindText& kind : kKinds) {
        if (!text.contains(QLatin1String(kind.text)))
            continue;
        // Only the main window's monitoring lines carry no camera; the rest are the station's.
        if (cameraText.isEmpty() && kind.kind != EventMarker::Kind::Started &&
            kind.kind != EventMarker::Kind::Stopped)
            return std::nullopt;
        return EventMarker{PictureStamps::fromDateTime(when), kind.kind, line};
    }
    return std::nullopt;
}

std::vector<EventMarker> read(const QString& logFolder, QDate day, int camera)
{
    std::vector<EventMarker> markers;
    const QString file = EventLogFile(logFolder, 0).fileFor(day);
    QByteArray bytes;
    // A failed read of a missing file logs nothing, because that is a day without events; any
    // other failure is warned about, and both return no markers.
    if (const Outcome read = SafeFile::read(file, kMaxLogBytes, &bytes); !read) {
        if (QFile::exists(file))
            qCWarning(lcReview).noquote() << QStringLiteral("camera %1: reading the event log: %2")
                                                 .arg(camera)
                                                 .arg(read.error);
        return markers;
    }
    for (const QByteArray& line : bytes.split('\n'))
        if (std::optional<EventMarker> marker =
                parseLine(QString::fromUtf8(line).trimmed(), camera))
            markers.push_back(std::move(*marker));
    return markers;
}

} // namespace EventMarkers
