#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The shooting-information file point.txt a site publishes beside its picture: four fields
// in the station's record syntax (label, shooting place, label, shooting time); anything
// after the fourth is ignored.
struct ShootingInfo
{
    QString place;
    QString time;
};

namespace PointFile {

// A real point.txt is a few dozen bytes; of a larger file only the start is read.
inline constexpr qint64 kMaxBytes = 64 * 1024;

// Reads the file (a station path): its first kMaxBytes at most, each byte that is not CP932
// read as the replacement character U+FFFD. A file that cannot be opened or ends before the
// fourth field gives an empty optional and the reason.
std::optional<ShootingInfo> read(const QString& stationPath, QString* error);
// The same for the file's bytes (of which the first kMaxBytes count); name is the file's name
// for the error.
std::optional<ShootingInfo> parse(const QByteArray& bytes, const QString& name, QString* error);

// The local copy of camera N's shooting information, c:\zel\vantix3\cam<N>\point.txt.
QString localPath(int camera);

} // namespace PointFile
