#pragma once

#include "core/common/Outcome.h"
#include "core/control/CommandCodes.h"
#include "core/platform/Paths.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

class CommandTransfer;
class ControlUi;
struct MonitorState;

// Time as the command exchange sees it: the wall clock for Command_Time and a single-shot
// timer for the pause between answer checks. Tests put a clock of their own in its place, so
// the waits are checked without sleeping.
class CommandClock
{
public:
    virtual ~CommandClock() = default;
    virtual QDateTime now() const;
    // Calls done on context's thread after the given time; nothing when context is gone. The
    // steady timer is not moved by a change of the wall clock, so a wait across midnight ends
    // on time.
    virtual void startPause(int milliseconds, QObject* context, std::function<void()> done);
};

// The station's side of a camera command: the command file that doubles as the site's
// operator lock, the send-and-wait cycle and the release. It works on the camera-control
// fields of the one MonitorState for camera Camera_No, and shows what happens through the
// window's ControlUi.
//
// Every operation returns at once and ends in a call of its done function: a cycle is a chain
// of asynchronous steps (a share copy's or a transfer's completion, a single-shot timer for a
// pause), so the window stays usable while a command waits and nothing runs inside a nested
// event loop. Everything runs on the user-interface thread.
class CommandExchange final : public QObject
{
    Q_OBJECT
public:
    using Result = std::function<void(qint16 result)>;
    using Released = std::function<void(bool released)>;

    // What the operator is given time for after a cancel: an answer arriving in that time
    // still counts; then the running step is abandoned.
    static constexpr int kCancelGraceMs = 700;

    CommandExchange(MonitorState& state, ControlUi& ui, QObject* parent = nullptr);
    ~CommandExchange() override;

    // Nine decimal digits from a non-deterministic source, so that two stations (or two
    // openings in the same instant) never share one and both believe they hold the lock.
    static QString User_ID_Make();
    // The identification this window stamps its commands with; new at every opening.
    void setUserId(const QString& userId);
    QString userId() const { return m_userId; }

    // LAN path of a file in the camera's command folder Cam_Com_Addr; "" for a Camera_No
    // outside 1-4.
    QString Remote_Path(const QString& fileName) const;

    // Whose the site's command file is (CommandCodes::CheckResult).
    void Command_Check(Result done);
    // 0 answered and the five fields stored; -1 not yet; -2 not fetched or unreadable;
    // 1 other model; 2 other address; 3 site error; 4 lock lost; 5 values out of range.
    void CamInfo_Read(Result done);
    // Sends Cam_Command with the whole control state and waits for the answer; done gets a
    // CommandCodes::TxResult. A call while a cycle runs beeps and gets TxBusy at once.
    void Command_Tx(Result done);
    // True when the lock was released or nothing of this window's was there to release.
    // When this window wrote the last command, the release record is written even if the
    // site's command file cannot be read first (and verified afterwards as always).
    void Command_Release(Released done);

    // True from the start to the end of a Command_Tx cycle (the busy pointer shows).
    bool cycleRunning() const { return m_running; }
    // The operator's cancel (the Close button while a cycle runs): sets Cmd_Cancel. A pause
    // between checks is cut short and its check runs; whatever still runs kCancelGraceMs
    // later is abandoned, and before anything was sent at once.
    void cancelCommand();
    bool Cmd_Cancel() const { return m_cancel; }
    // The station ends: whatever runs is abandoned now and the cycle ends as cancelled.
    void abandon();

    // For tests: a clock of their own (the exchange takes ownership).
    void setClock(std::unique_ptr<CommandClock> clock);
    // Where the local copies command.txt and caminfo.txt are kept: the station folder. Tests
    // that play two stations in one process give each a folder of its own.
    void setLocalFolder(const QString& stationPath) { m_localFolder = stationPath; }
    CommandTransfer& transfer() { return *m_transfer; }

signals:
    void cycleStarted();
    // A Command_Tx cycle has ended with this result; its done function has run.
    void cycleEnded(qint16 result);

private:
    enum class Phase { Idle, Checking, Sending, Waiting, Capturing };
    using Step = std::function<void(const Outcome& outcome)>;

    bool isInternet() const;
    QString localFile(const QString& name) const;
    // Wraps a continuation so that it is dropped once the cycle has moved on (a cancel).
    template <typename F> auto guarded(F next)
    {
        return [this, step = m_step, next = std::move(next)](auto&&... args) {
            if (step == m_step)
                next(std::forward<decltype(args)>(args)...);
        };
    }
    void fetchSiteFile(const QString& fileName, Step done);
    void sendCommandFile(const QByteArray& bytes, Step done);
    void readCommandFile(qint16* check, QString* why, QString* holder = nullptr);

    // The cycle's steps, in order.
    void startCycle();
    void checkLock();
    void takeLockFolder(int attempt);
    void recheckAndWrite();
    void refuse(qint16 check, const QString& why);
    void writeCommand();
    void verifyCommand();
    // The lock folder beside command.txt: made (true) or removed; dropLockFolder removes it
    // when this cycle holds it and goes on with next.
    void lockFolder(bool make, Step done);
    void dropLockFolder(std::function<void()> next);
    void startWaiting();
    void waitPass();
    void checkPass();
    void answered(qint16 check);
    void finish(qint16 result, const QString& status, const QString& reason = QString(),
                const QString& outcome = QString());
    void abandonStep();
    void showWaiting();
    // The site's command file is seen released (or never was this station's).
    void forgetLock();

    MonitorState& m_state;
    ControlUi& m_ui;
    std::unique_ptr<CommandClock> m_clock;
    CommandTransfer* m_transfer;
    QString m_localFolder = QString::fromLatin1(Paths::kStationFolder);
    QString m_userId;
    // This station's earlier identifications whose lock was never seen released: the site's
    // command file carrying one of them is still this station's own.
    QStringList m_unreleasedIds;
    bool m_wroteLastCommand = false; // the site's command file is (likely) this window's
    QDateTime m_lastCommandTime;
    Phase m_phase = Phase::Idle;
    quint64 m_step = 0; // continuations of an older step are dropped
    bool m_running = false;
    bool m_cancel = false;
    bool m_pausing = false;
    bool m_holdingFolder = false; // this cycle made the lock folder
    Result m_done;
    QString m_command; // the running command as the event log names it
    QString m_outcome; // how it ended, in the status label's words
    QString m_lastWhy; // why the last check found the site's command file unreadable
    QTimer m_cancelGrace;
    QTimer m_waitTicker;
    QElapsedTimer m_waitingFor;
    bool m_waitShown = false; // the status line shows the time waited
};
