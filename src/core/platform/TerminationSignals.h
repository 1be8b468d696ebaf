#pragma once

#include <QObject>
#include <csignal>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a session ending, systemctl stop, Ctrl+C) into a Qt
// signal on the user-interface thread, so the station ends the way its close box ends it
// instead of dying mid-poll. The handler only writes the signal number to a pipe, the one
// thing that is safe inside a signal handler; the pipe's reader runs in the event loop.
// One watcher at a time; destroying it restores the handlers it replaced.
class TerminationSignals final : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

signals:
    void received(int signalNumber);

private:
    void readPending();

    QSocketNotifier* m_notifier = nullptr;
    struct sigaction m_previous[3] = {};
};
