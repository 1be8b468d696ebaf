#pragma once

#include <QString>

// The station names its files with Windows paths (a fixed folder "c:\zel\vantix3", settings
// values such as "c:\zel\vantex3\cam1" or "\\cam1\live3\live1.jpg"). Every file access goes
// through this mapping onto the host, below one station root R:
//   X:\a\b          -> R/x/a/b   (drive letter in lower case)
//   \\host\share\a  -> R/unc/host/share/a   (network shares are mounted there)
//   /abs/posix      -> unchanged
//   relative        -> inside the station folder (the mapping of c:\zel\vantix3)
namespace Paths {

// The station root; defaults to $HOME/vantix3 until set from the command line.
void setRoot(const QString& root);
QString root();
QString defaultRoot();

// The station's own folder, "c:\zel\vantix3" on the host.
inline constexpr const char* kStationFolder = "c:\\zel\\vantix3";
QString stationFolder();

// Host path of a station path (drive, UNC, POSIX or relative).
QString toHost(const QString& stationPath);

// A network share (\\host\share\...): mounted below the root, never a folder of this station.
bool isShare(const QString& stationPath);

// Joins two parts with "\" the way the station builds its paths.
QString join(const QString& folder, const QString& name);

} // namespace Paths
