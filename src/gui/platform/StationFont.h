#pragma once

#include <QString>

// The station's type: one family that holds both the Latin and the Japanese glyphs of its
// captions, so every caption is drawn from one font file. Qt's default family (DejaVu Sans on
// most desktops) has no Japanese glyphs, and each caption would then be drawn from two fonts:
// the Latin ones from the default, the Japanese ones from a fallback font that fontconfig
// searches for at start.
namespace StationFont {

// The installed family with Latin and Japanese glyphs the station uses ("Noto Sans CJK JP",
// "IPAPGothic" or "IPAGothic", the first found), or an empty text when none is installed.
QString japaneseFamily();

// Makes that family, unhinted, the type of every window, at the size the desktop gives; without
// one, the desktop's type stays and Japanese glyphs come from fontconfig's fallback fonts as
// before.
// Called once, before the first window is made.
void choose();

} // namespace StationFont
