/*
 * Burns a time text into the lower-left corner of a yuv420p frame using a built-in 5x7 bitmap
 * font. draw blacks out a box sized to the text and sets its colour planes to neutral. It then
 * paints the lit pixels of each character as white squares of one dot's size. Characters without a
 * glyph leave a blank cell, and glyphs that would overrun the box are dropped.
 */
#include "core/review/TimeStampBurn.h"

#include <algorithm>
#include <cstring>

namespace TimeStampBurn {
namespace {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// Rows of each figure, the highest bit of five the leftmost pixel.
struct Glyph
{
    char character;
    quint8 rows[kGlyphHeight];
};

constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
};

const Glyph* glyphFor(QChar c)
{
    for (const Glyph& glyph : kGlyphs)
        if (c == QLatin1Char(glyph.character))
            return &glyph;
    return nullptr;
}

constexpr uchar kBlack = 16; // limited-range luma
constexpr uchar kWhite = 235;
constexpr uchar kNeutral = 128; // no colour

// Writes the luma plane only, with no bounds check; the caller keeps the rectangle inside the
// frame.
void fill(const JpegDecode::Planes& frame, int x, int y, int w, int h, uchar luma)
{
    for (int row = y; row < y + h; ++row)
        std::fill_n(frame.data[0] + row * frame.stride[0] + x, w, luma);
}

} // namespace

void draw(const JpegDecode::Planes& frame, int width, int height, const QString& text)
{
    // Figures about a twentieth of the frame's height, at least one pixel a dot; the box starts
    // on even rows and columns, where its colour planes start.
    const int dot = std::max(1, height / 120);
    // Example: for 1080 rows, dot is 9, so each character advances 54 pixels and the box is 99
    // rows tall; 19 characters need 19*54 + 36 = 1062 columns.
    const int advance = (kGlyphWidth + 1) * dot;
    const int margin = 2 * dot;
    const int boxWidth = std::min(width, int(text.size()) * advance + 2 * margin);
    const int boxHeight = std::min(height, kGlyphHeight * dot + 2 * margin);
    // top is rounded down to even; the black fill runs to the bottom edge, which covers the extra
    // row this rounding may add.
    const int top = (height - boxHeight) & ~1;
    fill(frame, 0, top, boxWidth, height - top, kBlack);
    // Rounding up to (boxWidth+1)/2 keeps an odd-width box fully neutral in colour.
    for (int c = 1; c < 3; ++c)
        for (int row = top / 2; row < (height + 1) / 2; ++row)
            std::fill_n(frame.data[c] + row * frame.stride[c], (boxWidth + 1) / 2, kNeutral);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const Glyph* glyph = glyphFor(text.at(i));
        const int left = margin + int(i) * advance;
        // A character without a glyph still advances and leaves a gap; a glyph that would pass the
        // box's right edge is skipped, so narrow frames cut the text short.
        if (!glyph || left + kGlyphWidth * dot > boxWidth)
            continue;
        for (int gy = 0; gy < kGlyphHeight; ++gy)
            for (int gx = 0; gx < kGlyphWidth; ++gx)
                if (glyph->rows[gy] & (0x10 >> gx) && top + margin + (gy + 1) * dot <= height)
                    fill(frame, left + gx * dot, top + margin + gy * dot, dot, dot, kWhite);
    }
}

} // namespace TimeStampBurn
