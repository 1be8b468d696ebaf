#pragma once

#include "core/monitor/CameraPoller.h"
#include "core/monitor/RetryPolicy.h"
#include "core/settings/MonitorState.h"
#include "core/transfer/FtpCommandWait.h"
#include "gui/monitor/PollDisplay.h"

#include <QWidget>
#include <array>

class CameraPoller;
class ControlTimer;
class InetTransfer;
class QLabel;
class QLineEdit;
class QPushButton;

// The multi-camera view: all four cameras in a two-by-two grid, each with its own run and stop
// buttons, poll timer, FTP watchdog and transfer component. Each camera's cycle is its own:
// one cycle at a time per camera, and the cameras' cycles run side by side.
class Multi final : public QWidget
{
    Q_OBJECT
public:
    explicit Multi(MonitorState& state, QWidget* parent = nullptr);
    ~Multi() override;

    // Building the cameras' panes waits for the window's first showing (or a camera set
    // running): the station loads this window hidden once the main window is active, and an
    // operator may never open it.
    void setVisible(bool visible) override;

    // The caption clock; the main window starts it when it opens this view.
    void startClock();

    // "Run" of camera N, as the operator presses it (also --multi at start-up).
    void Command2_Click(int camera);

    // The settings window shows or hides camera N's place and time after a save.
    void setShootingInfoVisible(int camera, bool visible);

    // The program takes the window away (back to the single-camera view). A cycle in progress
    // keeps it open and the request is dropped; otherwise every camera and the clock stop and
    // true is returned, after which the owner deletes the window.
    bool unload();

    // Camera N's cycle is in progress.
    bool cycleRunning(int camera) const { return m_cycles.at(camera) != nullptr; }
    bool anyCycleRunning() const;
    bool closeRequested() const { return Close_Requested; }
    bool ftpDone(int camera) const { return m_commandWait.at(camera)->done(); }
    bool ftpTimedOut(int camera) const { return m_commandWait.at(camera)->timedOut(); }

signals:
    // The operator asked for camera N's settings; Edit_Camera_No is set and this window is
    // disabled until the settings window enables it again.
    void settingsRequested(int camera);
    // "1画面表示": the main window is to select its camera and come back.
    void singleScreenRequested();
    // "画像履歴": the archive of the main window's camera is to be reviewed.
    void reviewRequested(int camera);
    // The close box ended the program (at once, or after the cycle it waited for).
    void endProgram();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Building the window.
    void createControls();
    void createPane(int camera);
    void createPaneRow(int camera);
    void createTimers(int camera);

    // Handlers.
    void Form_Load();
    void Command1_Click(int camera);
    void Command3_Click(int camera);
    void Command4_Click();
    void Timer2_Timer();

    bool loadPicture(int camera, const QString& stationPath);
    void setLamp(int camera, bool running);
    void stopCamera(int camera);

    // The poll cycles (MultiCycle.cpp).
    void Timer1_Timer(int camera);
    void cycleFinished(PollOutcome outcome);
    void countFailure(const PollOutcome& outcome);

    MonitorState& m_state;

    // Window-private state; the arrays are indexed by camera number, element 0 unused.
    std::array<CameraPoller*, 5> m_cycles{}; // camera N's cycle in progress
    RetryPolicy m_retries;
    bool Close_Requested = false;

    // Controls of camera N at index N (element 0 unused), except Label4 at index N-1.
    std::array<QLabel*, 5> Image1{};
    std::array<QLabel*, 5> Label1{};
    std::array<QLabel*, 5> Label2{};
    std::array<QLabel*, 4> Label4{};
    std::array<QLineEdit*, 5> Text7{};
    std::array<QLineEdit*, 5> Text8{};
    std::array<QLineEdit*, 5> Text9{};
    std::array<QLineEdit*, 5> Text10{};
    std::array<QLineEdit*, 5> Text1{};
    std::array<QPushButton*, 5> Command1{};
    std::array<QLabel*, 5> Label3{};
    std::array<QLineEdit*, 5> Text2{};
    std::array<QPushButton*, 5> Command2{};
    std::array<QPushButton*, 5> Command3{};
    std::array<ControlTimer*, 5> Timer1{};
    std::array<ControlTimer*, 5> Timer4{};
    std::array<InetTransfer*, 5> Inet1{};
    // Camera N's command wait on Inet1(N), with Timer4(N) as its watchdog.
    std::array<FtpCommandWait*, 5> m_commandWait{};
    std::array<PollDisplay::FailureNotice, 5> m_failureNotice; // Text2(N), Text7(N)..Text10(N)
    QPushButton* Command4 = nullptr;
    ControlTimer* Timer2 = nullptr;
};
