#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The pan/tilt/zoom camera models the control window drives, and the ranges of their
// controls. A model name travels in every command file and must come back unchanged.
namespace Mod_EVI {

inline const QString kEviD30 = QStringLiteral("Sony EVI-D30");
inline const QString kEviG20 = QStringLiteral("Sony EVI-G20");

// In the order of the window's model list; the first is selected when the window loads.
QStringList modelNames();
// Exact, case-sensitive.
bool isKnownModel(const QString& model);

struct Range
{
    int minimum;
    int maximum;
    bool contains(int value) const { return value >= minimum && value <= maximum; }
};

// Both models; the tilt bar shows minus Up_count, over the same symmetric range.
inline constexpr Range kTilt{-10, 10};
inline constexpr Range kPan{-10, 10};
inline constexpr Range kZoom{0, 10};
inline constexpr Range kAddress{1, 7};
inline constexpr Range kSpeed{1, 14};
inline constexpr Range kFlag{0, 1};          // AE_EN and POWER
inline constexpr int kDefaultSpeedIndex = 4; // "5"

// Sets the window's bars for a known model, in this order: tilt minimum, tilt maximum, pan
// minimum, pan maximum, zoom maximum, zoom minimum. Any other name leaves the bars as they
// are. Bar is any control with setMinimum/setMaximum (a scroll bar in the window).
template <typename Bar> void EVI_Setup(const QString& model, Bar& tilt, Bar& pan, Bar& zoom)
{
    if (!isKnownModel(model))
        return;
    tilt.setMinimum(kTilt.minimum);
    tilt.setMaximum(kTilt.maximum);
    pan.setMinimum(kPan.minimum);
    pan.setMaximum(kPan.maximum);
    zoom.setMaximum(kZoom.maximum);
    zoom.setMinimum(kZoom.minimum);
}

} // namespace Mod_EVI
