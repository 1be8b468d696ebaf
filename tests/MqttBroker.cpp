/*
 * Runs a Mosquitto broker as a child process for one test, and a libmosquitto subscriber that
 * records what it receives. start writes a configuration into the fixture's temporary folder, with
 * a password file and, for TLS, an authority and server certificate made by openssl. launch then
 * runs the broker and polls its ports until they take connections. restart reuses the same
 * configuration and ports. The subscriber's callbacks run on libmosquitto's own thread and append
 * under a mutex, and the readers copy the list out under the same mutex.
 */
#include "MqttBroker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loopback port nobody listens on at the moment.
int freePort()
{
    // Binding to port 0 lets the system choose an unused port, which getsockname reads back. The
    // socket is closed so the broker can bind that port. The result is 0 if bind or getsockname
    // fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A plain TCP connect on loopback; success means a listener is up. launch uses this as its
// readiness test.
bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Runs a helper in folder and waits up to 60 seconds. On a timeout or a nonzero exit code, the
// merged output is logged and false is returned.
bool run(const QString& program, const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAll().constData());
        return false;
    }
    return true;
}

// A new key and a certificate, signed by the authority named or by itself.
bool makeCertificate(const QString& folder, const QString& name, const QString& subject,
                     const QString& authority)
{
    const QStringList key{QStringLiteral("-newkey"),
                          QStringLiteral("ec"),
                          QStringLiteral("-pkeyopt"),
                          QStringLiteral("ec_paramgen_curve:prime256v1"),
                          QStringLiteral("-nodes"),
                          QStringLiteral("-keyout"),
                          name + ".key",
                          QStringLiteral("-subj"),
                          subject};
    // With no authority, req -x509 makes a self-signed certificate valid for two days.
    if (authority.isEmpty())
        return run(QStringLiteral("openssl"),
                   QStringList{QStringLiteral("req"), QStringLiteral("-x509"),
                               QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-out"),
                               name + ".crt"} +
                       key,
                   folder);
    QFile extensions(folder + QStringLiteral("/san.cnf"));
    extensions.open(QIODevice::WriteOnly);
    extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    extensions.close();
    // A signing request is made first and then signed with the authority's key. -CAcreateserial
    // creates the serial file on the first signing.
    return run(QStringLiteral("openssl"),
               QStringList{QStringLiteral("req"), QStringLiteral("-out"), name + ".csr"} + key,
               folder) &&
           run(QStringLiteral("openssl"),
               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                name + ".csr", QStringLiteral("-CA"), authority + ".crt", QStringLiteral("-CAkey"),
                authority + ".key", QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("san.cnf"),
                QStringLiteral("-out"), name + ".crt"},
               folder);
}

} // namespace

bool MqttBroker::start(const Setup& setup)
{
    m_port = freePort();
    // With persistence off, a restart starts with no retained messages. The log goes to the
    // temporary folder, where log() reads it. The user line names the account running the tests.
    QString config = QStringLiteral("per_listener_settings false\npersistence false\n"
                                    "log_dest file %1/broker.log\nlog_type all\n"
                                    "user %2\n")
                         .arg(m_dir.path(), QString::fromLocal8Bit(getpwuid(getuid())->pw_name));
    if (setup.user.isEmpty())
        config += QStringLiteral("allow_anonymous true\n");
    else {
        // -c creates the password file and -b takes the one login from the command line.
        if (!run(QStringLiteral("mosquitto_passwd"),
                 {QStringLiteral("-b"), QStringLiteral("-c"), QStringLiteral("passwords"),
                  setup.user, setup.password},
                 m_dir.path()))
            return false;
        config +=
            QStringLiteral("allow_anonymous false\npassword_file %1/passwords\n").arg(m_dir.path());
    }
    // The plain listener is on loopback only.
    config += QStringLiteral("listener %1 127.0.0.1\n").arg(m_port);
    if (setup.tls) {
        if (!makeCertificate(m_dir.path(), QStringLiteral("ca"),
                             QStringLiteral("/CN=VANTIX test authority"), {}) ||
            !makeCertificate(m_dir.path(), QStringLiteral("server"),
                             QStringLiteral("/CN=localhost"), QStringLiteral("ca")))
            return false;
        // The TLS listener gets a second free port, and its cafile, certfile and keyfile lines
        // point at the files just made.
        m_tlsPort = freePort();
        config += QStringLiteral("listener %1 127.0.0.1\ncafile %2/ca.crt\ncertfile "
                                 "%2/server.crt\nkeyfile %2/server.key\n")
                      .arg(m_tlsPort)
                      .arg(m_dir.path());
    }
    QFile file(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0)
        return false;
    file.close();
    return launch();
}

bool MqttBroker::launch()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral("/usr/sbin/mosquitto"),
                    {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    // Waits up to 10 seconds for the process to start.
    if (!m_process.waitForStarted(10000))
        return false;
    // Ready once it takes connections on its ports.
    const QDeadlineTimer deadline(20000);
    // Polls every 20 ms for up to 20 seconds. If the broker exits, for example on a bad
    // configuration, the loop ends early and the broker's output and log are printed.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        // An m_tlsPort of 0 means there is no TLS listener to wait for.
        if (accepts(m_port) && (m_tlsPort == 0 || accepts(m_tlsPort)))
            return true;
        QThread::msleep(20);
    }
    qWarning("mosquitto did not start: %s\n%s", m_process.readAll().constData(), qPrintable(log()));
    return false;
}

void MqttBroker::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks the broker to end and waits 10 seconds, then kills it and waits up to 5 seconds more.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool MqttBroker::restart()
{
    // m_port and m_tlsPort are kept, so the broker comes back on the same ports.
    stop();
    return launch();
}

QString MqttBroker::strangerCaFile()
{
    // Each call makes a new self-signed authority that signed none of the broker's certificates.
    makeCertificate(m_dir.path(), QStringLiteral("stranger"), QStringLiteral("/CN=Somebody else"),
                    {});
    return m_dir.filePath(QStringLiteral("stranger.crt"));
}

QString MqttBroker::log() const
{
    // If the log cannot be opened, the result is an empty string.
    QFile file(m_dir.filePath(QStringLiteral("broker.log")));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

MqttSubscriber::MqttSubscriber()
{
    mosquitto_lib_init();
    // true asks for a clean session, and this becomes the userdata that the static callbacks cast
    // back.
    m_mosq = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(m_mosq, &MqttSubscriber::onConnect);
    mosquitto_message_callback_set(m_mosq, &MqttSubscriber::onMessage);
    // Reconnect attempts come one second apart, with no backoff.
    mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
}

MqttSubscriber::~MqttSubscriber()
{
    // Disconnects first, then waits for the network thread to end before the handle is destroyed.
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
}

bool MqttSubscriber::subscribe(int port, const QStringList& topics)
{
    // The topics are stored before connecting because onConnect reads them when the connection
    // comes up.
    m_topics = topics;
    // loop_start runs the network thread that delivers callbacks and reconnects. The keepalive is
    // 30 seconds.
    return mosquitto_connect(m_mosq, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
           mosquitto_loop_start(m_mosq) == MOSQ_ERR_SUCCESS;
}

void MqttSubscriber::onConnect(mosquitto* mosq, void* self, int code)
{
    // A nonzero code means the broker refused the connection, so nothing is subscribed.
    if (code != 0)
        return;
    // Subscribing on every connect restores the subscriptions after a reconnect, which a clean
    // session does not keep.
    for (const QString& topic : static_cast<MqttSubscriber*>(self)->m_topics)
        mosquitto_subscribe(mosq, nullptr, topic.toUtf8().constData(), 1);
}

void MqttSubscriber::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* subscriber = static_cast<MqttSubscriber*>(self);
    // Runs on libmosquitto's thread, so it takes the same mutex as the readers.
    std::lock_guard lock(subscriber->m_mutex);
    subscriber->m_messages.append(
        {QString::fromUtf8(message->topic),
         QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
         message->retain});
}

QList<MqttSubscriber::Message> MqttSubscriber::messages() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock, so callers can use it without holding the mutex.
    return m_messages;
}

QByteArray MqttSubscriber::last(const QString& topic) const
{
    const QList<QByteArray> all = payloads(topic);
    // A null array when nothing arrived on the topic.
    return all.isEmpty() ? QByteArray() : all.last();
}

QList<QByteArray> MqttSubscriber::payloads(const QString& topic) const
{
    QList<QByteArray> found;
    // Filters a snapshot from messages(), so arrivals during the loop are not seen.
    for (const Message& message : messages())
        if (message.topic == topic)
            found.append(message.payload);
    return found;
}

void MqttSubscriber::clear()
{
    std::lock_guard lock(m_mutex);
    m_messages.clear();
}
