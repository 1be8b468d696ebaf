// The cost of reporting to a broker: four LAN cameras in the multi-camera window, each polled
// once a second, with the station reporting to a real Mosquitto broker on loopback (states and
// events, pictures off) and without, in alternating stretches of the same run. Each stretch is
// timed by the whole process's CPU (every thread, the reporter's network thread included; the
// broker is another process and not counted). The baseline is the same station in the same
// process with reporting off: the least work of monitoring those cameras.
//
// A shared host has seconds in which everything costs several times as much, which scatters the
// stretches by far more than reporting costs. So each pair is judged by its own ratio and the
// median of these is the figure, whose goal is at most 1.05; beside it, each stretch's CPU of the
// window's thread and of the network thread (`vantix3-mqtt`) from the kernel's per-thread
// accounting, with the network thread's wake-ups, which show where reporting's cost goes. A
// stretch holds a whole number of each camera's polls only by chance (its ends fall between
// them), so every figure is taken per poll: the CPU of a stretch over the polls it completed.
//
// Beside them, the least any reporter can cost at this pace: during the stretches without
// reporting a thread of the bench (`bench-floor`), connected to the same broker by a bare
// socket, sleeps a second at a time and then sends the four cameras' states, their payloads
// made by the station's own code once beforehand, as one segment in one call: no library, no
// JSON made, no lock. Its CPU is taken out of those stretches' figures and shown on its own,
// as what reporting each poll's state within a second costs the kernel and nothing else.
//
//   bench_mqtt_report [pairs] [seconds per stretch]     (default 20 pairs of 10 s)

#include "BenchPictures.h"
#include "MqttBroker.h"
#include "ProcessCpu.h"
#include "core/monitor/StationEventSource.h"
#include "core/platform/Paths.h"
#include "core/report/CameraStateModel.h"
#include "core/report/MqttClient.h"
#include "core/report/MqttPayloads.h"
#include "core/report/MqttReporter.h"
#include "gui/multi/Multi.h"
#include "gui/platform/MessageBoxes.h"
#include "gui/platform/StationLook.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

// Precise: a coarse timer may end a stretch of seconds up to 5 % early or late.
void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// One thread's time on a processor (user and system, nanosecond accounting) and how often it
// was put on one, from /proc/self/task/<tid>/schedstat.
struct ThreadTime
{
    double seconds = 0;
    double runs = 0;
};

ThreadTime threadTime(const QString& tid)
{
    QFile file(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
    ThreadTime time;
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = file.readAll().simplified().split(' ');
        if (fields.size() >= 3) {
            time.seconds = fields[0].toDouble() / 1e9;
            time.runs = fields[2].toDouble();
        }
    }
    return time;
}

// The thread of that name, or an empty id.
QString threadNamed(const QByteArray& name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return tid;
    }
    return {};
}

// MQTT's variable byte integer: a packet's remaining length.
void appendLength(QByteArray& packet, qsizetype length)
{
    do {
        char byte = char(length % 128);
        length /= 128;
        if (length > 0)
            byte = char(byte | 0x80);
        packet.append(byte);
    } while (length > 0);
}

QByteArray packet(char type, const QByteArray& body)
{
    QByteArray whole(1, type);
    appendLength(whole, body.size());
    return whole + body;
}

QByteArray mqttString(const QByteArray& text)
{
    return QByteArray(1, char(text.size() >> 8)) + char(text.size() & 0xff) + text;
}

// The least reporter (see the top of the file): a bare MQTT 3.1.1 session on a socket, and a
// thread that wakes once a second to send one prepared round of retained QoS 0 states.
class LeastReporter
{
public:
    LeastReporter(int port, const QByteArray& round)
        : m_round(round), m_stopFd(::eventfd(0, EFD_CLOEXEC))
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const QByteArray connect =
            // Clean session, no keepalive: silent through the stretches with reporting on.
            packet(0x10, mqttString("MQTT") + char(4) + char(2) + char(0) + char(0) +
                             mqttString("bench-floor"));
        char connack[4] = {};
        const timeval answerWithin{10, 0}; // a broker that never answers fails the bench
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &answerWithin, sizeof answerWithin);
        m_ok = ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::send(m_socket, connect.constData(), size_t(connect.size()), 0) == connect.size() &&
               ::recv(m_socket, connack, sizeof connack, MSG_WAITALL) == 4 && connack[3] == 0;
    }
    ~LeastReporter()
    {
        stop();
        ::close(m_socket);
        ::close(m_stopFd);
    }
    bool ok() const { return m_ok; }

    void start()
    {
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "bench-floor");
            pollfd stop = {m_stopFd, POLLIN, 0};
            while (::poll(&stop, 1, 1000) == 0)
                if (::send(m_socket, m_round.constData(), size_t(m_round.size()), 0) < 0)
                    break;
            quint64 count = 0; // ready for the next start
            if (::read(m_stopFd, &count, sizeof count) < 0)
                std::perror("bench-floor");
        });
    }
    void stop()
    {
        if (!m_thread.joinable())
            return;
        const quint64 one = 1;
        if (::write(m_stopFd, &one, sizeof one) == sizeof one)
            m_thread.join();
    }

private:
    const QByteArray m_round;
    const int m_stopFd;
    int m_socket = -1;
    bool m_ok = false;
    std::thread m_thread;
};

// The four cameras' retained states as the station words them after a poll, as one round of
// PUBLISH packets.
QByteArray stateRound(const QString& stationId)
{
    const MqttPayloads::Topics topics{QStringLiteral("vantix/") + stationId};
    QByteArray round;
    for (int camera = 1; camera <= 4; ++camera) {
        CameraState state;
        state.monitoring = true;
        state.lastPoll = state.lastPicture = QDateTime::currentDateTime();
        state.picture = QStringLiteral("cam%1261213195909.jpg").arg(camera);
        state.retryLimit = 3;
        state.place = QStringLiteral("camera %1").arg(camera);
        round += packet(0x31, mqttString(topics.state(camera).toUtf8()) +
                                  MqttPayloads::stateJson(stationId, camera, state));
    }
    return round;
}

// What one stretch used, per poll completed in it: the whole process, the window's thread and
// the thread that talks to the broker (the station's network thread, or the least reporter's),
// and that thread's wake-ups a second.
struct Stretch
{
    int polls = 0;
    double process = 0;
    double window = 0;
    double network = 0;
    double wakeUps = 0;
};

Stretch measure(int seconds, const QByteArray& sender)
{
    const QString window = QString::number(::getpid());
    const QString network = threadNamed(sender);
    const ThreadTime windowBefore = threadTime(window);
    const ThreadTime networkBefore = network.isEmpty() ? ThreadTime{} : threadTime(network);
    Stretch stretch;
    const QMetaObject::Connection counting =
        QObject::connect(&StationEventSource::instance(), &StationEventSource::event,
                         [&stretch](const StationEvent& event) {
                             stretch.polls += event.kind == StationEvent::Kind::PollSucceeded;
                         });
    const double process = ProcessCpu::cpuOf([&] { waitMs(seconds * 1000); });
    const double windowCpu = threadTime(window).seconds - windowBefore.seconds;
    QObject::disconnect(counting);
    const double polls = std::max(stretch.polls, 1);
    stretch.process = process / polls;
    stretch.window = windowCpu / polls;
    if (!network.isEmpty()) {
        const ThreadTime networkAfter = threadTime(network);
        stretch.network = (networkAfter.seconds - networkBefore.seconds) / polls;
        stretch.wakeUps = (networkAfter.runs - networkBefore.runs) / seconds;
    }
    return stretch;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    StationLook::apply();
    MessageBoxes::setHandler([](MessageBoxes::Kind, const QString&, const QString&) {});
    const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const int seconds = argc > 2 ? std::max(2, atoi(argv[2])) : 10;

    QTemporaryDir root;
    Paths::setRoot(root.path());
    MonitorState state;
    BenchPictures::fourLanCameras(state);
    MqttBroker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    MqttOptions options;
    options.enabled = true;
    options.host = QStringLiteral("127.0.0.1");
    options.port = broker.port();
    options.stationId = QStringLiteral("bench");

    Multi multi(state);
    multi.show();
    multi.startClock();
    for (int camera = 1; camera <= 4; ++camera)
        multi.Command2_Click(camera);
    waitMs(5000);

    LeastReporter least(broker.port(), stateRound(options.stationId));
    if (!least.ok()) {
        std::fprintf(stderr, "the least reporter could not connect to the broker\n");
        return 1;
    }
    std::vector<double> off, on, ratios, windowOff, windowOn, windowRatios, windowAdded, network,
        wakeUps, floor;
    std::printf("CPU per poll in microseconds\n%5s %11s %8s %8s %7s  %10s %10s %7s  %8s %9s %7s\n",
                "pair", "polls", "off", "on", "ratio", "window_off", "window_on", "ratio",
                "network", "wakeups/s", "least");
    for (int pair = 1; pair <= pairs; ++pair) {
        // Which comes first alternates, so a machine growing busier favours neither.
        Stretch stretch[2];
        for (int turn = 0; turn < 2; ++turn) {
            const bool reporting = (turn == 0) == (pair % 2 == 0);
            std::unique_ptr<MqttReporter> reporter;
            if (reporting) {
                reporter = std::make_unique<MqttReporter>(options, state);
                while (!reporter->client().connected())
                    waitMs(50);
            } else {
                least.start();
            }
            waitMs(1000); // the connection's first messages are not a poll's
            stretch[reporting] = measure(seconds, reporting ? "vantix3-mqtt" : "bench-floor");
            least.stop();
        }
        // The station without reporting, the least reporter's thread taken out.
        stretch[0].process -= stretch[0].network;
        off.push_back(stretch[0].process);
        on.push_back(stretch[1].process);
        ratios.push_back(on.back() / off.back());
        windowOff.push_back(stretch[0].window);
        windowOn.push_back(stretch[1].window);
        windowRatios.push_back(windowOn.back() / windowOff.back());
        windowAdded.push_back(windowOn.back() - windowOff.back());
        network.push_back(stretch[1].network);
        floor.push_back(stretch[0].network);
        wakeUps.push_back(stretch[1].wakeUps);
        std::printf("%5d %5d/%-5d %8.1f %8.1f %7.3f  %10.1f %10.1f %7.3f  %8.1f %9.2f %7.1f\n",
                    pair, stretch[0].polls, stretch[1].polls, off.back() * 1e6, on.back() * 1e6,
                    ratios.back(), windowOff.back() * 1e6, windowOn.back() * 1e6,
                    windowRatios.back(), network.back() * 1e6, wakeUps.back(), floor.back() * 1e6);
        std::fflush(stdout);
    }
    using ProcessCpu::median;
    std::printf("\nfour LAN cameras at 1 s, %d pairs of %d s stretches, medians of CPU per poll:\n",
                pairs, seconds);
    std::printf("  whole process: off %.1f us, reporting %.1f us\n", median(off) * 1e6,
                median(on) * 1e6);
    std::printf("  window's thread: off %.1f us, reporting %.1f us (paired %.3fx, %+.1f us)\n",
                median(windowOff) * 1e6, median(windowOn) * 1e6, median(windowRatios),
                median(windowAdded) * 1e6);
    std::printf("  network thread: %.1f us, %.2f wake-ups a second\n", median(network) * 1e6,
                median(wakeUps));
    // What the two threads say reporting adds, against the whole station without it.
    std::printf("reporting by thread: the window's paired difference and the network thread, "
                "%.3fx\n",
                1 + (median(windowAdded) + median(network)) / median(off));
    std::printf("the least reporter (one segment of the four states a second from a bare socket): "
                "%.1f us a poll, %.3fx\n",
                median(floor) * 1e6, 1 + median(floor) / median(off));
    std::printf("reporting / off (median of pairs): %.3fx (goal: at most 1.05x)\n", median(ratios));
    return 0;
}
