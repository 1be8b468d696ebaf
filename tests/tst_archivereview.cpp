// The review window over an archive that spans midnight, with an outage, an alarm period and a
// picture that cannot be decoded: where it opens, the keys, the timeline, playback, export,
// pictures archived while it is open, and its opening from the monitoring windows.

#include "ReviewArchive.h"
#include "TestSupport.h"
#include "core/monitor/StationEventSource.h"
#include "core/platform/EventLog.h"
#include "gui/app/Station.h"
#include "gui/monitor/frmMain.h"
#include "gui/multi/Multi.h"
#include "gui/review/ArchiveReview.h"
#include "gui/review/TimelineView.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCalendarWidget>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextCharFormat>
#include <QToolButton>

// Lets Qt::Key travel in a QVariant; the data tables below still pass keys as int.
Q_DECLARE_METATYPE(Qt::Key)

class tst_archivereview : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void opensOnTheNewestPicture();
    void everyControlHasAName();
    void keys_data();
    void keys();
    void brokenPictureShowsAsSuch_data();
    void brokenPictureShowsAsSuch();
    void timelineClickAndSelection();
    void keysSelectARange_data();
    void keysSelectARange();
    void playbackKeepsTimeOrder_data();
    void playbackKeepsTimeOrder();
    void exportsTheHour();
    void cancelledExportLeavesNothing();
    void picturesArchivedWhileOpen();
    void eventMarkersOfTheDay();
    void openedFromTheMonitoringWindows();
    void itsButtonMovesNoControl();

private:
    // A fresh station root for each test: init makes it and cleanup removes it.
    std::unique_ptr<TempStation> m_station;
    // Replaces the message boxes while it lives; the text of each box is added to m_messages
    // instead of being shown.
    std::unique_ptr<ScopedMessageBoxes> m_boxes;
    QStringList m_messages;
    // Settings shared by the review window; init writes camera 1's folders again for each test,
    // because the station root changes.
    MonitorState m_state;
    std::unique_ptr<ArchiveReview> m_review;
    QString archiveFolder() const { return m_station->root() + QStringLiteral("/archive"); }
    // The timeline is found among the window's children by its name.
    TimelineView* timeline() const { return control<TimelineView>(m_review.get(), "timeline"); }
};

// The order matters: the station root must exist before the archive is written under it, boxes are
// caught before the window can show one, and camera 1 is set up before the window is built from
// m_state.
void tst_archivereview::init()
{
    m_station = std::make_unique<TempStation>();
    m_messages.clear();
    m_boxes = std::make_unique<ScopedMessageBoxes>(
        [this](MessageBoxes::Kind, const QString&, const QString& text) { m_messages << text; });
    ReviewArchive(archiveFolder(), m_station->root() + QStringLiteral("/alarm"));
    CameraSettings& camera = m_state.camera(1);
    camera.SaveFilePass = archiveFolder();
    camera.SaveIjyouFilePath = m_station->root() + QStringLiteral("/alarm");
    // With one picture a second, more than three seconds without one is an outage, the same rule
    // the index tests check.
    camera.Cycle_Time = 1000;
    m_review = std::make_unique<ArchiveReview>(m_state);
    m_review->resize(1100, 800);
    m_review->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_review.get()));
    // The window is shown and exposed before camera 1's archive is opened.
    m_review->openCamera(1);
}

// The window goes first, while the message box hook and the station folders it uses still exist.
void tst_archivereview::cleanup()
{
    m_review.reset();
    m_boxes.reset();
    m_station.reset();
}

void tst_archivereview::opensOnTheNewestPicture()
{
    // Opening a camera shows its newest picture, 00:10:00 on the 13th.
    QCOMPARE(m_review->currentStamp(), std::optional<PictureStamp>(ReviewArchive::last()));
    QCOMPARE(m_review->day(), QDate(2026, 12, 13));
    QCOMPARE(control<QLabel>(m_review.get(), "timeText")->text(),
             QStringLiteral("2026/12/13 00:10:00"));
    // The last picture's name: cam1, then 26 12 13 00 10 00.
    QCOMPARE(control<QLabel>(m_review.get(), "nameText")->text(),
             QStringLiteral("cam1261213001000.jpg"));
    // A screen reader must read the same text as shown.
    for (const char* caption : {"timeText", "nameText"}) { // read as shown
        auto* label = control<QLabel>(m_review.get(), caption);
        QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name),
                 label->text());
    }
    auto* calendar = control<QCalendarWidget>(m_review.get(), "calendar");
    QCOMPARE(calendar->selectedDate(), QDate(2026, 12, 13));
    // Days that have pictures are drawn in bold; the 11th has none.
    for (const QDate& day : {QDate(2026, 12, 12), QDate(2026, 12, 13)})
        QCOMPARE(calendar->dateTextFormat(day).fontWeight(), int(QFont::Bold));
    QCOMPARE(calendar->dateTextFormat(QDate(2026, 12, 11)).fontWeight(), int(QFont::Normal));
    const DayTimeline& drawn = timeline()->timeline();
    // Minute 1 is full, while minute 3 falls inside the outage.
    QCOMPARE(drawn.perMinute[1], 60);
    QCOMPARE(drawn.perMinute[3], 0);
    QCOMPARE(drawn.gaps.size(), size_t(1));
    QVERIFY(m_review->windowTitle().startsWith(QStringLiteral("画像履歴")));
    // The thumbnails around it: none after the newest; a click goes to its picture.
    QTRY_COMPARE(control<QToolButton>(m_review.get(), "thumbnail3")->accessibleName(),
                 QStringLiteral("00:10:00"));
    QVERIFY(!control<QToolButton>(m_review.get(), "thumbnail4")->isEnabled());
    // thumbnail2 stands one picture earlier, one second back at this archive's pace.
    QTest::mouseClick(control<QToolButton>(m_review.get(), "thumbnail2"), Qt::LeftButton);
    QCOMPARE(m_review->currentStamp(), std::optional<PictureStamp>(ReviewArchive::last() - 1));

    // The day before, chosen in the calendar: its first picture and the alarm period.
    calendar->setSelectedDate(QDate(2026, 12, 12));
    // setSelectedDate alone does not emit clicked, so the click a user would make is sent by hand.
    emit calendar->clicked(QDate(2026, 12, 12));
    QCOMPARE(m_review->currentStamp(), std::optional<PictureStamp>(ReviewArchive::first()));
    QCOMPARE(timeline()->timeline().alarms.size(), size_t(1));
    // A day without pictures shows that it has none.
    emit calendar->clicked(QDate(2026, 12, 1));
    QCOMPARE(m_review->currentStamp(), std::nullopt);
    QCOMPARE(m_review->day(), QDate(2026, 12, 1));
}

void tst_archivereview::everyControlHasAName()
{
    // What a screen reader speaks: a button's caption, a list's or box's label.
    for (QWidget* w : m_review->findChildren<QWidget*>()) {
        // Only the kinds of widget that take focus or report a value are checked.
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                             qobject_cast<QAbstractSpinBox*>(w) ||
                             qobject_cast<QCalendarWidget*>(w) || qobject_cast<QProgressBar*>(w) ||
                             qobject_cast<TimelineView*>(w);
        // Hidden widgets and the calendar's own parts, its direct children and the widgets two
        // levels below it, are skipped.
        if (!control || !w->isVisibleTo(m_review.get()) ||
            w->parent()->inherits("QCalendarWidget") ||
            w->parentWidget()->parentWidget()->inherits("QCalendarWidget"))
            continue;
        const auto* button = qobject_cast<QAbstractButton*>(w);
        // A button without an accessible name is spoken by its caption.
        const QString name =
            w->accessibleName().isEmpty() && button ? button->text() : w->accessibleName();
        // A disabled button may go without a name, as the empty thumbnail after the newest picture
        // does.
        QVERIFY2(!name.isEmpty() || (button && !button->isEnabled()), qPrintable(w->objectName()));
        // Where both are set, the accessible name must not differ from the caption.
        if (button && !button->text().isEmpty() && !w->accessibleName().isEmpty())
            QCOMPARE(w->accessibleName(), button->text());
    }
}

// Each row: the picture to start from, a key with its modifiers, and the picture expected
// afterwards.
void tst_archivereview::keys_data()
{
    QTest::addColumn<qint64>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<qint64>("to");

    const PictureStamp last = ReviewArchive::last();
    const PictureStamp first = ReviewArchive::first();
    const int none = Qt::NoModifier;
    // One picture back is one second back, as the archive holds one picture a second.
    QTest::newRow("left") << last << int(Qt::Key_Left) << none << last - 1;
    QTest::newRow("right across midnight")
        << ReviewArchive::at(12, 23, 59, 59) << int(Qt::Key_Right) << none
        << ReviewArchive::at(13, 0, 0, 0);
    // Right at the newest picture stays where it is.
    QTest::newRow("right at the end") << last << int(Qt::Key_Right) << none << last;
    // Up steps a minute, 60 seconds back.
    QTest::newRow("up: a minute back") << last << int(Qt::Key_Up) << none << last - 60;
    // A minute on from 00:01:30 falls inside the outage, so the picture that ends it is shown.
    QTest::newRow("down: into the outage")
        << ReviewArchive::at(13, 0, 1, 30) << int(Qt::Key_Down) << none << ReviewArchive::gapTo();
    // Page up from the newest goes to the archive's first picture, on the day before.
    QTest::newRow("page up: before the first") << last << int(Qt::Key_PageUp) << none << first;
    QTest::newRow("page down: after the last") << first << int(Qt::Key_PageDown) << none << last;
    // Home goes to the first picture of the current day, End to the day's last.
    QTest::newRow("home") << last << int(Qt::Key_Home) << none << ReviewArchive::at(13, 0, 0, 0);
    QTest::newRow("end") << first << int(Qt::Key_End) << none << ReviewArchive::at(12, 23, 59, 59);
    QTest::newRow("next alarm") << first << int(Qt::Key_A) << none << ReviewArchive::alarmFrom();
    // A finds the next alarm and Shift+A the previous one; G and Shift+G do the same for outages.
    QTest::newRow("previous alarm")
        << last << int(Qt::Key_A) << int(Qt::ShiftModifier) << ReviewArchive::alarmFrom();
    QTest::newRow("next gap") << first << int(Qt::Key_G) << none << ReviewArchive::gapTo();
    QTest::newRow("previous gap") << last << int(Qt::Key_G) << int(Qt::ShiftModifier)
                                  << ReviewArchive::gapTo();
    // With no outage after the newest picture, G leaves it in place.
    QTest::newRow("no next gap") << last << int(Qt::Key_G) << none << last;
}

void tst_archivereview::keys()
{
    QFETCH(qint64, from);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(qint64, to);
    // The start must be a picture, so that the key alone explains the move.
    m_review->goToTime(from);
    QCOMPARE(m_review->currentStamp(), std::optional<PictureStamp>(from));
    // The timeline needs focus to receive the key.
    timeline()->setFocus();
    QTest::keyClick(timeline(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(m_review->currentStamp(), std::optional<PictureStamp>(to));
    // Both the day and the time label follow the picture.
    QCOMPARE(m_review->day(), PictureStamps::dayOf(to));
    QCOMPARE(control<QLabel>(m_review.get(), "timeText")->text(),
             PictureStamps::toDateTime(to).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")));
}

namespace {

// A JPEG without its quantisation tables: its header reads, its picture cannot be decoded.
QByteArray withoutQuantisationTables(const QByteArray& jpeg)
{
    // The two bytes of the start marker are copied first.
    QByteArray out = jpeg.left(2);
    qsizetype at = 2;
    // Each segment is 0xFF, a marker byte and a two-byte big-endian length; the walk stops at the
    // start-of-scan marker 0xDA.
    while (at + 4 <= jpeg.size() && uchar(jpeg[at + 1]) != 0xDA) { // up to the scan
        // The length field counts itself but not the two marker bytes: a length of 67 spans 69
        // bytes.
        const qsizetype length = 2 + (uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]));
        // Every segment except the quantisation tables, marker 0xDB, is copied.
        if (uchar(jpeg[at + 1]) != 0xDB)
            out += jpeg.mid(at, length);
        at += length;
    }
    // The scan and everything after it are copied unchanged.
    return out + jpeg.mid(at);
}

} // namespace

void tst_archivereview::brokenPictureShowsAsSuch_data()
{
    QTest::addColumn<PictureStamp>("stamp");
    // The second column gives bytes written at the picture's name; an empty value leaves the
    // archive's own broken picture in place.
    QTest::addColumn<QByteArray>("bytes"); // written at its name; empty: the archive's own

    QTest::newRow("no picture") << ReviewArchive::corrupt() << QByteArray();
    // Overwrites the picture at 00:06:00 with a JPEG whose header can be read but whose data
    // cannot be decoded.
    QTest::newRow("header only") << ReviewArchive::at(13, 0, 6, 0)
                                 << withoutQuantisationTables(makeJpeg(64, 48, Qt::red));
}

void tst_archivereview::brokenPictureShowsAsSuch()
{
    QFETCH(PictureStamp, stamp);
    QFETCH(QByteArray, bytes);
    const QString name = PictureStamps::name(1, stamp);
    if (!bytes.isEmpty()) {
        QFile file(archiveFolder() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    m_review->goToTime(stamp);
    // A picture whose header reads is found broken once it is decoded, when it is painted.
    QTRY_COMPARE(control<QLabel>(m_review.get(), "nameText")->text(),
                 QStringLiteral("%1（表示できません）").arg(name));
    auto* picture = m_review->findChild<QWidget*>(QStringLiteral("picture"));
    QVERIFY(picture);
    // The picture's description says it cannot be shown and names the file.
    QVERIFY(picture->accessibleDescription().contains(QStringLiteral("表示できない画像です")));
    QVERIFY(picture->accessibleDescription().contains(name));
    // Its neighbour shows again.
    QTest::keyClick(timeline(), Qt::Key_Right);
    // The next second's picture shows its plain name again.
    QCOMPARE(control<QLabel>(m_review.get(), "nameText")->text(),
             PictureStamps::name(1, stamp + 1));
}

void tst_archivereview::timelineClickAndSelection()
{
    auto* span = control<QComboBox>(m_review.get(), "spanBox");
    // The span box holds the hours drawn as item data.
    span->setCurrentIndex(span->findData(1)); // one hour drawn
    TimelineView* view = timeline();
    QCOMPARE(view->span(), 1);
    const PictureStamp target = ReviewArchive::at(13, 0, 7, 30);
    const int y = view->height() / 2;
    // xOf maps a stamp to the timeline's x coordinate.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(view->xOf(target), y));
    QVERIFY(m_review->currentStamp());
    // A pixel can stand for more than a second, so the click lands within ten seconds of the
    // target.
    QVERIFY2(qAbs(*m_review->currentStamp() - target) <= 10,
             qPrintable(QString::number(*m_review->currentStamp() - target)));

    // Shift and a drag select a range; a plain click selects nothing.
    QSignalSpy selected(view, &TimelineView::selectionChanged);
    const PictureStamp from = ReviewArchive::at(13, 0, 6, 0), to = ReviewArchive::at(13, 0, 8, 0);
    QTest::mousePress(view, Qt::LeftButton, Qt::ShiftModifier, QPoint(view->xOf(from), y));
    QTest::mouseMove(view, QPoint(view->xOf(to), y));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::ShiftModifier, QPoint(view->xOf(to), y));
    // The drag with Shift gives exactly one selection change.
    QCOMPARE(selected.count(), 1);
    QVERIFY(view->selection());
    QVERIFY(qAbs(view->selection()->from - from) <= 10);
    QVERIFY(qAbs(view->selection()->to - to) <= 10);
    QVERIFY(m_review->startExport(ArchiveReview::Range::Selection,
                                  m_station->root() + QStringLiteral("/selection.mp4")));
    QSignalSpy finished(m_review.get(), &ArchiveReview::exportFinished);
    QVERIFY(finished.wait(120'000));
    const auto result = finished.at(0).at(0).value<TimeLapseResult>();
    QCOMPARE(int(result.status), int(TimeLapseResult::Status::Written));
    // 00:06 to 00:08 is 120 seconds at one picture a second; the tolerance allows for pixel
    // rounding at each end.
    QVERIFY(qAbs(result.frames - 120) <= 20);
}

void tst_archivereview::keysSelectARange_data()
{
    QTest::addColumn<qint64>("from");
    QTest::addColumn<QList<int>>("keys"); // each with Shift
    // first and last are the range's first and last second as shown, or -1 for no range.
    QTest::addColumn<qint64>("first");    // the range's first and last second; none: -1
    QTest::addColumn<qint64>("last");

    const auto at = [](int minute, int second) { return ReviewArchive::at(13, 0, minute, second); };
    // Two steps on from 00:06:00 select 00:06:00 to 00:06:02.
    QTest::newRow("two pictures on")
        << at(6, 0) << QList<int>{Qt::Key_Right, Qt::Key_Right} << at(6, 0) << at(6, 2);
    // Up from 00:08:00 selects the minute before.
    QTest::newRow("a minute back") << at(8, 0) << QList<int>{Qt::Key_Up} << at(7, 0) << at(8, 0);
    // Down goes to 00:07:00 and Up back to 00:06:00; Left then passes the start, so the range
    // turns round to 00:05:59 to 00:06:00.
    QTest::newRow("on, then back over its start")
        << at(6, 0) << QList<int>{Qt::Key_Down, Qt::Key_Up, Qt::Key_Left} << at(5, 59) << at(6, 0);
    // Returning to the picture the range began at leaves no range.
    QTest::newRow("back to where it began: nothing")
        << at(6, 0) << QList<int>{Qt::Key_Right, Qt::Key_Left} << qint64(-1) << qint64(-1);
    // End goes to the day's last picture, which is the archive's newest.
    QTest::newRow("to the end of the day")
        << at(9, 0) << QList<int>{Qt::Key_End} << at(9, 0) << ReviewArchive::last();
    // Right does not move from the newest picture, so nothing is selected.
    QTest::newRow("at the last picture: nothing")
        << ReviewArchive::last() << QList<int>{Qt::Key_Right} << qint64(-1) << qint64(-1);
}

void tst_archivereview::keysSelectARange()
{
    QFETCH(qint64, from);
    QFETCH(QList<int>, keys);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    m_review->goToTime(from);
    TimelineView* view = timeline();
    view->setFocus();
    for (int key : keys)
        QTest::keyClick(view, Qt::Key(key), Qt::ShiftModifier);
    QCOMPARE(view->selection().has_value(), first >= 0);
    auto* status = control<QLabel>(m_review.get(), "statusText");
    if (first < 0) {
        QVERIFY(!view->accessibleDescription().contains(QStringLiteral("選択範囲")));
        return;
    }
    QCOMPARE(view->selection()->from, first);
    // The range's to lies one second past its last second.
    QCOMPARE(view->selection()->to, last + 1);
    // Shown and spoken: the range's first and last second.
    const auto time = [](PictureStamp stamp) {
        return PictureStamps::toDateTime(stamp).toString(QStringLiteral("HH:mm:ss"));
    };
    const QString range = QStringLiteral("選択範囲 %1〜%2").arg(time(first), time(last));
    QVERIFY2(view->accessibleDescription().endsWith(range),
             qPrintable(view->accessibleDescription()));
    QVERIFY2(status->text().startsWith(range), qPrintable(status->text()));
    // Plain keys go on through the pictures and keep the range; Delete lets it go.
    QTest::keyClick(view, Qt::Key_Left);
    QCOMPARE(view->selection()->from, first);
    QTest::keyClick(view, Qt::Key_Delete);
    QVERIFY(!view->selection());
    QVERIFY(!view->accessibleDescription().contains(QStringLiteral("選択範囲")));
    // With no range, the status says so.
    QCOMPARE(status->text(), QStringLiteral("範囲の選択はありません"));
}

void tst_archivereview::playbackKeepsTimeOrder_data()
{
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("everyPicture");
    // At 1x every picture is shown in turn; at 600x pictures may be skipped.
    QTest::newRow("1x") << 1 << true;
    QTest::newRow("600x") << 600 << false;
}

void tst_archivereview::playbackKeepsTimeOrder()
{
    QFETCH(int, speed);
    QFETCH(bool, everyPicture);
    auto* speedBox = control<QComboBox>(m_review.get(), "speedBox");
    // The speed box keeps the speed as item data.
    speedBox->setCurrentIndex(speedBox->findData(speed));
    const PictureStamp start =
        everyPicture ? ReviewArchive::at(12, 23, 59, 58) : ReviewArchive::first();
    m_review->goToTime(start);
    QSignalSpy shown(m_review.get(), &ArchiveReview::pictureShown);
    // Space toggles playback, and the play button's caption follows.
    QTest::keyClick(timeline(), Qt::Key_Space);
    auto* play = control<QPushButton>(m_review.get(), "playButton");
    QCOMPARE(play->text(), QStringLiteral("一時停止"));
    if (everyPicture) {
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 3, 30'000);
        QTest::keyClick(timeline(), Qt::Key_Space);
        QCOMPARE(play->text(), QStringLiteral("再生"));
    } else {
        // To the end of the archive, across midnight and the outage, and stops there.
        QTRY_COMPARE_WITH_TIMEOUT(play->text(), QStringLiteral("再生"), 60'000);
        QCOMPARE(m_review->currentStamp(), std::optional<PictureStamp>(ReviewArchive::last()));
    }
    PictureStamp before = start;
    // Each pictureShown signal carries the stamp that was shown.
    for (const QList<QVariant>& arguments : shown) {
        const PictureStamp stamp = arguments.at(0).value<PictureStamp>();
        if (everyPicture)
            QCOMPARE(stamp, before + 1); // one by one at the archive's pace
        else
            QVERIFY(stamp > before);
        before = stamp;
    }
    if (everyPicture)
        QVERIFY(before >= ReviewArchive::at(13, 0, 0, 0)); // and over midnight
}

void tst_archivereview::exportsTheHour()
{
    // From 00:07:00 the hour is 00:00 to 01:00 on the 13th.
    m_review->goToTime(ReviewArchive::at(13, 0, 7, 0));
    const QString target = m_station->root() + QStringLiteral("/hour.mp4");
    QSignalSpy finished(m_review.get(), &ArchiveReview::exportFinished);
    QVERIFY(m_review->startExport(ArchiveReview::Range::Hour, target));
    QVERIFY(m_review->exporting());
    // While an export runs, the export button is disabled.
    QVERIFY(!control<QPushButton>(m_review.get(), "exportButton")->isEnabled());
    QVERIFY(finished.wait(120'000));
    const auto result = finished.at(0).at(0).value<TimeLapseResult>();
    // 00:00:00 to 00:10:00 less the outage; the broken picture is skipped.
    const int pictures = 601 - int(ReviewArchive::gapTo() - ReviewArchive::gapFrom());
    QCOMPARE(result.frames, pictures - 1);
    // skipped counts the broken picture, which is why the frames are one short of the pictures.
    QCOMPARE(result.skipped, 1);
    QVERIFY(QFileInfo(target).isFile());
    // A single box reports the finished export and names the target.
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages.at(0).contains(target), qPrintable(m_messages.at(0)));
    QVERIFY(control<QPushButton>(m_review.get(), "exportButton")->isEnabled());
    // exporting() is only awaited, not asserted, after the signal, so it may clear after it.
    QTRY_VERIFY(!m_review->exporting());
}

void tst_archivereview::cancelledExportLeavesNothing()
{
    const QString target = m_station->root() + QStringLiteral("/day.mp4");
    QSignalSpy finished(m_review.get(), &ArchiveReview::exportFinished);
    QVERIFY(m_review->startExport(ArchiveReview::Range::Day, target));
    // The export is cancelled straight after it starts.
    QTest::mouseClick(control<QPushButton>(m_review.get(), "cancelButton"), Qt::LeftButton);
    QVERIFY(finished.wait(120'000));
    QCOMPARE(int(finished.at(0).at(0).value<TimeLapseResult>().status),
             int(TimeLapseResult::Status::Cancelled));
    // No partial video is left in the root; only plain files are listed, so the archive folders do
    // not count.
    const QStringList left = QDir(m_station->root()).entryList(QDir::Files);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
    QVERIFY(m_messages.isEmpty()); // the operator asked for it: no box
}

void tst_archivereview::picturesArchivedWhileOpen()
{
    // Publishes the same event that a successful poll does, carrying the archived picture's path.
    const auto archived = [](int camera, const QString& path) {
        StationEvent event;
        event.kind = StationEvent::Kind::PollSucceeded;
        event.camera = camera;
        event.archivedPicture = path;
        StationEventSource::instance().publish(event);
    };
    m_review->goToTime(ReviewArchive::at(13, 0, 9, 0));
    const PictureStamp shown = *m_review->currentStamp();
    // One second after the newest picture, so minute 10 gains its second picture.
    const QString name = PictureStamps::name(1, ReviewArchive::last() + 1);
    ReviewArchive::write(archiveFolder(), name, makeJpeg(160, 120, Qt::red));
    const size_t before = m_review->archive().size();
    // The picture is in camera 1's folder, but the event names camera 2, so it is ignored.
    archived(2, archiveFolder() + QLatin1Char('/') + name); // another camera
    QCOMPARE(m_review->archive().size(), before);
    archived(1, archiveFolder() + QLatin1Char('/') + name);
    QCOMPARE(m_review->archive().size(), before + 1);
    QCOMPARE(timeline()->timeline().perMinute[10], 2);
    QCOMPARE(m_review->currentStamp(), std::optional<PictureStamp>(shown)); // the view stays

    // A poll in an alarm: the picture is kept in the abnormality folder under the same name.
    const QString alarmed = PictureStamps::name(1, ReviewArchive::last() + 2);
    for (const char* folder : {"/archive", "/alarm"})
        ReviewArchive::write(m_station->root() + QLatin1String(folder), alarmed,
                             makeJpeg(160, 120, Qt::red));
    archived(1, archiveFolder() + QLatin1Char('/') + alarmed);
    // A single alarm picture makes a one-second alarm period, from its stamp to the next second.
    QCOMPARE(timeline()->timeline().alarms,
             (std::vector<TimePeriod>{{ReviewArchive::last() + 2, ReviewArchive::last() + 3}}));

    // A picture of a new day marks it in the calendar.
    const QString tomorrow = PictureStamps::name(1, ReviewArchive::at(14, 8, 0, 0));
    ReviewArchive::write(archiveFolder(), tomorrow, makeJpeg(160, 120, Qt::red));
    archived(1, archiveFolder() + QLatin1Char('/') + tomorrow);
    QCOMPARE(control<QCalendarWidget>(m_review.get(), "calendar")
                 ->dateTextFormat(QDate(2026, 12, 14))
                 .fontWeight(),
             int(QFont::Bold));
}

void tst_archivereview::eventMarkersOfTheDay()
{
    // The log folder may not exist yet in a fresh station.
    QVERIFY(QDir().mkpath(EventLog::folder()));
    ReviewArchive::write(
        EventLog::folder(), QStringLiteral("2026-12-13.log"),
        "2026-12-13T00:01:59+09:00 camera 1: poll failed: copy timed out\n"
        "2026-12-13T00:05:00+09:00 camera 1: polls succeed again after an outage of 3 min 01 s\n"
        "2026-12-13T00:06:00+09:00 camera 3: poll failed: no answer\n");
    // Opening the camera again reads the day's log.
    m_review->openCamera(1);
    const std::vector<EventMarker>& events = timeline()->timeline().events;
    // The camera 3 line is left out, leaving the outage and its recovery.
    QCOMPARE(events.size(), size_t(2));
    QCOMPARE(events[0].kind, EventMarker::Kind::Outage);
    QVERIFY(events[0].line.endsWith(QStringLiteral("copy timed out")));
}

void tst_archivereview::openedFromTheMonitoringWindows()
{
    Station station;
    station.start(false, false);
    // The review window opens on the main window's selected camera, read back from the state.
    station.mainWindow()->selectCamera(2);
    const qint16 camera = station.state().Camera_No;
    QTest::mouseClick(control<QPushButton>(station.mainWindow(), "CommandReview"), Qt::LeftButton);
    ArchiveReview* review = station.reviewWindow();
    QVERIFY(review);
    QVERIFY(review->isVisible());
    QCOMPARE(control<QComboBox>(review, "cameraBox")->currentData().toInt(), int(camera));
    // The archive folder is the camera's setting converted by Paths::toHost.
    QCOMPARE(review->archive().folder(),
             Paths::toHost(station.state().camera(camera).SaveFilePass));
    review->close();

    for (CameraSettings& c : station.state().Cameras)
        c.Cycle_Time = 30000; // no poll during the test
    // This radio button opens the multi window, which appears asynchronously.
    control<QRadioButton>(station.mainWindow(), "Option2_0")->click();
    QTRY_VERIFY(station.multiWindow() && station.multiWindow()->isVisible());
    QTest::mouseClick(control<QPushButton>(station.multiWindow(), "CommandReview"), Qt::LeftButton);
    QVERIFY(review->isVisible());
    // The same review window is shown again rather than a second one.
    QCOMPARE(station.reviewWindow(), review); // one window, opened again
}

void tst_archivereview::itsButtonMovesNoControl()
{
    // Every control of the main window stands where it stands without the review button; the
    // window is as wide as before, only taller by the button below the others.
    Station station;
    station.start(false, false);
    frmMain* main = station.mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    auto* button = control<QPushButton>(main, "CommandReview");
    // No accessible name is set, so the caption is what gets spoken.
    QCOMPARE(button->accessibleName(), QString());
    QCOMPARE(button->text(), QStringLiteral("画像履歴")); // the name a screen reader speaks
    // Records where each named, visible widget other than the button sits, in main window
    // coordinates.
    const auto places = [main, button] {
        QMap<QString, QRect> rects;
        for (QWidget* w : main->findChildren<QWidget*>())
            if (w != button && !w->objectName().isEmpty() && w->isVisible())
                rects.insert(w->objectName(), QRect(w->mapTo(main, QPoint()), w->size()));
        return rects;
    };
    const QSize size = main->size();
    const QMap<QString, QRect> with = places();
    button->hide();
    // The layout is recomputed at once so the places can be read without the button.
    main->layout()->activate();
    QCOMPARE(main->size().width(), size.width());
    QCOMPARE(places(), with);
}

QTEST_MAIN(tst_archivereview)
#include "tst_archivereview.moc"
