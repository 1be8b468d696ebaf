#pragma once

#include "core/common/Outcome.h"

#include <QByteArray>
#include <QString>
#include <mutex>

namespace SafeFile {

// Writes the whole file or nothing: the bytes go to a temporary file in the same folder, are
// flushed to disk and renamed over the old file, so a crash or a full disk never leaves a
// half-written file. With ownerOnly the file is readable and writable by its owner alone.
Outcome save(const QString& hostPath, const QByteArray& bytes, bool ownerOnly);

// Reads at most maxBytes of a file; a longer file is an error, so that a hostile or broken
// file cannot make the station read without end.
Outcome read(const QString& hostPath, qint64 maxBytes, QByteArray* out);

// Reads the first maxBytes of a file at most; the rest of a longer file is left unread.
Outcome readStart(const QString& hostPath, qint64 maxBytes, QByteArray* out);

} // namespace SafeFile

namespace SafeFile {

// The largest file the station copies (a camera picture is far smaller); a larger source is
// refused so that a broken share cannot stall a poll for long.
inline constexpr qint64 kMaxCopyBytes = 64 * 1024 * 1024;

// Lets another thread call a copy off. The copy replaces its target only while holding the
// lock and finding the gate open, and records under the same lock that it did: whoever closes
// the gate under the lock knows for certain whether the target was replaced, and that it will
// not be afterwards.
struct PublishGate
{
    std::mutex mutex;
    bool open = true;       // under mutex
    bool published = false; // under mutex: the target was replaced
};

// Copies a file over another (host paths), replacing the target whole at the end, so a reader
// of the target never sees half a picture. Each copy writes its own temporary file; when a
// gate is given and has been closed before the end, the target is left as it is.
Outcome copy(const QString& fromHost, const QString& toHost, PublishGate* gate = nullptr);

} // namespace SafeFile
