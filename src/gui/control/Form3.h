#pragma once

#include "core/control/ControlUi.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

class CommandExchange;
class OnOffSwitch;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollBar;
struct MonitorState;

// The camera control window: turns the operator's pan, tilt, zoom, exposure, brightness,
// power, home and reset actions into camera commands for camera Camera_No, and shows the
// camera's state and the cycle's progress. The command cycle itself is the CommandExchange's;
// this window only decides which command a control sends and puts the control back when the
// camera did not take it. Created once and hidden on close, so the model, speed and address
// choices survive until the next opening.
class Form3 final : public QWidget, private ControlUi
{
    Q_OBJECT
public:
    // The main window's picture retrieval of the camera (FTPDownLd); it calls its argument
    // with true on success, when it has ended.
    using ImageCapture = std::function<void(std::function<void(bool)>)>;

    explicit Form3(MonitorState& state, ImageCapture capture, QWidget* parent = nullptr);
    ~Form3() override;

    // Every opening: a new user identification, the guards cleared and a status request.
    void Init_Form();
    // The status request: asks the camera for its state and sets every control from it.
    void CamInfo_Get();
    // The image capture button is offered only for a camera reached over the Internet.
    void setImageCaptureVisible(bool visible);
    // The station is asked to end: a waiting command is cancelled and the Close button's steps
    // run once its cycle (or an image capture) has returned, so nothing is deleted under a
    // running wait; `closed` tells when the window is done.
    void endForStation();

    CommandExchange& exchange() { return *m_exchange; }

signals:
    // The window was closed (the lock released or given up): the main window takes over.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // What the command cycle shows through this window.
    void showStatus(const QString& text, const QString& reason = QString()) override;
    void showWarning(const QString& text, const QString& reason = QString()) override;
    bool askYesNo(const QString& text) override;
    void beep() override;
    void showBusyPointer(bool busy) override;
    void setCloseCaption(const QString& caption) override;
    void captureImage(std::function<void(bool)> done) override;

    // Building the window.
    void createControls();
    QWidget* createSelectionArea();
    QWidget* createPanTiltArea();
    QWidget* createZoomArea();
    QWidget* createExposureArea();
    QWidget* createButtonRow();
    void Form_Load();

    // Handlers.
    void Combo1_Click();
    void Combo4_Click();
    void Combo3_Click();
    void VScroll1_Change();
    void HScroll2_Change();
    void HScroll1_Change();
    void Check1_Click();
    void OnOffSw_Change();
    void Command11_Click();
    void Command12_Click();
    void Command1_Click();
    void CmdReset_Click();
    void CmdImage_Click();
    void Command2_Click();

    // Wires a bar to its handler, its label while dragging and its two arrow buttons, which
    // step it down and up; busy and last are the bar's guard and last sent position.
    void connectBar(QScrollBar* bar, void (Form3::*changed)(), QPushButton* lower,
                    QPushButton* higher, const bool& busy, qint16& last);
    // A bar's change: show, send its command, spring back when the camera did not take it.
    void scrollChanged(QScrollBar* bar, bool& busy, qint16& last, qint16 code);
    // An arrow button: one step of its bar, nothing at the end of the range.
    void stepBar(QScrollBar* bar, bool busy, qint16& last, int step);
    // The field and label of a bar at the given position (the label alone while dragging).
    void showBar(QScrollBar* bar);
    void showBarLabel(QScrollBar* bar, int position);
    void brightnessStep(qint16 code, int step);
    void AE_Show();
    void Power_Show();
    // Sets the bars, the AE box and the switch from the fields without sending anything.
    void showFields(bool withPower);
    // The window disabled while the lock is given back or a picture captured, and enabled
    // again with the keyboard focus where it was.
    QPointer<QWidget> disableWindow();
    void enableWindow(const QPointer<QWidget>& focused);
    // The Close button's release, up to three attempts, then the window closes.
    void releaseAttempt(int attempt, quint64 generation);
    void finishClose(bool released);
    void setListsEnabled(bool enabled);
    // True while the command that control sent is running.
    bool ownCommandRunning(const QObject* control) const;
    // Takes up a pending end once the handler that ran a cycle or capture has returned.
    void resumeEnd();

    MonitorState& m_state;
    ImageCapture m_capture;
    CommandExchange* m_exchange;
    bool m_closing = false;
    bool m_endRequested = false;
    quint64 m_closeGeneration = 0;     // a release answering after the window closed is dropped
    QTimer m_endDeadline;              // the station's end does not wait longer for the lock
    QPointer<QComboBox> m_focusedList; // had the focus when a cycle disabled the lists

    // Window state.
    bool Form_Ready = false;
    qint16 Last_Zoom = 0;
    qint16 Last_Pan = 0;
    qint16 Last_Tilt = 0;
    qint16 Last_AE = 1;
    bool Last_Power = false;
    bool AE_Busy = false;
    bool Zoom_Busy = false;
    bool Pan_Busy = false;
    bool Tilt_Busy = false;
    bool Power_Busy = false;

    // Controls, named as the operator's manual names them.
    QComboBox* Combo1 = nullptr;
    QComboBox* Combo4 = nullptr;
    QComboBox* Combo3 = nullptr;
    QScrollBar* VScroll1 = nullptr;
    QScrollBar* HScroll2 = nullptr;
    QScrollBar* HScroll1 = nullptr;
    QPushButton* Command7 = nullptr;
    QPushButton* Command8 = nullptr;
    QPushButton* Command6 = nullptr;
    QPushButton* Command5 = nullptr;
    QPushButton* Command10 = nullptr;
    QPushButton* Command9 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label16 = nullptr;
    QCheckBox* Check1 = nullptr;
    QPushButton* Command11 = nullptr;
    QPushButton* Command12 = nullptr;
    QProgressBar* BrightBar = nullptr;
    OnOffSwitch* OnOffSw = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* CmdReset = nullptr;
    QPushButton* CmdCamInfo = nullptr;
    QPushButton* CmdImage = nullptr;
    QPushButton* Command2 = nullptr;
    QLabel* LblStatus = nullptr;
};
