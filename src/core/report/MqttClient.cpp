#include "core/report/MqttClient.h"

#include "core/platform/Logging.h"
#include "core/platform/SafeFile.h"
#include "core/report/MosquittoLibrary.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kKeepAliveSeconds = 20;
// With nothing to send the thread sleeps this long at most: often enough to keep the session
// alive (a ping is due after kKeepAliveSeconds of silence; the broker waits one and a half
// times that) and to notice a broker that stopped answering.
constexpr int kIdleMs = kKeepAliveSeconds * 1000 / 4;
constexpr int kMaxBackoffSeconds = 30;
// A broker that takes the connection but never answers it is given up after this long.
constexpr int kAnswerMs = 10000;
// Events handed to libmosquitto and not yet acknowledged; the rest wait in the bounded queue.
constexpr size_t kMaxInFlight = 100;
// How long the end of the station waits for "offline" to reach the broker.
constexpr int kGoodbyeMs = 2000;
constexpr int kEndWaitMs = 4000;
// Where the system keeps its certificate authorities.
const char* const kSystemCaPath = "/etc/ssl/certs";

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// Holds back the socket's partial segments while a round's messages are written, so that they
// leave as one segment: one wake-up of the broker rather than one per message.
class CorkedSocket
{
public:
    explicit CorkedSocket(int fd) : m_fd(fd) { set(1); }
    ~CorkedSocket() { set(0); }
    CorkedSocket(const CorkedSocket&) = delete;
    CorkedSocket& operator=(const CorkedSocket&) = delete;

private:
    // A socket that is not TCP refuses it, and is written as it is.
    void set(int on) { ::setsockopt(m_fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on); }
    const int m_fd;
};

} // namespace

class MqttLink
{
public:
    MqttLink(MqttConnection connection, size_t queueLimit)
        : m_connection(std::move(connection)), m_queueLimit(queueLimit),
          m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
    }
    ~MqttLink()
    {
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
    }

    const MqttConnection m_connection;
    const size_t m_queueLimit;

    std::mutex m_mutex; // guards the members down to m_finished
    struct Retained
    {
        QString topic;
        QByteArray payload;
        QString file;      // read when sent, then kept as the payload
        bool dirty = true; // still to be sent
    };
    std::vector<Retained> m_retained;
    struct Event
    {
        QString topic;
        QByteArray payload;
    };
    std::deque<Event> m_events;
    quint64 m_dropped = 0;
    bool m_stopping = false;
    // A round is under way: the thread sends what is routine when it ends. Set by the first
    // routine message, which wakes the thread to start it; a round that found nothing routine
    // ends it, so an idle station's thread sleeps.
    bool m_roundArmed = false;
    std::function<void(quint64)> m_onSession;
    bool m_finished = false;
    std::condition_variable m_finishedChanged;

    const int m_wakeFd;
    std::atomic<bool> m_wakePending{false};
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_attempts{0};

    void storeRetained(const QString& topic, const QByteArray& payload, const QString& file,
                       MqttClient::Urgency urgency)
    {
        bool wakeNow = urgency == MqttClient::Urgency::Now;
        {
            std::lock_guard lock(m_mutex);
            auto it = std::find_if(m_retained.begin(), m_retained.end(),
                                   [&](const Retained& r) { return r.topic == topic; });
            if (it == m_retained.end())
                m_retained.push_back({topic, payload, file, true});
            else {
                if (file.isEmpty())
                    it->payload = payload;
                it->file = file;
                it->dirty = true;
            }
            if (!wakeNow && !m_roundArmed)
                wakeNow = m_roundArmed = true;
        }
        if (wakeNow)
            wake();
    }

    void send(const QString& topic, const QByteArray& payload)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_events.size() >= m_queueLimit) {
                m_events.pop_front();
                ++m_dropped;
            }
            m_events.push_back({topic, payload});
        }
        wake();
    }

    // One wake-up stands for every message handed over until the thread takes them.
    void wake()
    {
        if (m_wakePending.exchange(true))
            return;
        const quint64 one = 1;
        if (::write(m_wakeFd, &one, sizeof one) < 0 && errno != EAGAIN)
            qCDebug(lcReport) << "network thread not woken:" << std::strerror(errno);
    }

    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_onSession = nullptr;
        }
        wake();
    }

    // True once the thread has ended, waiting up to the time given.
    bool waitFinished(int ms)
    {
        std::unique_lock lock(m_mutex);
        return m_finishedChanged.wait_for(lock, std::chrono::milliseconds(ms),
                                          [this] { return m_finished; });
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "vantix3-mqtt"); // as top and the journal show it
        // Opened here, off the window's thread; a library that cannot be loaded was logged.
        m_lib = MosquittoLibrary::get();
        mosquitto* mosq =
            m_lib ? m_lib->create(utf8(m_connection.clientId).constData(), true, this) : nullptr;
        if (mosq && configure(mosq))
            loop(mosq);
        if (mosq)
            m_lib->destroy(mosq);
        m_connected = false;
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_finishedChanged.notify_all();
    }

private:
    QString broker() const
    {
        return QStringLiteral("%1:%2").arg(m_connection.host).arg(m_connection.port);
    }

    QString describe(int code) const
    {
        if (code == MOSQ_ERR_ERRNO)
            return QString::fromLocal8Bit(std::strerror(errno));
        return QString::fromUtf8(m_lib->strerror(code));
    }

    // A TLS failure says what to check: libmosquitto's own text names no cause.
    QString describeFailure(int code) const
    {
        if (code != MOSQ_ERR_TLS)
            return describe(code);
        return QStringLiteral("TLS failed: the broker's certificate is not signed by %1 or does "
                              "not name %2, or the port does not speak TLS")
            .arg(m_connection.caFile.isEmpty() ? QString::fromLatin1(kSystemCaPath)
                                               : m_connection.caFile,
                 m_connection.host);
    }

    bool stopping()
    {
        std::lock_guard lock(m_mutex);
        return m_stopping;
    }

    bool configure(mosquitto* mosq)
    {
        m_lib->connect_callback_set(mosq, [](mosquitto*, void* link, int code) {
            static_cast<MqttLink*>(link)->connectAnswered(code);
        });
        m_lib->disconnect_callback_set(mosq, [](mosquitto*, void* link, int) {
            static_cast<MqttLink*>(link)->m_sessionUp = false;
            static_cast<MqttLink*>(link)->m_connected = false;
        });
        m_lib->publish_callback_set(mosq, [](mosquitto*, void* link, int mid) {
            static_cast<MqttLink*>(link)->published(mid);
        });
        const QByteArray will = utf8(m_connection.statusTopic);
        int rc = m_lib->will_set(mosq, will.constData(), int(MqttClient::kOffline.size()),
                                 MqttClient::kOffline.constData(), 1, true);
        if (rc == MOSQ_ERR_SUCCESS && !m_connection.user.isEmpty())
            rc = m_lib->username_pw_set(mosq, utf8(m_connection.user).constData(),
                                        utf8(m_connection.password).constData());
        if (rc != MOSQ_ERR_SUCCESS) {
            qCWarning(lcReport).noquote()
                << "broker" << broker() << "cannot be reported to:" << describe(rc);
            return false;
        }
        if (!m_connection.tls)
            return true;
        const QByteArray caFile = utf8(m_connection.caFile);
        rc = m_lib->tls_set(mosq, caFile.isEmpty() ? nullptr : caFile.constData(),
                            caFile.isEmpty() ? kSystemCaPath : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            qCWarning(lcReport).noquote()
                << "broker" << broker() << "is not reported to: TLS cannot be set up with"
                << (caFile.isEmpty() ? QString::fromLatin1(kSystemCaPath) : m_connection.caFile)
                << "(" << describe(rc) << ")";
            return false;
        }
        return true;
    }

    void loop(mosquitto* mosq)
    {
        bool socketOpen = false;
        bool connecting = false; // the TCP connection is under way
        bool first = true;
        QDeadlineTimer nextAttempt(0);
        QDeadlineTimer answerDeadline;
        while (!stopping()) {
            if (!socketOpen) {
                if (!nextAttempt.hasExpired()) {
                    waitForWake(static_cast<int>(nextAttempt.remainingTime()));
                    continue;
                }
                ++m_attempts;
                m_refused = false;
                const int rc = first
                                   ? m_lib->connect_async(mosq, utf8(m_connection.host).constData(),
                                                          m_connection.port, kKeepAliveSeconds)
                                   : m_lib->reconnect_async(mosq);
                first = false;
                if (rc != MOSQ_ERR_SUCCESS) {
                    noteFailure(QStringLiteral("cannot connect: ") + describeFailure(rc));
                    nextAttempt = retryLater();
                    continue;
                }
                socketOpen = connecting = true;
                answerDeadline = QDeadlineTimer(kAnswerMs);
            }
            const int rc = step(mosq, connecting, sleepMs(answerDeadline));
            const bool unanswered = !m_sessionUp && answerDeadline.hasExpired();
            if (rc == MOSQ_ERR_SUCCESS && m_lib->socket(mosq) >= 0 && !unanswered) {
                if (m_sessionUp)
                    flush(mosq);
                continue;
            }
            // The connection is gone or given up; a refusal was logged when it came.
            if (unanswered && rc == MOSQ_ERR_SUCCESS)
                noteFailure(QStringLiteral("no answer within %1 s").arg(kAnswerMs / 1000));
            else if (!m_refused)
                noteFailure((m_hadSession ? QStringLiteral("connection lost: ")
                                          : QStringLiteral("cannot connect: ")) +
                            describeFailure(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc));
            m_hadSession = false;
            m_sessionUp = false;
            m_connected = false;
            socketOpen = false;
            nextAttempt = retryLater();
        }
        sayGoodbye(mosq);
    }

    // How long the thread may sleep: until the round ends when one is under way, else until
    // the connection's answer is due or the keepalive wants a look. Without a session there is
    // no round: its start sends everything.
    int sleepMs(const QDeadlineTimer& answerDeadline)
    {
        bool armed = false;
        {
            std::lock_guard lock(m_mutex);
            armed = m_roundArmed;
        }
        if (!armed || !m_sessionUp)
            m_roundEnd.setRemainingTime(-1);
        else if (m_roundEnd.isForever())
            m_roundEnd.setRemainingTime(MqttClient::kRoutineMs);
        qint64 ms = kIdleMs;
        if (!m_roundEnd.isForever())
            ms = std::min(ms, m_roundEnd.remainingTime());
        if (!m_sessionUp)
            ms = std::min(ms, answerDeadline.remainingTime());
        return static_cast<int>(std::max<qint64>(ms, 0));
    }

    // One pass of the network: waits for the socket or a wake-up (at most timeoutMs), then
    // reads, writes and keeps the connection alive.
    int step(mosquitto* mosq, bool& connecting, int timeoutMs)
    {
        const int fd = m_lib->socket(mosq);
        if (fd < 0)
            return MOSQ_ERR_NO_CONN;
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        // A connection under way shows its end as the socket becoming writable.
        if (connecting || m_lib->want_write(mosq))
            fds[0].events |= POLLOUT;
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            return MOSQ_ERR_ERRNO;
        if (fds[1].revents & POLLIN) {
            quint64 count = 0;
            if (::read(m_wakeFd, &count, sizeof count) < 0 && errno != EAGAIN)
                return MOSQ_ERR_ERRNO;
            m_wakePending = false; // what is handed over from now on wakes the thread again
        }
        int rc = MOSQ_ERR_SUCCESS;
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP))
            rc = m_lib->loop_read(mosq, 1);
        if (rc == MOSQ_ERR_SUCCESS && m_lib->socket(mosq) >= 0 &&
            ((fds[0].revents & POLLOUT) || m_lib->want_write(mosq))) {
            connecting = false;
            rc = m_lib->loop_write(mosq, 1);
        }
        if (rc == MOSQ_ERR_SUCCESS && m_lib->socket(mosq) >= 0)
            rc = m_lib->loop_misc(mosq);
        return rc;
    }

    void waitForWake(int ms)
    {
        pollfd wake = {m_wakeFd, POLLIN, 0};
        if (::poll(&wake, 1, std::max(ms, 0)) > 0) {
            quint64 count = 0;
            if (::read(m_wakeFd, &count, sizeof count) < 0 && errno != EAGAIN)
                qCDebug(lcReport) << "wake-up not read:" << std::strerror(errno);
            m_wakePending = false;
        }
    }

    QDeadlineTimer retryLater()
    {
        const int seconds = m_backoffSeconds;
        m_backoffSeconds = std::min(m_backoffSeconds * 2, kMaxBackoffSeconds);
        qCDebug(lcReport).noquote() << "broker" << broker() << ": next try in" << seconds << "s";
        return QDeadlineTimer(seconds * 1000);
    }

    // One line per kind of failure: a broker that stays away or keeps refusing is not a line
    // a second.
    void noteFailure(const QString& reason)
    {
        if (reason == m_lastFailure)
            return;
        m_lastFailure = reason;
        qCWarning(lcReport).noquote()
            << "broker" << broker() << ":" << reason
            << QStringLiteral("(monitoring goes on; retrying up to every %1 s)")
                   .arg(kMaxBackoffSeconds);
    }

    void connectAnswered(int code)
    {
        if (code != 0) {
            m_refused = true;
            noteFailure(QStringLiteral("refused the connection: ") +
                        QString::fromUtf8(m_lib->connack_string(code)));
            return;
        }
        m_sessionUp = m_hadSession = true;
        m_connected = true;
        m_statusSent.clear();
        m_backoffSeconds = 1;
        m_inFlight.clear(); // libmosquitto sends again what it still holds
        qCInfo(lcReport).noquote()
            << "broker" << broker() << ": connected as" << m_connection.clientId;
        m_lastFailure.clear();
        std::lock_guard lock(m_mutex);
        for (Retained& retained : m_retained)
            retained.dirty = true;
        // Told under the lock, which the client's end takes to stop the telling.
        if (m_onSession)
            m_onSession(m_dropped);
        m_dropped = 0;
    }

    void published(int mid)
    {
        m_inFlight.erase(std::remove(m_inFlight.begin(), m_inFlight.end(), mid), m_inFlight.end());
        if (mid == m_goodbyeMid)
            m_goodbyeDone = true;
    }

    // The status first, then what changed, then the events the broker can take now, written
    // as one segment.
    void flush(mosquitto* mosq)
    {
        m_flushRetained.clear();
        m_flushEvents.clear();
        const bool roundOver = !m_roundEnd.isForever() && m_roundEnd.hasExpired();
        {
            std::lock_guard lock(m_mutex);
            for (Retained& entry : m_retained)
                if (entry.dirty) {
                    m_flushRetained.push_back(entry);
                    entry.dirty = false;
                }
            while (!m_events.empty() && m_inFlight.size() + m_flushEvents.size() < kMaxInFlight) {
                m_flushEvents.push_back(std::move(m_events.front()));
                m_events.pop_front();
            }
            // A round that found nothing ends the rounds until the next routine message.
            if (roundOver && m_flushRetained.empty())
                m_roundArmed = false;
        }
        if (roundOver)
            m_roundEnd.setRemainingTime(m_roundArmed ? MqttClient::kRoutineMs : -1);
        const bool statusDue = m_statusSent != MqttClient::kOnline;
        if (m_flushRetained.size() + m_flushEvents.size() + statusDue == 0)
            return;
        CorkedSocket corked(m_lib->socket(mosq));
        publishStatus(mosq, MqttClient::kOnline);
        for (Retained& entry : m_flushRetained)
            if (!entry.file.isEmpty() ? readFile(entry) : true)
                publish(mosq, entry.topic, entry.payload, 0, true);
        for (const Event& event : m_flushEvents) {
            int mid = 0;
            const QByteArray topic = utf8(event.topic);
            const int rc = m_lib->publish(mosq, &mid, topic.constData(),
                                          static_cast<int>(event.payload.size()),
                                          event.payload.constData(), 1, false);
            if (rc == MOSQ_ERR_SUCCESS)
                m_inFlight.push_back(mid);
            else
                qCDebug(lcReport).noquote() << event.topic << "not sent:" << describe(rc);
        }
    }

    void publishStatus(mosquitto* mosq, const QByteArray& status)
    {
        if (status == m_statusSent)
            return;
        int mid = 0;
        const QByteArray topic = utf8(m_connection.statusTopic);
        if (m_lib->publish(mosq, &mid, topic.constData(), static_cast<int>(status.size()),
                           status.constData(), 1, true) == MOSQ_ERR_SUCCESS) {
            m_statusSent = status;
            if (status != MqttClient::kOnline)
                m_goodbyeMid = mid;
        }
    }

    void publish(mosquitto* mosq, const QString& topic, const QByteArray& payload, int qos,
                 bool retain)
    {
        const QByteArray name = utf8(topic);
        const int rc =
            m_lib->publish(mosq, nullptr, name.constData(), static_cast<int>(payload.size()),
                           payload.constData(), qos, retain);
        if (rc != MOSQ_ERR_SUCCESS)
            qCDebug(lcReport).noquote() << topic << "not sent:" << describe(rc);
    }

    // A picture is read here, off the user-interface thread; a link or anything but a regular
    // file of bounded size is refused. True when the entry has bytes to send.
    bool readFile(Retained& entry)
    {
        QByteArray bytes;
        const Outcome read = QFileInfo(entry.file).isSymLink()
                                 ? Outcome::failure(entry.file + QStringLiteral(" is a link"))
                                 : SafeFile::read(entry.file, MqttClient::kMaxPictureBytes, &bytes);
        if (!read) {
            qCDebug(lcReport).noquote() << entry.topic << "not sent:" << read.error;
            return false;
        }
        entry.payload = bytes;
        std::lock_guard lock(m_mutex);
        for (Retained& stored : m_retained)
            if (stored.topic == entry.topic && stored.file == entry.file) {
                stored.payload = bytes;
                stored.file.clear();
            }
        return true;
    }

    // "offline" before a clean disconnection, which sends no last will.
    void sayGoodbye(mosquitto* mosq)
    {
        if (!m_sessionUp)
            return;
        publishStatus(mosq, MqttClient::kOffline);
        QDeadlineTimer deadline(kGoodbyeMs);
        bool connecting = false;
        while (!m_goodbyeDone && !deadline.hasExpired() && m_lib->socket(mosq) >= 0 &&
               step(mosq, connecting, static_cast<int>(deadline.remainingTime())) ==
                   MOSQ_ERR_SUCCESS) {
        }
        m_lib->disconnect(mosq);
        while (m_lib->socket(mosq) >= 0 && m_lib->want_write(mosq) && !deadline.hasExpired() &&
               m_lib->loop_write(mosq, 1) == MOSQ_ERR_SUCCESS) {
        }
    }

    // Network thread only.
    const MosquittoLibrary* m_lib = nullptr;
    bool m_sessionUp = false;
    bool m_hadSession = false; // this connection had a session, which may be over
    bool m_refused = false;    // this attempt's failure is logged already
    int m_backoffSeconds = 1;
    QString m_lastFailure;
    QByteArray m_statusSent;
    std::vector<int> m_inFlight;
    int m_goodbyeMid = -1;
    bool m_goodbyeDone = false;
    QDeadlineTimer m_roundEnd{QDeadlineTimer::Forever}; // when the round under way ends
    // What one flush sends, kept between flushes so that their storage is reused.
    std::vector<Retained> m_flushRetained;
    std::vector<Event> m_flushEvents;
};

MqttClient::MqttClient(MqttConnection connection, size_t queueLimit)
    : m_link(std::make_shared<MqttLink>(std::move(connection), std::max<size_t>(queueLimit, 1)))
{
    m_link->m_onSession = [this](quint64 dropped) {
        QMetaObject::invokeMethod(
            this, [this, dropped] { emit sessionStarted(dropped); }, Qt::QueuedConnection);
    };
    std::thread([link = m_link] { link->run(); }).detach();
}

MqttClient::~MqttClient()
{
    m_link->stop();
    // Only a name lookup of the broker can keep the thread longer; it then ends on its own,
    // holding its share of the link.
    if (!m_link->waitFinished(kEndWaitMs))
        qCWarning(lcReport).noquote() << "broker" << m_link->m_connection.host
                                      << ": the station ends without waiting for the network";
}

void MqttClient::retain(const QString& topic, const QByteArray& payload, Urgency urgency)
{
    m_link->storeRetained(topic, payload, {}, urgency);
}

void MqttClient::retainFile(const QString& topic, const QString& hostPath)
{
    m_link->storeRetained(topic, {}, hostPath, Urgency::WithinRound);
}

void MqttClient::send(const QString& topic, const QByteArray& payload)
{
    m_link->send(topic, payload);
}

bool MqttClient::connected() const
{
    return m_link->m_connected;
}

int MqttClient::attempts() const
{
    return m_link->m_attempts;
}
