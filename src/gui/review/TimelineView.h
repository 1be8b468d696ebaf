#pragma once

#include "core/review/ArchiveTimeline.h"

#include <QImage>
#include <QWidget>
#include <optional>

// A camera's day drawn as a strip: how many pictures each minute holds, gaps (outages) in
// grey with a red rule, alarm periods in orange, the event log's events as marks whose tooltip
// is the log line, the shown picture as a blue line and a selected range. The whole day or a
// part of it (6 hours, 1 hour) around the shown picture is drawn. A click or a drag goes there;
// a drag with Shift (or the right button) selects a range, as the window's keys do from the
// keyboard. The selected range is part of the view's accessible description.
class TimelineView final : public QWidget
{
    Q_OBJECT
public:
    explicit TimelineView(QWidget* parent = nullptr);

    void setTimeline(DayTimeline timeline);
    const DayTimeline& timeline() const { return m_timeline; }
    void setCurrent(std::optional<PictureStamp> stamp);
    // Hours drawn: 24, 6 or 1.
    void setSpan(int hours);
    int span() const { return m_spanHours; }

    std::optional<TimePeriod> selection() const { return m_selection; }
    // A range shorter than two seconds selects nothing, as a click without a drag.
    void setSelection(std::optional<TimePeriod> range);
    void clearSelection();

    // The first second drawn and the stamp under an x position (for tests and the window).
    PictureStamp viewStart() const;
    PictureStamp stampAt(int x) const;
    int xOf(PictureStamp stamp) const;

    QSize sizeHint() const override { return {720, 96}; }

    // "選択範囲 00:06:00〜00:08:00": a range's first and last second.
    static QString selectionText(const TimePeriod& range);

signals:
    // The operator clicked or dragged to this time.
    void timeChosen(PictureStamp stamp);
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRect track() const;
    const QImage& dayDrawing();
    void redraw();
    QRect lineRect(std::optional<PictureStamp> stamp) const;
    void drawHours(QPainter& painter, const QRect& area) const;
    void drawPeriods(QPainter& painter, const QRect& area) const;
    void drawCounts(QPainter& painter, const QRect& area) const;
    void drawEvents(QPainter& painter, const QRect& area) const;
    QString eventsNear(int x) const;
    void describe();

    DayTimeline m_timeline;
    std::optional<PictureStamp> m_current;
    int m_spanHours = 24;
    std::optional<TimePeriod> m_selection;
    std::optional<PictureStamp> m_selectFrom; // a selection being dragged
    bool m_scrubbing = false;
    QImage m_drawing; // the day as drawn, without the shown picture's line
    PictureStamp m_drawnFrom = 0;
};
