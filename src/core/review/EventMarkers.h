#pragma once

#include "core/review/ArchiveIndex.h"

#include <QDate>
#include <QString>
#include <vector>

// An event of the station's event log that the review window marks on a camera's day.
struct EventMarker
{
    enum class Kind {
        Started,            // monitoring started
        Stopped,            // monitoring stopped by a person or a change of view
        CommunicationError, // stopped at the retry limit
        Outage,             // the first failed poll, with its reason
        Recovery,           // polls succeed again
        Alarm,              // an alarm raised or cleared
        Command             // a camera command sent
    };
    PictureStamp at = 0;
    Kind kind = Kind::Started;
    QString line; // the log line as written
};

namespace EventMarkers {

// The markers of the camera's day, from the day's file in the event log folder: the lines
// about the camera and the main window's monitoring started and stopped (it polls the camera
// in view). Lines that cannot be read are passed over; a missing file is a day without events.
std::vector<EventMarker> read(const QString& logFolder, QDate day, int camera);

// One line: a marker for the camera, or nothing.
std::optional<EventMarker> parseLine(const QString& line, int camera);

} // namespace EventMarkers
