// How the main window hands the camera in view to the camera control window and takes it back.

#include "core/platform/ControlTimer.h"
#include "gui/control/Form3.h"
#include "gui/monitor/frmMain.h"
#include "gui/platform/ControlLook.h"

#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QWindow>

namespace {

constexpr int kOpenerMs = 100;

// Brings the control window up when the operator clicks the main window it keeps disabled, so
// the main window never looks frozen with the control window sunk behind it.
class RaiseOnClick final : public QObject
{
public:
    RaiseOnClick(QWidget* raised, QObject* parent) : QObject(parent), m_raised(raised) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress && m_raised->isVisible()) {
            m_raised->raise();
            m_raised->activateWindow();
        }
        return false;
    }

private:
    QWidget* m_raised;
};

} // namespace

void frmMain::createControlOpener()
{
    TimCtrlOpen = ControlLook::named(new ControlTimer(kOpenerMs, this), "TimCtrlOpen");
    connect(TimCtrlOpen, &ControlTimer::timeout, this, &frmMain::TimCtrlOpen_Timer);
}

void frmMain::Command2_Click()
{
    setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const bool valid = MonitorState::isCameraNumber(m_state.Camera_No);
    const bool internet = valid && m_state.camera(m_state.Camera_No).IT_select == 1;
    if (internet && m_state.Monitor_Run == 1) {
        // An Internet site's FTP server is left to the commands while the window is open; a
        // LAN camera keeps being polled. Monitor_Run stays 1, so closing resumes.
        hideNotices();
        for (CameraSettings& camera : m_state.Cameras)
            camera.Retry_Count = 0;
        applyRunningLook(false);
        Timer1->setEnabled(false);
    }
    if (!m_form3) {
        m_form3 = std::make_unique<Form3>(
            m_state, [this](std::function<void(bool)> done) { FTPDownLd(std::move(done)); });
        connect(m_form3.get(), &Form3::closed, this, &frmMain::controlWindowClosed);
        // A disabled widget gets no mouse events; its window still does.
        winId();
        windowHandle()->installEventFilter(new RaiseOnClick(m_form3.get(), m_form3.get()));
    }
    m_form3->setImageCaptureVisible(internet);
    TimCtrlOpen->setEnabled(true);
}

void frmMain::TimCtrlOpen_Timer()
{
    if (pollBusy())
        return; // the poll in progress finishes first
    TimCtrlOpen->setEnabled(false);
    QApplication::restoreOverrideCursor();
    // A dialog of this window: the window manager keeps it above this one and places it with
    // it; it opens centred over this window. It stays no child of this disabled window.
    m_form3->winId();
    m_form3->windowHandle()->setTransientParent(windowHandle());
    m_form3->adjustSize();
    m_form3->move(frameGeometry().center() - m_form3->rect().center());
    m_form3->show();
    m_form3->activateWindow();
    m_form3->Init_Form();
}

void frmMain::controlWindowClosed()
{
    setEnabled(true);
    if (m_state.Monitor_Run == 1) {
        applyRunningLook(true);
        Timer1->setEnabled(true);
    }
}
