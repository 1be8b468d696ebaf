#pragma once

#include "core/settings/MonitorState.h"

// The example values a new station starts from, the same the settings window shows as its
// design examples; the operator replaces them with each camera's real values.
namespace DefaultSettings {

CameraSettings camera(int cameraNo);
QString initialImage();
inline constexpr qint16 kCameraNo = 1;

} // namespace DefaultSettings
