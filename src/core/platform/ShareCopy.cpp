#include "core/platform/ShareCopy.h"

#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"
#include "core/platform/Timeouts.h"

#include <QFile>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ShareCopy {

Outcome copyWithinStation(const QString& from, const QString& to, SafeFile::Content content)
{
    return SafeFile::copy(Paths::toHost(from), Paths::toHost(to), nullptr, content);
}

Outcome removeWithinStation(const QString& path)
{
    QFile file(Paths::toHost(path));
    return file.remove() ? Outcome::success()
                         : Outcome::failure(QStringLiteral("cannot delete %1: %2")
                                                .arg(file.fileName(), file.errorString()));
}

namespace {

// Sources whose copy is still blocked on its worker thread (user-interface thread only).
QSet<QString>& stuckSources()
{
    static QSet<QString> sources;
    return sources;
}

struct CopyJob : std::enable_shared_from_this<CopyJob>
{
    QString source;
    QString target; // empty: the source is read into bytes
    SafeFile::Content content = SafeFile::Content::AnyFile;
    qint64 maxBytes = SafeFile::kMaxCopyBytes;
    SafeFile::PublishGate gate; // its mutex also guards the fields below
    Outcome result;
    QByteArray bytes; // what a read brought
    bool finished = false;
    // Runs on the user-interface thread once the copy has returned.
    std::function<void()> finishedInWindow;
    QObject* receiver = nullptr; // hears of the end on the user-interface thread
};

// Hears of the copies' ends on the user-interface thread. Made there before the first copy and
// never destroyed: a copy that returns while the program ends still reports to a living object,
// and its thread never asks for the application object, which may be going at that moment.
QObject& reportReceiver()
{
    static auto* receiver = new QObject;
    return *receiver;
}

// Threads that run the copies, kept between polls: a poll hands its copy to an idle thread
// and only starts a new one when every thread is held by a share that stopped answering.
class CopyWorkers
{
public:
    void run(std::shared_ptr<CopyJob> job)
    {
        job->receiver = &reportReceiver();
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(job));
        if (m_idle >= int(m_queue.size()))
            m_jobWaiting.notify_one();
        else
            std::thread([this] { work(); }).detach();
    }

private:
    // Idle threads kept beyond this end, once the shares that held them answer again.
    static constexpr int kMaxIdle = 2;

    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            while (m_queue.empty()) {
                if (m_idle == kMaxIdle)
                    return;
                ++m_idle;
                m_jobWaiting.wait(lock);
                --m_idle;
            }
            const std::shared_ptr<CopyJob> job = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            Outcome result = job->target.isEmpty()
                                 ? SafeFile::readSource(job->source, SafeFile::Wait::WhileHeld,
                                                        job->content, &job->bytes, job->maxBytes)
                                 : SafeFile::copy(job->source, job->target, &job->gate,
                                                  job->content, job->maxBytes);
            lock.lock();
            ++m_idle; // free again before the window hears of it, so its next copy comes here
            lock.unlock();
            finish(*job, std::move(result));
            lock.lock();
            --m_idle;
        }
    }

    static void finish(CopyJob& job, Outcome result)
    {
        std::lock_guard lock(job.gate.mutex);
        job.result = std::move(result);
        job.finished = true;
        // The window hears of it as an event.
        QMetaObject::invokeMethod(
            job.receiver,
            [job = job.shared_from_this()] {
                stuckSources().remove(job->source);
                job->finishedInWindow();
            },
            Qt::QueuedConnection);
    }

    std::mutex m_mutex;
    std::condition_variable m_jobWaiting;
    std::deque<std::shared_ptr<CopyJob>> m_queue; // under m_mutex
    int m_idle = 0;                               // under m_mutex: threads waiting for a job
};

CopyWorkers& copyWorkers()
{
    static auto* workers = new CopyWorkers; // never destroyed: idle threads wait on it at exit
    return *workers;
}

} // namespace

namespace {

Outcome sourceStuck(const QString& source)
{
    return Outcome::failure(
        QStringLiteral("an earlier copy from %1 has not returned yet").arg(source));
}

Outcome sourceSilent(const QString& source)
{
    return Outcome::failure(QStringLiteral("%1 did not answer within %2 s")
                                .arg(source)
                                .arg(Timeouts::scaled(kShareTimeoutMs) / 1000.0));
}

// The outcome of a copy whose time is up: from here the copy cannot replace the target any
// more, unless it has just done so and is only reporting back. Called under the job's lock.
Outcome giveUp(CopyJob& job)
{
    job.gate.open = false;
    if (job.gate.published)
        return Outcome::success();
    stuckSources().insert(job.source);
    return sourceSilent(job.source);
}

} // namespace

namespace {

// A copy (to a target) or a read (no target) on a worker thread, reported once to context.
void startJob(const QString& from, const QString& to, SafeFile::Content content, QObject* context,
              std::function<void(const Outcome&, const QByteArray&)> done,
              qint64 maxBytes = SafeFile::kMaxCopyBytes)
{
    const QPointer<QObject> receiver(context);
    auto reported = std::make_shared<bool>(false);
    auto report = [receiver, reported, done = std::move(done)](const Outcome& outcome,
                                                               const QByteArray& bytes = {}) {
        if (*reported || !receiver)
            return;
        *reported = true;
        done(outcome, bytes);
    };
    const QString source = Paths::toHost(from);
    if (stuckSources().contains(source)) {
        QTimer::singleShot(0, context, [report, source] { report(sourceStuck(source)); });
        return;
    }
    auto job = std::make_shared<CopyJob>();
    job->source = source;
    job->target = to.isEmpty() ? QString() : Paths::toHost(to);
    job->content = content;
    job->maxBytes = maxBytes;
    auto* watchdog = new QTimer(context);
    watchdog->setSingleShot(true);
    const QPointer<QTimer> timer(watchdog);
    job->finishedInWindow = [job = job.get(), report, timer] {
        if (timer)
            timer->deleteLater();
        Outcome result;
        QByteArray bytes;
        {
            std::lock_guard lock(job->gate.mutex);
            result = job->result;
            bytes = std::move(job->bytes);
        }
        report(result, bytes);
    };
    QObject::connect(watchdog, &QTimer::timeout, context, [job, report, watchdog] {
        watchdog->deleteLater();
        Outcome result;
        {
            std::lock_guard lock(job->gate.mutex);
            if (job->finished)
                return; // its own event is on the way
            result = giveUp(*job);
        }
        report(result);
    });
    watchdog->start(Timeouts::scaled(kShareTimeoutMs));
    copyWorkers().run(job);
}

} // namespace

void startCopyFromCamera(const QString& from, const QString& to, SafeFile::Content content,
                         QObject* context, std::function<void(const Outcome&)> done,
                         qint64 maxBytes)
{
    startJob(
        from, to, content, context,
        [done = std::move(done)](const Outcome& outcome, const QByteArray&) { done(outcome); },
        maxBytes);
}

void startReadFromCamera(const QString& from, SafeFile::Content content, QObject* context,
                         std::function<void(const Outcome&, const QByteArray&)> done)
{
    startJob(from, QString(), content, context, std::move(done));
}

} // namespace ShareCopy
