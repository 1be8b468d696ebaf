#pragma once

#include "core/settings/MonitorState.h"

#include <QString>
#include <QStringList>

// A station that was killed (kill -9, a power cut) leaves the temporary files of the writes
// it was in the middle of: "<target>.<16 hex digits>.part" beside a settings file (holding
// the scrambled password), a download or an archived picture. Nothing else ever removes them
// and no archive cap counts them, so the station clears its own at start.
namespace Leftovers {

// True for a name the station's writer gives its temporary files.
bool isTemporaryName(const QString& name);

// The folders the station writes into: its own folder and the camera folders in it, and each
// camera's archive and abnormality folder (host paths, each once).
QStringList stationFolders(const MonitorState& state);

// Removes the station's temporary files (regular files only) from the folder, without
// following a link to it or in it; returns how many went.
int removeFrom(const QString& hostFolder);

// Clears every folder of stationFolders(); one line in the log per folder that had some.
void removeAll(const MonitorState& state);

} // namespace Leftovers
