#pragma once

#include "core/common/Outcome.h"

#include <QByteArray>
#include <QString>
#include <atomic>

namespace SafeFile {

// Writes the whole file or nothing: the bytes go to a temporary file in the same folder, are
// flushed to disk and renamed over the old file, so a crash or a full disk never leaves a
// half-written file. With ownerOnly the file is readable and writable by its owner alone.
Outcome save(const QString& hostPath, const QByteArray& bytes, bool ownerOnly);

// Reads at most maxBytes of a file; a longer file is an error, so that a hostile or broken
// file cannot make the station read without end.
Outcome read(const QString& hostPath, qint64 maxBytes, QByteArray* out);

} // namespace SafeFile

namespace SafeFile {

// The largest file the station copies (a camera picture is far smaller); a larger source is
// refused so that a broken share cannot stall a poll for long.
inline constexpr qint64 kMaxCopyBytes = 64 * 1024 * 1024;

// Copies a file over another (host paths), replacing the target whole at the end, so a reader
// of the target never sees half a picture. Each copy writes its own temporary file; when
// abandoned is set before the end, the target is left as it is.
Outcome copy(const QString& fromHost, const QString& toHost,
             const std::atomic<bool>* abandoned = nullptr);

} // namespace SafeFile
