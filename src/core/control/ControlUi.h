#pragma once

#include <QString>

// What the command exchange shows or asks of the camera control window. The window implements
// it; tests replace it, so every rule of a command cycle is checked without a window. Each
// call runs on the user-interface thread, in the middle of a cycle.
class ControlUi
{
public:
    virtual ~ControlUi() = default;

    // The status label (LblStatus): progress and outcome texts of the cycle and transfers.
    virtual void showStatus(const QString& text) = 0;
    // A warning message box (through the message-box seam); returns when it is answered.
    virtual void showWarning(const QString& text) = 0;
    virtual void beep() = 0;
    // Busy: the arrow-with-hourglass pointer for a whole cycle; false: the default pointer.
    virtual void showBusyPointer(bool busy) = 0;
    // The Close button's caption: "キャンセル" while a cycle runs, "閉じる" after it.
    virtual void setCloseCaption(const QString& caption) = 0;
    // The main window's FTPDownLd: fetches and shows the camera's latest picture.
    virtual bool captureImage() = 0;
};
