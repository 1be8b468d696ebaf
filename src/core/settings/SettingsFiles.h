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

// Something start-up could not take from a settings file; the station carries on with the
// example value for that field alone (or for every field of a file it could not read).
struct SettingsProblem
{
    enum class Kind {
        Unreadable,   // the file could not be read at all (reason says why)
        CreateFailed, // a missing file could not be created (reason says why)
        EndsEarly,    // the file ends before line; that line and the later ones are missing
        NotText,      // the line is not Shift-JIS (CP932) text
        NotNumber,    // the value is no whole number in the range -32768 to 32767
    };
    QString file; // host path
    int line = 0; // 1-based; 0 for the whole file
    Kind kind = Kind::Unreadable;
    QString value;  // the value as written, for NotNumber
    QString reason; // for the log
};

struct LoadReport
{
    QStringList createdFiles; // host paths of files that were missing and have been created
    QList<SettingsProblem> problems;
};
// Fills the state from the start-up file, then cameras 1 to 4. A missing file is created with
// the example values. Every other file is read field by field and left untouched on disk: a
// field that cannot be read takes its example value alone, the lines after it keep theirs,
// and a file that ends early defaults the missing lines. Numbers are read as the settings
// window reads them (blanks, full-width digits, a fraction rounds to even); an empty number
// is 0. Each problem is logged and reported.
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
