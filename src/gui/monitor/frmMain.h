#pragma once

#include "core/monitor/Archive.h"
#include "core/monitor/CameraPoller.h"
#include "core/monitor/RetryPolicy.h"
#include "core/settings/MonitorState.h"
#include "core/settings/SettingsFiles.h"
#include "gui/monitor/PollDisplay.h"
#include "gui/platform/ControlLook.h"

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class CameraPoller;
class ControlTimer;
class Form3;
class FtpCommandWait;
class InetTransfer;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The station's start-up window and single-camera monitor: shows the camera in view with its
// shooting place and time, runs and stops the monitoring poll, rotates through the cameras,
// changes the picture size and opens the other windows.
class frmMain final : public QWidget
{
    Q_OBJECT
public:
    // Loads the settings into state and sets the window up; the state outlives the window.
    explicit frmMain(MonitorState& state, QWidget* parent = nullptr);
    ~frmMain() override;

    // One retrieval of the camera in view for the camera control window: fetches and shows
    // its latest picture; no failure is counted. done runs later with true when the picture
    // was fetched and shown (false at once, later, while a poll runs).
    void FTPDownLd(std::function<void(bool)> done);

    // The run/stop button, as the operator presses it (also --run at start-up).
    void Command15_Click();
    // Selects a camera option as a click would (0 is the multi-camera view).
    void selectCamera(int index);

    // The program is ending: no timer may start another poll or tick.
    void stopTimers();

    // The camera control window once it has been opened, else null.
    Form3* controlWindow() const { return m_form3.get(); }

    // A poll of the camera in view (or a picture capture) is in progress.
    bool pollBusy() const { return m_poller != nullptr; }
    bool exitRequested() const { return m_exitRequested; }
    // The problems start-up found in the settings files, shown once the window is up.
    void reportSettings();

signals:
    // The operator asked for a camera's settings; Edit_Camera_No is set and this window is
    // disabled.
    void settingsRequested(int camera);
    // The multi-camera view was chosen: monitoring stopped, this window is to be hidden.
    void multiScreenRequested();
    // "画像履歴": the archive of the camera in view is to be reviewed.
    void reviewRequested(int camera);
    // The window became active (the multi-camera window hides itself then).
    void activated();
    // The program ends: a close request outside a poll, or a deferred one after the poll.
    void endProgram();
    // The close box was used while the control window is open: the station's end is asked
    // for, which closes that window first.
    void endRequested();
    // A poll fetched and showed the camera's picture, or counted a failure.
    void pollCompleted(int camera, bool success);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What place and time show while nothing has been fetched.
    static inline const QString kNoPlace = QStringLiteral("--------");
    static inline const QString kNoTime = QStringLiteral("--/--/--  --:--:--");

    // Building the window.
    void createControls();
    void createTimers();
    QWidget* createPictureArea();
    QWidget* createSidePanel();

    // Handlers.
    void Form_Load();
    void Option2_Click(int index);
    void Option3_Click(int index);
    void Check1_Click();
    void Command1_Click(int index);
    void Timer2_Timer();
    void Timer3_Timer();
    void rotateCamera();

    // Looks and small helpers.
    void applyRunningLook(bool running);
    void applyRotationLook(bool rotating);
    void startMonitoring();
    void stopMonitoring();
    void setCameraButtonsLocked(bool locked);
    void hideNotices();
    void showCameraNumber();
    void showConnectionKind();
    void showShootingInfo(const QString& place, const QString& time);
    void showAlarm(bool shown);
    bool loadPicture(const QString& stationPath);
    void storePictureSize(CameraSettings& camera) const;

    // The camera control window (ControlOpening.cpp).
    void createControlOpener();
    void Command2_Click();
    void TimCtrlOpen_Timer();
    void controlWindowClosed();

    // The monitoring poll (MonitoringCycle.cpp).
    void Timer1_Timer();
    void startPoll(const PollProfile& profile, std::function<void(const PollOutcome&)> done);
    bool showOutcome(PollOutcome& outcome);
    void pollFinished(PollOutcome outcome);
    void countFailure(const PollOutcome& outcome);
    void endPoll();

    MonitorState& m_state;
    LoadReport m_loadReport;

    // Window-private state.
    CameraPoller* m_poller = nullptr; // the poll in progress (Poll_Busy)
    RetryPolicy m_retries;
    bool m_rotationDue = false;   // a rotation tick came during the poll
    QString m_shownPicture;       // the file the picture control last showed
    bool m_exitRequested = false; // Exit_Requested
    bool m_buttonsLocked = false; // drag mode of Option2(1..4) automatic
    // The period row's look last applied: rotating or not.
    std::optional<bool> m_rotationLook;

    // Controls, named as the operator's manual names them.
    QWidget* Picture1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* Text7 = nullptr;
    QLineEdit* Text8 = nullptr;
    QLineEdit* Text9 = nullptr;
    QLineEdit* Text10 = nullptr;
    QLineEdit* Text6 = nullptr;
    QLabel* Label22 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Text4 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label5 = nullptr;
    std::array<QRadioButton*, 5> Option2{};
    std::array<QRadioButton*, 6> Option3{};
    QCheckBox* Check1 = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* Text1 = nullptr;
    QLabel* Label7 = nullptr;
    std::array<QPushButton*, 4> Command1{};
    QPushButton* Command2 = nullptr;
    ControlLook::ColourPanel* Label2 = nullptr;
    QLineEdit* Text5 = nullptr;
    QPushButton* Command15 = nullptr;

    ControlTimer* Timer1 = nullptr;
    ControlTimer* Timer2 = nullptr;
    ControlTimer* Timer3 = nullptr;
    ControlTimer* Timer4 = nullptr;
    ControlTimer* TimCtrlOpen = nullptr;
    // Top-level, never a child of this window, which is disabled while it is open.
    std::unique_ptr<Form3> m_form3;
    InetTransfer* Inet1 = nullptr;
    FtpCommandWait* m_commandWait = nullptr;    // on Inet1, with Timer4 as its watchdog
    PollDisplay::FailureNotice m_failureNotice; // Text6 and Text7 to Text10
};
