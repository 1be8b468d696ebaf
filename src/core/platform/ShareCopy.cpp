#include "core/platform/ShareCopy.h"

#include "core/platform/EventWait.h"
#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"
#include "core/platform/Timeouts.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace ShareCopy {

Outcome copyWithinStation(const QString& from, const QString& to)
{
    return SafeFile::copy(Paths::toHost(from), Paths::toHost(to));
}

namespace {

// Sources whose copy is still blocked on its worker thread (user-interface thread only).
QSet<QString>& stuckSources()
{
    static QSet<QString> sources;
    return sources;
}

struct CopyJob
{
    Outcome result;
    std::mutex mutex;
    std::condition_variable finishedChanged;
    bool finished = false; // under mutex
    bool wake = false;     // set on the user-interface thread: finished or timed out
    std::atomic<bool> abandoned{false};

    bool waitFinished(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        return finishedChanged.wait_for(lock, limit, [this] { return finished; });
    }
};

// A share that answers delivers a picture well within this; only a slower copy lets the
// window's events run meanwhile, so a normal poll stays one uninterrupted step.
constexpr std::chrono::milliseconds kQuietWait{100};

} // namespace

Outcome copyFromCamera(const QString& from, const QString& to)
{
    const QString source = Paths::toHost(from);
    if (stuckSources().contains(source))
        return Outcome::failure(
            QStringLiteral("an earlier copy from %1 has not returned yet").arg(source));
    auto job = std::make_shared<CopyJob>();
    std::thread([job, source, target = Paths::toHost(to)] {
        Outcome result = SafeFile::copy(source, target, &job->abandoned);
        {
            std::lock_guard lock(job->mutex);
            job->result = std::move(result);
            job->finished = true;
        }
        job->finishedChanged.notify_all();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [job, source] {
                job->wake = true;
                stuckSources().remove(source);
            },
            Qt::QueuedConnection);
    }).detach();
    if (job->waitFinished(kQuietWait))
        return job->result;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [job] { job->wake = true; });
    watchdog.start(Timeouts::scaled(kShareTimeoutMs));
    EventWait::pumpTimersUntil(job->wake);
    job->abandoned = true;
    if (job->waitFinished(std::chrono::milliseconds(0)))
        return job->result;
    stuckSources().insert(source);
    return Outcome::failure(QStringLiteral("%1 did not answer within %2 s")
                                .arg(source)
                                .arg(Timeouts::scaled(kShareTimeoutMs) / 1000.0));
}

} // namespace ShareCopy
