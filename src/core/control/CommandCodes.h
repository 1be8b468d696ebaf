#pragma once

#include <QtGlobal>

// The numbers the camera control window and the command exchange share: the command codes a
// command file carries, the results of a command cycle and of the lock check, and the codes of
// the command file's upload. Both sides name them from here, never by their digits.
namespace CommandCodes {

// Cam_Command: what the site's live program is asked to do. Code 1 is never sent.
enum Code : qint16 {
    Power = 0,      // the power switch: POWER
    Home = 2,       // HOME: pan and tilt to the centre
    Zoom = 3,       // the zoom bar: Wide_count
    Pan = 4,        // the pan bar: Right_count
    Tilt = 5,       // the tilt bar: Up_count
    Exposure = 6,   // the AE box: AE_EN
    BrightUp = 7,   // brighter (manual exposure)
    BrightDown = 8, // darker (manual exposure)
    Reset = 9,      // the camera's reset
    Status = 10     // a status request: nothing moves, the answer reports the state
};

// Results of Command_Tx.
enum TxResult : qint16 {
    TxDone = 0,      // sent and answered with matching data; the fields hold the answer
    TxRefused = 1,   // refused before sending: another user, live program stopped,
                     // command file unreadable
    TxFailed = -1,   // not sent, or the answer reported an error or did not match
    TxCancelled = 2, // the operator cancelled
    TxBusy = 3       // another cycle was running: only a beep
};

// Results of Command_Check: whose the site's command file is.
enum CheckResult : qint16 {
    CheckOwn = 0,       // this window's User_ID
    CheckFree = 1,      // "No Command"
    CheckOther = -1,    // another station's command
    CheckLiveStop = -2, // "Live Stop": the site's live program is not running
    CheckUnreadable = -999
};

// Codes of the command file's upload, with the status text shown for each (CommandTransfer).
enum UploadCode : int {
    UploadOk = 0,            // "File UpLoad OK"
    UploadUrlError = -1,     // "URL Error"
    UploadCancelled = -2,    // "File UpLoad Cancel"
    UploadConnectError = -3, // "Connect Error"
    UploadSendError = -4,    // "File Send Error"
    UploadServerError = -5   // "Server Error"
};

} // namespace CommandCodes
