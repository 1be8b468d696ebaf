#include "core/platform/SafeFile.h"

#include <QFile>
#include <QSaveFile>
#include <atomic>
#include <cstdio>

namespace SafeFile {

Outcome save(const QString& hostPath, const QByteArray& bytes, bool ownerOnly)
{
    QSaveFile file(hostPath);
    if (!file.open(QIODevice::WriteOnly))
        return Outcome::failure(
            QStringLiteral("cannot create %1: %2").arg(hostPath, file.errorString()));
    if (ownerOnly)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return Outcome::failure(QStringLiteral("cannot write %1: %2").arg(hostPath, why));
    }
    if (!file.commit())
        return Outcome::failure(
            QStringLiteral("cannot save %1: %2").arg(hostPath, file.errorString()));
    return Outcome::success();
}

Outcome readStart(const QString& hostPath, qint64 maxBytes, QByteArray* out)
{
    QFile file(hostPath);
    if (!file.open(QIODevice::ReadOnly))
        return Outcome::failure(
            QStringLiteral("cannot open %1: %2").arg(hostPath, file.errorString()));
    *out = file.read(maxBytes);
    if (file.error() != QFileDevice::NoError)
        return Outcome::failure(
            QStringLiteral("cannot read %1: %2").arg(hostPath, file.errorString()));
    return Outcome::success();
}

Outcome read(const QString& hostPath, qint64 maxBytes, QByteArray* out)
{
    if (Outcome started = readStart(hostPath, maxBytes + 1, out); !started)
        return started;
    if (out->size() > maxBytes)
        return Outcome::failure(
            QStringLiteral("%1 is larger than %2 bytes").arg(hostPath).arg(maxBytes));
    return Outcome::success();
}

} // namespace SafeFile

namespace SafeFile {

Outcome copy(const QString& fromHost, const QString& toHost, PublishGate* gate)
{
    QFile source(fromHost);
    if (!source.open(QIODevice::ReadOnly))
        return Outcome::failure(
            QStringLiteral("cannot open %1: %2").arg(fromHost, source.errorString()));
    const QByteArray bytes = source.read(kMaxCopyBytes + 1);
    if (bytes.size() > kMaxCopyBytes)
        return Outcome::failure(
            QStringLiteral("%1 is larger than %2 bytes").arg(fromHost).arg(kMaxCopyBytes));
    if (source.error() != QFileDevice::NoError)
        return Outcome::failure(
            QStringLiteral("cannot read %1: %2").arg(fromHost, source.errorString()));
    // Pictures are replaced by a rename but not flushed to disk one by one: a poll a second
    // would otherwise wait on the disk every time, and a lost picture is fetched again.
    static std::atomic<quint64> serial{0};
    const QString partial = QStringLiteral("%1.%2.part").arg(toHost).arg(++serial);
    QFile target(partial);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return Outcome::failure(
            QStringLiteral("cannot create %1: %2").arg(partial, target.errorString()));
    const bool written = target.write(bytes) == bytes.size() && target.flush();
    const QString why = target.errorString();
    target.close();
    std::unique_lock<std::mutex> gateLock;
    if (gate)
        gateLock = std::unique_lock(gate->mutex);
    if (written && gate && !gate->open) {
        QFile::remove(partial); // given up on: a late copy must not replace a newer file
        return Outcome::failure(QStringLiteral("copy to %1 abandoned").arg(toHost));
    }
    if (!written || std::rename(QFile::encodeName(partial).constData(),
                                QFile::encodeName(toHost).constData()) != 0) {
        QFile::remove(partial);
        return Outcome::failure(QStringLiteral("cannot write %1: %2").arg(toHost, why));
    }
    if (gate)
        gate->published = true;
    return Outcome::success();
}

} // namespace SafeFile
