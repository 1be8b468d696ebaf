#pragma once

#include "core/settings/CameraSettings.h"

#include <array>
#include <optional>

// The one program-wide state every window reads and writes directly.
struct MonitorState
{
    qint16 Camera_No = 0; // camera in view in the main window, 1-4
    QString Image0_Addr;  // picture shown at start-up and as the multi-camera initial picture
    std::array<CameraSettings, 4> Cameras; // camera N at index N-1
    qint16 Monitor_Run = 0;
    qint16 Edit_Camera_No = 0;
    // The archive cap in MByte of the camera being polled, set by every poll of either
    // window from the camera's SaveFileSize; empty when that size is no number, and then
    // neither the archive nor the abnormality folder of that poll is ever thinned.
    std::optional<qint32> Archive_Cap_MB;

    // Camera control fields.
    QString Camera_type;
    qint16 Camera_Addr = 0;
    QString Tilt_spdCnt;
    QString Pan_spdCnt;
    qint16 Wide_count = 0;
    qint16 Up_count = 0;
    qint16 Right_count = 0;
    qint16 AE_EN = 0;
    qint16 POWER = 0;
    QString Command_Time;
    qint16 Cam_Command = 0;

    // A camera number from a file or a control can be anything: handlers check it with
    // isCameraNumber before they ask for the camera, since camera() throws outside 1 to 4.
    static constexpr bool isCameraNumber(int number) { return number >= 1 && number <= 4; }

    CameraSettings& camera(int number) { return Cameras.at(static_cast<size_t>(number - 1)); }
    const CameraSettings& camera(int number) const
    {
        return Cameras.at(static_cast<size_t>(number - 1));
    }

    bool operator==(const MonitorState&) const = default;
};
