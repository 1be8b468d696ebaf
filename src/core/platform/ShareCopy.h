#pragma once

#include "core/common/Outcome.h"
#include "core/platform/SafeFile.h"

#include <QString>
#include <functional>

class QObject;

// Copies of the pictures and point files a poll moves: from a camera's network share, which
// may stop answering, and between the station's own files.
namespace ShareCopy {

// How long a copy from a camera's share may take before the poll gives up on it.
inline constexpr int kShareTimeoutMs = 10000;

// Copies a file from a camera's share (station paths) on a worker thread without waiting:
// returns at once, and done runs once on context's thread with the outcome, when the copy has
// returned or kShareTimeoutMs (scaled for tests) has passed. Nothing runs if context is gone by
// then. A share that stops answering holds only that thread, never the station. While such a
// copy has not returned, further copies from the same source fail at once, so stuck threads do
// not pile up one per poll. A picture that is empty or not a JPEG fails and leaves the target
// as it was; so does a source larger than maxBytes, which is not read further.
void startCopyFromCamera(const QString& from, const QString& to, SafeFile::Content content,
                         QObject* context, std::function<void(const Outcome&)> done,
                         qint64 maxBytes = SafeFile::kMaxCopyBytes);

// The same for a read: the file's bytes (a picture only when it is one) come with the outcome,
// read once, so that every file a poll writes from them holds the same picture.
void startReadFromCamera(const QString& from, SafeFile::Content content, QObject* context,
                         std::function<void(const Outcome&, const QByteArray&)> done);

// Copies one of the station's own files over another (station paths, such as
// "c:\zel\vantix3\temp.jpg" to a picture in the archive), replacing the target whole.
Outcome copyWithinStation(const QString& from, const QString& to,
                          SafeFile::Content content = SafeFile::Content::AnyFile);

// Deletes one of the station's own files (a temporary download), saying why it could not.
Outcome removeWithinStation(const QString& path);

} // namespace ShareCopy
