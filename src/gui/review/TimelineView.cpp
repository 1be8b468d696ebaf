/*
 * Draws one camera's day as a horizontal strip and turns clicks and drags on it into times and a
 * selected range. Every stamp-to-pixel mapping goes through viewStart, track, xOf and stampAt, so
 * the drawing, the tooltips and the mouse agree on where a second sits. The periods, minute
 * counts, hour rules, event marks and selection are painted once into m_drawing; paintEvent copies
 * that image and draws the shown picture's line over it. redraw discards the image whenever what
 * it shows changes. A dragged selection is written into m_selection directly and is only checked,
 * described and announced through setSelection on release.
 */
#include "gui/review/TimelineView.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

namespace {

// The top kMarkHeight rows hold the event triangles and the tooltip's event zone, and the bottom
// kLabelHeight rows hold the hour labels; track() is what lies between them.
constexpr int kMarkHeight = 12;  // event marks along the top
constexpr int kLabelHeight = 14; // hour labels along the bottom

QColor markColour(EventMarker::Kind kind)
{
    switch (kind) {
    case EventMarker::Kind::Started:
    case EventMarker::Kind::Recovery:
        return QColor(0, 140, 0);
    case EventMarker::Kind::Stopped:
        return QColor(90, 90, 90);
    case EventMarker::Kind::CommunicationError:
    case EventMarker::Kind::Outage:
        return QColor(200, 0, 0);
    case EventMarker::Kind::Alarm:
        return QColor(230, 120, 0);
    case EventMarker::Kind::Command:
        return QColor(0, 90, 200);
    }
    // Reached only for a kind value outside the listed ones.
    return Qt::black;
}

} // namespace

TimelineView::TimelineView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("timeline"));
    setAccessibleName(QStringLiteral("タイムライン"));
    // The view can take focus, which paintEvent shows as a dotted frame.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(80);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without tracking, move events arrive only while a button is held, so mouseMoveEvent runs
    // only during a scrub or a selection drag.
    setMouseTracking(false);
}

void TimelineView::setTimeline(DayTimeline timeline)
{
    m_timeline = std::move(timeline);
    describe();
    redraw();
}

void TimelineView::setCurrent(std::optional<PictureStamp> stamp)
{
    const PictureStamp start = viewStart();
    // The old line's area is taken before m_current changes, because both viewStart and lineRect
    // read it.
    const QRect before = lineRect(m_current);
    m_current = stamp;
    if (viewStart() != start) { // a part of the day drawn: it moved with the picture
        update();
        return;
    }
    // A day is some 700 pixels for 86,400 seconds: the next picture's line mostly stands on the
    // same pixel, and nothing needs drawing.
    if (const QRect after = lineRect(m_current); after != before) {
        update(before);
        update(after);
    }
}

void TimelineView::setSpan(int hours)
{
    // Out-of-range hours are clamped rather than refused.
    m_spanHours = std::clamp(hours, 1, 24);
    redraw();
}

void TimelineView::setSelection(std::optional<TimePeriod> range)
{
    // A press stores {at, at} and a drag stores {min, max + 1}, so a release where the pointer
    // never moved leaves a one-second range, which this clears. Ranges are half-open, with to one
    // past the last second.
    if (range && range->to - range->from < 2)
        range.reset();
    m_selection = range;
    describe();
    redraw();
    // Emitted on every call, even when the range is unchanged or cleared.
    emit selectionChanged();
}

void TimelineView::clearSelection()
{
    setSelection(std::nullopt);
}

PictureStamp TimelineView::viewStart() const
{
    const PictureStamp dayStart = PictureStamps::dayStart(m_timeline.day);
    if (m_spanHours >= 24)
        return dayStart;
    // The part of the day around the shown picture, whole hours, inside the day.
    const PictureStamp span = PictureStamp(m_spanHours) * 3600;
    // With no picture shown, the view starts at the day's start.
    const PictureStamp current = m_current.value_or(dayStart);
    // Example: 6 hours with the picture at 10:30 gives hour 10 minus (6 - 1) / 2 = 2, a view from
    // 08:00 to 14:00. At 01:00 the start would fall before midnight, and the clamp below pulls it
    // up to the day's start; the upper bound keeps the view's end at or before the day's end.
    PictureStamp start = dayStart + ((current - dayStart) / 3600 - (m_spanHours - 1) / 2) * 3600;
    start = std::clamp(start, dayStart, dayStart + PictureStamps::kDaySeconds - span);
    return start;
}

QRect TimelineView::track() const
{
    // Leaves 4 pixels free on each side; every stamp is mapped across the area that remains.
    return rect().adjusted(4, kMarkHeight, -4, -kLabelHeight);
}

PictureStamp TimelineView::stampAt(int x) const
{
    const QRect area = track();
    const qint64 span = qint64(m_spanHours) * 3600;
    // x is clamped into the track, so a press beyond either end gives the first or last stamp
    // drawn. Example: a 712-pixel track over 24 hours maps x offset 356 to 356 * 86,400 / 712 =
    // 43,200 s, which is 12:00 after the start.
    const int at = std::clamp(x - area.left(), 0, std::max(0, area.width() - 1));
    return viewStart() + at * span / std::max(1, area.width());
}

int TimelineView::xOf(PictureStamp stamp) const
{
    const QRect area = track();
    const qint64 span = qint64(m_spanHours) * 3600;
    // Not clamped: a stamp outside the view maps beyond the track, and drawEvents checks for that.
    return area.left() + int((stamp - viewStart()) * area.width() / span);
}

// The day's drawing is kept and only the shown picture's line moves over it: stepping through
// pictures repaints a line, not 1,440 minutes.
const QImage& TimelineView::dayDrawing()
{
    const PictureStamp start = viewStart();
    // The cache holds while the size and the first drawn second stay the same, so a view window
    // moved by setCurrent is caught here without a redraw call.
    if (!m_drawing.isNull() && m_drawing.size() == size() && m_drawnFrom == start)
        return m_drawing;
    m_drawnFrom = start;
    // The window colour is filled first, so every pixel of the image is set.
    m_drawing = QImage(size(), QImage::Format_RGB32);
    QPainter painter(&m_drawing);
    const QRect area = track();
    painter.fillRect(rect(), palette().window());
    painter.fillRect(area, QColor(250, 250, 250));
    // The order sets what covers what: periods lie under the minute bars, hour rules go over both,
    // event marks sit in their own row, and the selection's translucent fill goes last, over the
    // whole track.
    drawPeriods(painter, area);
    drawCounts(painter, area);
    drawHours(painter, area);
    drawEvents(painter, area);
    if (m_selection) {
        const int left = xOf(m_selection->from), right = xOf(m_selection->to);
        painter.fillRect(
            QRect(QPoint(left, area.top()), QPoint(std::max(left, right), area.bottom())),
            QColor(0, 120, 255, 60));
    }
    return m_drawing;
}

void TimelineView::redraw()
{
    // Dropping the image makes the next paint rebuild it; update alone would repaint the stale
    // drawing.
    m_drawing = QImage();
    update();
}

void TimelineView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect area = track();
    // Only the damaged part is copied from the cache, so setCurrent's two narrow updates cost two
    // small copies.
    painter.drawImage(event->rect(), dayDrawing(), event->rect());
    if (m_current) {
        painter.setPen(QPen(QColor(0, 60, 220), 2));
        const int x = xOf(*m_current);
        // The line runs through the mark row down to the track's bottom and leaves the hour labels
        // clear.
        painter.drawLine(x, 0, x, area.bottom());
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().highlight().color(), 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

QRect TimelineView::lineRect(std::optional<PictureStamp> stamp) const
{
    // Five pixels centred on x cover the two-pixel pen. With no picture both before and after, the
    // two empty rectangles compare equal and nothing is updated.
    return stamp ? QRect(xOf(*stamp) - 2, 0, 5, height()) : QRect();
}

void TimelineView::drawPeriods(QPainter& painter, const QRect& area) const
{
    const auto band = [&](const TimePeriod& period, int top, int height, const QBrush& brush) {
        // Each band is at least one pixel wide, so a period shorter than one pixel's worth of
        // seconds still shows.
        const int left = xOf(period.from), right = std::max(left + 1, xOf(period.to));
        painter.fillRect(QRect(left, top, right - left, height), brush);
    };
    for (const TimePeriod& alarm : m_timeline.alarms)
        band(alarm, area.top(), area.height(), QColor(255, 170, 60, 150));
    for (const TimePeriod& gap : m_timeline.gaps) {
        band(gap, area.top(), area.height(), QBrush(QColor(150, 150, 150), Qt::BDiagPattern));
        // Each gap also gets a red rule in the track's bottom four rows, below where the minute
        // bars end.
        band(gap, area.bottom() - 3, 4, QColor(210, 0, 0));
    }
}

void TimelineView::drawCounts(QPainter& painter, const QRect& area) const
{
    const PictureStamp start = viewStart();
    const PictureStamp dayStart = PictureStamps::dayStart(m_timeline.day);
    // The view starts on a whole hour and ends inside the day, so firstMinute plus the span's
    // minutes never passes the day's last minute; perMinute must hold one count for each minute of
    // the day.
    const int firstMinute = int((start - dayStart) / 60);
    const int minutes = m_spanHours * 60;
    const int most =
        std::max(60, *std::max_element(m_timeline.perMinute.begin(), m_timeline.perMinute.end()));
    const int height = area.height() - 6;
    for (int m = 0; m < minutes; ++m) {
        const int count = m_timeline.perMinute[size_t(firstMinute + m)];
        if (count == 0)
            continue;
        const int left = xOf(start + m * 60);
        const int right = std::max(left + 1, xOf(start + (m + 1) * 60));
        // At least two pixels, so a single picture still shows.
        const int bar = std::max(2, count * height / most);
        // Bars end above the bottom four rows, clear of the gap rule.
        painter.fillRect(QRect(left, area.bottom() - 4 - bar, right - left, bar),
                         QColor(60, 120, 60));
    }
}

void TimelineView::drawHours(QPainter& painter, const QRect& area) const
{
    const PictureStamp start = viewStart();
    const int step = m_spanHours >= 24 ? 3 : 1; // labels every third hour on the whole day
    painter.setPen(QColor(120, 120, 120));
    QFont font = painter.font();
    font.setPixelSize(kLabelHeight - 3);
    painter.setFont(font);
    // h runs to the span inclusive so the view's closing rule is drawn, while the label test skips
    // that last one. Example: 6 hours from 08:00 draws rules at 8 to 14 and labels 8時 to 13時.
    for (int h = 0; h <= m_spanHours; ++h) {
        const int x = xOf(start + h * 3600);
        painter.drawLine(x, area.top(), x, area.bottom() + 2);
        // hour counts from the day's start, so on the whole day the every-third-hour test lines up
        // with midnight.
        const int hour = int((start - PictureStamps::dayStart(m_timeline.day)) / 3600) + h;
        if (hour % step == 0 && h < m_spanHours)
            painter.drawText(x + 2, area.bottom() + kLabelHeight, QStringLiteral("%1時").arg(hour));
    }
    if (m_spanHours == 1) // quarter hours when one hour is drawn
        for (int q = 1; q < 4; ++q) {
            const int x = xOf(start + q * 900);
            painter.drawLine(x, area.bottom() - 4, x, area.bottom() + 2);
            painter.drawText(x + 2, area.bottom() + kLabelHeight,
                             QStringLiteral(":%1").arg(q * 15));
        }
}

void TimelineView::drawEvents(QPainter& painter, const QRect&) const
{
    // Antialiasing is on only for the triangles and is switched off again for the selection fill
    // that dayDrawing paints afterwards with the same painter.
    painter.setRenderHint(QPainter::Antialiasing);
    for (const EventMarker& marker : m_timeline.events) {
        const int x = xOf(marker.at);
        // Marks outside the widget are skipped; in a partial view these are events before or after
        // the drawn hours.
        if (x < 0 || x > width())
            continue;
        // A downward triangle 10 pixels wide in the mark row, with its tip at the event's x.
        const QPolygon mark{QPoint(x - 5, 1), QPoint(x + 5, 1), QPoint(x, kMarkHeight - 1)};
        painter.setPen(Qt::NoPen);
        painter.setBrush(markColour(marker.kind));
        painter.drawPolygon(mark);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
}

QString TimelineView::eventsNear(int x) const
{
    QStringList lines;
    for (const EventMarker& marker : m_timeline.events)
        if (std::abs(xOf(marker.at) - x) <= 5)
            lines << marker.line;
    return lines.join(QLatin1Char('\n'));
}

bool TimelineView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Only the mark row, with two pixels of slack, looks for events; elsewhere, or when no
        // mark is near, the tip shows the time under the pointer.
        QString text = help->pos().y() <= kMarkHeight + 2 ? eventsNear(help->pos().x()) : QString();
        if (text.isEmpty())
            text = PictureStamps::toDateTime(stampAt(help->pos().x()))
                       .toString(QStringLiteral("HH:mm:ss"));
        QToolTip::showText(help->globalPos(), text, this);
        // Returning true marks the tooltip as handled.
        return true;
    }
    return QWidget::event(event);
}

void TimelineView::mousePressEvent(QMouseEvent* event)
{
    const PictureStamp at = stampAt(event->position().toPoint().x());
    // The right button or Shift with the left starts a selection at the pressed second; the empty
    // range is drawn but not yet announced.
    if (event->button() == Qt::RightButton ||
        (event->button() == Qt::LeftButton && event->modifiers() & Qt::ShiftModifier)) {
        m_selectFrom = at;
        m_selection = TimePeriod{at, at};
        redraw();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // The left button alone jumps to the time at once and keeps following the pointer until
        // release.
        m_scrubbing = true;
        emit timeChosen(at);
    }
}

void TimelineView::mouseMoveEvent(QMouseEvent* event)
{
    const PictureStamp at = stampAt(event->position().toPoint().x());
    if (m_selectFrom) {
        // The + 1 makes the half-open range include the second under the pointer; a drag to the
        // left swaps the ends.
        m_selection = TimePeriod{std::min(*m_selectFrom, at), std::max(*m_selectFrom, at) + 1};
        redraw();
    } else if (m_scrubbing) {
        emit timeChosen(at);
    }
}

void TimelineView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_selectFrom) {
        // The release position is applied first, so the range ends where the button came up.
        mouseMoveEvent(event);
        m_selectFrom.reset();
        setSelection(m_selection); // a click without a drag selects nothing
    }
    m_scrubbing = false;
}

void TimelineView::describe()
{
    int pictures = 0;
    // The picture total sums every minute of the day, not just the drawn part.
    for (int count : m_timeline.perMinute)
        pictures += count;
    QString text = QStringLiteral("%1: 画像 %2 枚、欠落 %3 件、異常 %4 件、イベント %5 件")
                       .arg(m_timeline.day.toString(QStringLiteral("yyyy/MM/dd")))
                       .arg(pictures)
                       .arg(m_timeline.gaps.size())
                       .arg(m_timeline.alarms.size())
                       .arg(m_timeline.events.size());
    // describe runs only from setTimeline and setSelection, so a drag in progress is described
    // only after release.
    if (m_selection)
        text += QStringLiteral("、") + selectionText(*m_selection);
    setAccessibleDescription(text);
}

QString TimelineView::selectionText(const TimePeriod& range)
{
    const auto time = [](PictureStamp stamp) {
        return PictureStamps::toDateTime(stamp).toString(QStringLiteral("HH:mm:ss"));
    };
    // to is one past the last second, hence the - 1.
    return QStringLiteral("選択範囲 %1〜%2").arg(time(range.from), time(range.to - 1));
}
