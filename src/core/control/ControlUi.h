#pragma once

#include <QString>
#include <functional>

// What the command exchange shows or asks of the camera control window. The window implements
// it; tests replace it, so every rule of a command cycle is checked without a window. Each
// call runs on the user-interface thread, in the middle of a cycle.
class ControlUi
{
public:
    virtual ~ControlUi() = default;

    // The status label (LblStatus): progress and outcome texts of the cycle and transfers.
    // reason says why a failure happened (the upload's own status, the server's answer); the
    // label offers it as its tooltip and accessible description.
    virtual void showStatus(const QString& text, const QString& reason = QString()) = 0;
    // A warning message box (through the message-box seam), with reason as its second line.
    virtual void showWarning(const QString& text, const QString& reason = QString()) = 0;
    // A warning that asks Yes or No (through the message-box seam); true for Yes.
    virtual bool askYesNo(const QString& text) = 0;
    virtual void beep() = 0;
    // Busy: the arrow-with-hourglass pointer for a whole cycle; false: the default pointer.
    virtual void showBusyPointer(bool busy) = 0;
    // The Close button's caption: "キャンセル" while a cycle runs, "閉じる" after it.
    virtual void setCloseCaption(const QString& caption) = 0;
    // The main window's FTPDownLd: fetches and shows the camera's latest picture; done gets
    // true on success.
    virtual void captureImage(std::function<void(bool captured)> done) = 0;
};
