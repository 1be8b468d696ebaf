// How the main window hands the camera in view to the camera control window and takes it back.

#include "core/platform/ControlTimer.h"
#include "gui/control/Form3.h"
#include "gui/monitor/frmMain.h"
#include "gui/platform/ControlLook.h"

#include <QApplication>
#include <QPushButton>

namespace {
constexpr int kOpenerMs = 100;
}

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
        m_form3 = std::make_unique<Form3>(m_state, [this] { return FTPDownLd(); });
        connect(m_form3.get(), &Form3::closed, this, &frmMain::controlWindowClosed);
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
