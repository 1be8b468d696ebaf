#pragma once

#include <QHash>
#include <QLabel>
#include <QRawFont>

// A label of one line of plain text that changes with every picture shown (the picture's time,
// its file name), up to 30 times a second. Laying a text out (shaping it, looking its glyphs
// up) costs several times what drawing it does, for texts made of the same few characters:
// the glyph of each character is looked up once, and a new text is drawn as a run of those
// glyphs. A character the label's own font does not hold (it would come from a fallback font)
// leaves that text to QLabel's own drawing. Text, accessible name and size are QLabel's.
class CaptionLabel final : public QLabel
{
public:
    explicit CaptionLabel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Glyph
    {
        quint32 index = 0;
        qreal advance = 0;
    };
    // The glyph of a character in the label's font; none for one the font lacks.
    const Glyph* glyphOf(QChar c);

    QRawFont m_font;
    QHash<char16_t, Glyph> m_glyphs;
};
