#pragma once

#include "core/common/Outcome.h"
#include "core/settings/MonitorState.h"

#include <QList>
#include <QStringList>
#include <array>

// The five settings files: the start-up file c:\zel\vantix3\set.txt and one file per camera,
// c:\zel\vantix3\cam<N>\set.txt, in the station's record syntax.

inline constexpr int kCameraFileLines = 21;

// Station paths of the files.
QString startSettingsPath();
QString cameraSettingsPath(int cameraNo);

// The labels of a camera's file, as the station writes them (the digit is the camera's).
std::array<QString, kCameraFileLines> cameraSettingsLabels(int cameraNo);
QString startSettingsLabel(int line);

// A file that could not be read; the station carries on with example values for the rest.
struct SettingsProblem
{
    QString file; // host path
    int line = 0;
    QString reason;
};

struct LoadReport
{
    QStringList createdFiles; // host paths of files that were missing and have been created
    QList<SettingsProblem> problems;
};

// Fills the state from the start-up file, then cameras 1 to 4. A missing file is created with
// the example values; a file that cannot be read is left untouched on disk and its unread
// fields take the example values.
LoadReport Load_Settings(MonitorState& state);

// Writes camera N's file only. A value that the file cannot carry (a double quote, or a
// password whose scrambled form would hold one) is refused; a failed write keeps the old file.
Outcome Save_Camera_Settings(const MonitorState& state, int cameraNo);

// Writes the start-up file from Image0_Addr and Camera_No.
Outcome Save_Start_Settings(const MonitorState& state);

// The first line (1-21) of camera settings whose value cannot be stored, or 0.
int unstorableSettingsLine(const CameraSettings& camera);

// Removes leading and trailing spaces (only spaces), as the settings are stored.
QString trimSpaces(const QString& text);
QString trimLeadingSpaces(const QString& text);
