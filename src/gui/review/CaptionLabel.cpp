#include "gui/review/CaptionLabel.h"

#include <QEvent>
#include <QGlyphRun>
#include <QPainter>
#include <QStyle>

CaptionLabel::CaptionLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // Its own background: a new text repaints the label alone, not the window beneath it.
    setAutoFillBackground(true);
}

void CaptionLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        m_font = QRawFont();
        m_glyphs.clear();
    }
    QLabel::changeEvent(event);
}

const CaptionLabel::Glyph* CaptionLabel::glyphOf(QChar c)
{
    if (auto found = m_glyphs.constFind(c.unicode()); found != m_glyphs.constEnd())
        return &*found;
    if (!m_font.isValid())
        m_font = QRawFont::fromFont(font());
    const QList<quint32> indexes = m_font.glyphIndexesForString(QString(c));
    // A line break, a tab or half a surrogate pair needs the whole text laid out.
    if (!c.isPrint() || c.isSurrogate() || indexes.size() != 1 || indexes.front() == 0)
        return nullptr;
    const QList<QPointF> advances = m_font.advancesForGlyphIndexes(indexes);
    return &*m_glyphs.insert(c.unicode(), Glyph{indexes.front(), advances.front().x()});
}

void CaptionLabel::paintEvent(QPaintEvent* event)
{
    // Glyphs are looked up at the font's own size: a scaled screen's text is left to QLabel.
    if (devicePixelRatio() != 1.0) {
        QLabel::paintEvent(event);
        return;
    }
    const QString shown = text();
    QList<quint32> indexes;
    QList<QPointF> positions;
    indexes.reserve(shown.size());
    positions.reserve(shown.size());
    qreal x = 0;
    for (const QChar c : shown) {
        const Glyph* glyph = glyphOf(c);
        if (!glyph || !m_font.isValid()) {
            QLabel::paintEvent(event);
            return;
        }
        indexes.append(glyph->index);
        positions.append(QPointF(x, 0));
        x += glyph->advance;
    }
    if (shown.isEmpty())
        return;
    // Placed as QLabel places a line: in the contents, by the label's alignment.
    const QRect area = contentsRect();
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    qreal left = area.left();
    if (align & Qt::AlignRight)
        left = area.right() + 1 - x;
    else if (align & Qt::AlignHCenter)
        left = area.left() + (area.width() - x) / 2;
    const qreal height = m_font.ascent() + m_font.descent();
    qreal top = area.top();
    if (align & Qt::AlignBottom)
        top = area.bottom() + 1 - height;
    else if (!(align & Qt::AlignTop))
        top = area.top() + (area.height() - height) / 2;
    QGlyphRun run;
    run.setRawFont(m_font);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole())); // in the label's state, as QLabel's
    painter.drawGlyphRun(QPointF(qRound(left), qRound(top + m_font.ascent())), run);
}
