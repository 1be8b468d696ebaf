#pragma once

#include "core/platform/JpegDecode.h"

#include <QString>

// Writes a picture's date and time into its frame of a time-lapse clip: white figures on a
// black box in the lower left corner, drawn from a small built-in figure set straight into the
// frame's YUV 4:2:0 planes (limited range, as the clip holds them), so the encoder's thread
// needs no font and every frame costs the same few microseconds.
namespace TimeStampBurn {

// Characters other than digits, "/", ":", "-" and the blank are drawn as blanks.
void draw(const JpegDecode::Planes& frame, int width, int height, const QString& text);

} // namespace TimeStampBurn
