#pragma once

#include <QString>
#include <QtGlobal>

// Writes a picture's date and time into its frame of a time-lapse clip: white figures on a
// dark box in the lower left corner, drawn from a small built-in figure set, so the encoder's
// thread needs no font and every frame costs the same few microseconds.
namespace TimeStampBurn {

// `rows` are 32-bit pixels (blue, green, red, pad) of a width x height frame. Characters other
// than digits, "/", ":", "-" and the blank are drawn as blanks.
void draw(uchar* rows, qsizetype stride, int width, int height, const QString& text);

} // namespace TimeStampBurn
