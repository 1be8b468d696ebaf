/*
 * Writes, reads and copies files, and turns each failure into an Outcome whose message names the
 * path and the cause. Saves go through QSaveFile, so the target changes only when commit succeeds.
 * Reads and copies refuse files over a size cap. copy hands its bytes to save, so a copy is
 * written the same way.
 */
#include "platform/SafeFile.h"

#include <QFile>
#include <QSaveFile>

namespace SafeFile {

Outcome save(const QString& hostPath, const QByteArray& bytes, bool ownerOnly)
{
    QSaveFile file(hostPath);
    if (!file.open(QIODevice::WriteOnly))
        return Outcome::failure(
            QStringLiteral("cannot create %1: %2").arg(hostPath, file.errorString()));
    // Owner-only read and write is asked for before any byte is written.
    if (ownerOnly)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        // Cancelling drops the unfinished write, so whatever file was already at hostPath is left
        // as it was.
        file.cancelWriting();
        return Outcome::failure(QStringLiteral("cannot write %1: %2").arg(hostPath, why));
    }
    if (!file.commit())
        return Outcome::failure(
            QStringLiteral("cannot save %1: %2").arg(hostPath, file.errorString()));
    return Outcome::success();
}

Outcome read(const QString& hostPath, qint64 maxBytes, QByteArray* out)
{
    QFile file(hostPath);
    if (!file.open(QIODevice::ReadOnly))
        return Outcome::failure(
            QStringLiteral("cannot open %1: %2").arg(hostPath, file.errorString()));
    *out = file.read(maxBytes + 1);
    // One byte more than the cap is read so that a file that is too big can be told from one of
    // exactly maxBytes. With maxBytes 100, a 101-byte result fails and a 100-byte one passes. Even
    // on failure, out holds what was read.
    if (out->size() > maxBytes)
        return Outcome::failure(
            QStringLiteral("%1 is larger than %2 bytes").arg(hostPath).arg(maxBytes));
    if (file.error() != QFileDevice::NoError)
        return Outcome::failure(
            QStringLiteral("cannot read %1: %2").arg(hostPath, file.errorString()));
    return Outcome::success();
}

} // namespace SafeFile

namespace SafeFile {

Outcome copy(const QString& fromHost, const QString& toHost)
{
    QFile source(fromHost);
    if (!source.open(QIODevice::ReadOnly))
        return Outcome::failure(
            QStringLiteral("cannot open %1: %2").arg(fromHost, source.errorString()));
    // The size is checked first so that a large file is refused without reading it.
    if (source.size() > kMaxCopyBytes)
        return Outcome::failure(
            QStringLiteral("%1 is larger than %2 bytes").arg(fromHost).arg(kMaxCopyBytes));
    QByteArray bytes = source.read(kMaxCopyBytes + 1);
    // The size can change between the check and the read, so the read is capped one byte over the
    // limit and checked again, together with any read error.
    if (bytes.size() > kMaxCopyBytes || source.error() != QFileDevice::NoError)
        return Outcome::failure(QStringLiteral("cannot read %1").arg(fromHost));
    // The copy is saved without the owner-only permissions.
    return save(toHost, bytes, false);
}

} // namespace SafeFile
