/*
 * Installs handlers for SIGTERM, SIGINT and SIGHUP that write each signal's number as one byte
 * into a non-blocking pipe; a QSocketNotifier on the pipe's read end calls readPending from the
 * event loop, which logs each byte and emits received. The pipe lives in a file-scope global
 * because the handler can reach nothing else, so only one instance may exist at a time, as the
 * constructor asserts. The destructor puts back the handlers saved in m_previous before closing
 * the pipe.
 */
#include "core/platform/TerminationSignals.h"

#include "core/platform/EventLog.h"
#include "core/platform/Logging.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int signalNumber)
{
    // errno is restored so the interrupted code sees its own value after the write.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a request to end: dropping this one loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    Q_ASSERT(g_pipe[0] < 0);
    // On failure no handler is installed and m_notifier stays null, so the destructor does
    // nothing.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcPlatform) << "termination signals: no pipe:" << qt_error_string(errno)
                              << "- SIGTERM ends the station without closing it";
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Slow system calls interrupted by these signals are restarted rather than failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &action, &m_previous[i]);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &m_previous[i], nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void TerminationSignals::readPending()
{
    unsigned char byte = 0;
    // The pipe is non-blocking, so the loop drains every byte written so far and stops when the
    // pipe is empty.
    while (::read(g_pipe[0], &byte, 1) == 1) {
        EventLog::note(lcStation(),
                       QStringLiteral("signal %1 (%2) received: ending the station as its close "
                                      "box does")
                           .arg(int(byte))
                           .arg(QString::fromLatin1(sigabbrev_np(byte))));
        emit received(byte);
    }
}
