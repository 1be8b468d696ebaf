#pragma once

#include "core/common/Outcome.h"
#include "core/platform/SafeFile.h"

#include <QDateTime>
#include <QString>
#include <optional>

// The archive operations both monitoring cycles share: every fetched picture is kept in the
// camera's archive folder as cam<N><yymmdd><hhmmss>.jpg, and the folder's total size is held
// to a cap by deleting the first file of its name-ordered listing, one file per poll.
namespace Module1 {

inline constexpr const char* kMarkerName = "IjyouFile.txt";

// Where a LAN site places its marker: the camera's archive folder.
QString markerPath(const QString& archiveFolder);
// An Internet site's marker shows in its folder listing: anywhere, letter case included.
bool listingHasMarker(const QString& listing);
// The FTP command that removes the marker.
QString deleteMarkerCommand();

struct PreparedArchive
{
    QString name;    // station path of the archive file for this poll
    int deleted = 0; // 1 when a file was deleted to respect the cap
    QString error;   // folder missing or unreadable, deletion failed
    bool ok() const { return error.isEmpty(); }

    SafeFile::HeldFolder folder; // the archive folder, opened for this poll
    QByteArray fileName;         // the archive file's name in it
};

// Names the archive file in folder for the camera and, when the files matching "cam*.jpg"
// (any letter case) add up to at least capMb x 1,000,000 bytes, deletes the first of them in
// case-insensitive name order. The sum is 64-bit, so folders above 2 GB work. Without a cap
// (a size that is no number) the folder is listed and nothing is ever deleted.
PreparedArchive Prepare_Archive_File(const QString& folder, int camera, std::optional<qint32> capMb,
                                     const QDateTime& now = QDateTime::currentDateTime());

// Writes the poll's picture as its archive file, in the folder the poll's archive was prepared
// in: put in place whole, never through a link, and not flushed one by one (a lost picture is
// fetched again).
Outcome writeArchivePicture(const PreparedArchive& prepared, const QByteArray& picture);

// The archive name alone.
QString archiveFileName(const QString& folder, int camera, const QDateTime& now);

// The cap in MByte from a camera's size text, read as the settings window reads numbers
// (blanks, full-width digits, a fraction rounds to even); empty, that is no cap, when the
// text is not a number in the 32-bit range.
std::optional<qint32> archiveCapMb(const QString& sizeText);

// True when the file (a station path) is a regular file that can be opened for reading. A
// named pipe or a device placed at the name counts as no file: testing it never waits.
bool File_Exists(const QString& stationPath);

} // namespace Module1
