#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <memory>

class CommandTransfer;
class ControlUi;
class QEventLoop;
struct MonitorState;

// Time as the command exchange sees it. The station uses the wall clock for Command_Time and
// a timer in a local event loop for the pause between answer checks; tests put a clock of
// their own in its place, so the waits are checked without sleeping.
class CommandClock
{
public:
    virtual ~CommandClock() = default;
    virtual QDateTime now() const;
    // Pauses for the given time while the window's events run (never a spin).
    virtual void pause(int milliseconds);
    // Ends a running pause early (the operator's cancel).
    virtual void interrupt();

private:
    QEventLoop* m_loop = nullptr;
};

// The station's side of a camera command: the command file that doubles as the site's
// operator lock, the send-and-wait cycle and the release. It works on the camera-control
// fields of the one MonitorState for camera Camera_No, and shows what happens through the
// window's ControlUi. Everything runs on the user-interface thread; the waits run the
// window's events, so the operator can cancel.
class CommandExchange final : public QObject
{
    Q_OBJECT
public:
    // Results of Command_Tx.
    enum TxResult : qint16 {
        TxDone = 0,      // sent and answered with matching data; fields hold the answer
        TxRefused = 1,   // refused before sending: another user, live program stopped,
                         // command file unreadable
        TxFailed = -1,   // upload failed, or the answer reported an error or did not match
        TxCancelled = 2, // the operator cancelled while waiting
        TxBusy = 3       // another cycle was running: only a beep
    };
    // Results of Command_Check.
    enum CheckResult : qint16 {
        CheckOwn = 0,       // the site's command file carries this window's User_ID
        CheckFree = 1,      // "No Command"
        CheckOther = -1,    // another station's command
        CheckLiveStop = -2, // "Live Stop": the site's live program is not running
        CheckUnreadable = -999
    };

    CommandExchange(MonitorState& state, ControlUi& ui, QObject* parent = nullptr);
    ~CommandExchange() override;

    // Nine decimal digits from a non-deterministic source, so that two stations (or two
    // openings in the same instant) never share one and both believe they hold the lock.
    static QString User_ID_Make();
    // The identification this window stamps its commands with; new at every opening.
    void setUserId(const QString& userId) { m_userId = userId; }
    QString userId() const { return m_userId; }

    // LAN path of a file in the camera's command folder Cam_Com_Addr; "" for a Camera_No
    // outside 1-4.
    QString Remote_Path(const QString& fileName) const;

    qint16 Command_Check();
    // 0 answered and the five fields stored; -1 not yet; -2 not fetched or unreadable;
    // 1 other model; 2 other address; 3 site error; 4 lock lost; 5 values out of range.
    qint16 CamInfo_Read();
    // True when the lock was released or nothing of this window's was there to release.
    bool Command_Release();
    // Sends Cam_Command with the whole control state and waits for the answer.
    qint16 Command_Tx();
    // Pauses while the window's events run; measured on a steady clock, so a wait across
    // midnight ends on time.
    void Wait_Sec(float seconds);

    // True from the start to the end of a Command_Tx cycle (the busy pointer shows).
    bool cycleRunning() const { return m_running; }
    // The operator's cancel (the Close button while a cycle runs): sets Cmd_Cancel, which
    // ends the waiting passes after the current one (its pause is cut short, its answer
    // check still runs), and ends a running upload at once.
    void cancelCommand();
    bool Cmd_Cancel() const { return m_cancel; }

    // For tests: a clock of their own (the exchange takes ownership).
    void setClock(std::unique_ptr<CommandClock> clock);
    CommandTransfer& transfer() { return *m_transfer; }

signals:
    // A Command_Tx cycle has returned; its caller's handler is still on the stack.
    void cycleEnded();

private:
    bool isInternet() const;
    bool fetchSiteFile(const QString& fileName, QString* why);
    bool sendCommandFile(const QByteArray& bytes, bool* sent);
    QDateTime nextCommandTime();
    // The cycle's status text, also kept as its outcome for the event log.
    void showStatus(const QString& text);
    qint16 runCycle();
    qint16 waitForAnswer();

    MonitorState& m_state;
    ControlUi& m_ui;
    std::unique_ptr<CommandClock> m_clock;
    CommandTransfer* m_transfer;
    QString m_userId;
    QDateTime m_lastCommandTime;
    QString m_outcome; // how the running cycle ended, in the status label's words
    bool m_running = false;
    bool m_cancel = false;
};
