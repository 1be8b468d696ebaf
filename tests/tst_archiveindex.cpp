// The archive as the review window sees it: pictures known by their names, a day's minutes,
// gaps and alarm periods, stepping to gaps and alarms, and the event log's markers.

#include "ReviewArchive.h"
#include "TestSupport.h"
#include "core/review/ArchiveIndex.h"
#include "core/review/ArchiveTimeline.h"
#include "core/review/EventMarkers.h"

#include <QTest>

class tst_archiveindex : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parsesNames_data();
    void parsesNames();
    void indexesOnlyTheCamerasRegularPictures();
    void missingFolderIsEmpty();
    void dayMinutesGapsAndAlarms();
    void gapsAndAlarmsAreFoundFromAPicture();
    void livePictureJoinsTheIndex();
    void readsEventMarkers_data();
    void readsEventMarkers();
    void readsTheDaysLogFile();

private:
    QTemporaryDir m_dir;
    QString archiveFolder() const { return m_dir.filePath(QStringLiteral("archive")); }
    QString alarmFolder() const { return m_dir.filePath(QStringLiteral("alarm")); }
};

void tst_archiveindex::initTestCase()
{
    // Stop here if the temporary directory could not be made, since both folder paths below depend
    // on it.
    QVERIFY(m_dir.isValid());
    // Only the construction matters: the temporary ReviewArchive is dropped at once, while the
    // pictures it writes into both folders stay for the whole run.
    ReviewArchive(archiveFolder(), alarmFolder()); // written once for every test
}

// Each row gives a file name, the camera asked for and the time expected, or an empty time when
// the name must be refused.
void tst_archiveindex::parsesNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("camera");
    QTest::addColumn<QString>("time"); // empty: no picture of the camera

    // The name is cam, one camera digit, then two digits each of year, month, day, hour, minute
    // and second: cam1 + 26 12 13 03 15 02 gives 2026-12-13T03:15:02.
    QTest::newRow("picture") << "cam1261213031502.jpg" << 1 << "2026-12-13T03:15:02";
    // Two-digit years count from 2000, so 00 is 2000 here and 99 is 2099 in the next row.
    QTest::newRow("camera 4") << "cam4000101000000.jpg" << 4 << "2000-01-01T00:00:00";
    QTest::newRow("last second of a year") << "cam2991231235959.jpg" << 2 << "2099-12-31T23:59:59";
    // The name carries camera 2 while camera 1 is asked for, so parsing fails even though the rest
    // is valid.
    QTest::newRow("another camera") << "cam2261213031502.jpg" << 1 << "";
    // February 30 has digits in range but is not a date, so the date itself is checked, not only
    // the digits.
    QTest::newRow("no such day") << "cam1260230031502.jpg" << 1 << "";
    QTest::newRow("hour 24") << "cam1261213241502.jpg" << 1 << "";
    QTest::newRow("minute 60") << "cam1261213036002.jpg" << 1 << "";
    QTest::newRow("letters") << "cam12612130315x2.jpg" << 1 << "";
    QTest::newRow("upper case") << "cam1261213031502.JPG" << 1 << "";
    // A name with more after .jpg, such as a file still being copied, is not a picture.
    QTest::newRow("temporary") << "cam1261213031502.jpg.0123456789abcdef.part" << 1 << "";
    QTest::newRow("short") << "cam126121303150.jpg" << 1 << "";
    QTest::newRow("marker") << "IjyouFile.txt" << 1 << "";
}

void tst_archiveindex::parsesNames()
{
    QFETCH(QString, name);
    QFETCH(int, camera);
    QFETCH(QString, time);
    // parse takes a byte pointer and a length, so the name is turned into Latin-1 bytes first;
    // every name in the table is plain ASCII.
    const QByteArray bytes = name.toLatin1();
    const std::optional<PictureStamp> stamp =
        PictureStamps::parse(bytes.constData(), size_t(bytes.size()), camera);
    // Parsing must succeed exactly when the row gives a time.
    QCOMPARE(stamp.has_value(), !time.isEmpty());
    if (!stamp)
        return;
    const QDateTime written = PictureStamps::toDateTime(*stamp);
    QCOMPARE(written.toString(Qt::ISODate), time + QLatin1Char('Z')); // as written, no zone
    // name rebuilds the file name from camera and stamp, so parse and name must be inverses for
    // every valid row.
    QCOMPARE(PictureStamps::name(camera, *stamp), name);              // and back
    // text gives the stamp in the slash form shown in the review window, checked against the same
    // time formatted by Qt.
    QCOMPARE(PictureStamps::text(*stamp), written.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")));
}

void tst_archiveindex::indexesOnlyTheCamerasRegularPictures()
{
    // The index covers one camera's pictures in one folder; scan fills it and reports success
    // through ok().
    ArchiveIndex index(archiveFolder(), 1);
    QVERIFY(index.scan().ok());
    // The link and the named pipe at picture names, camera 2's picture and the marker are out.
    QCOMPARE(int(index.size()), ReviewArchive::pictures());
    QCOMPARE(index.at(0), ReviewArchive::first());
    QCOMPARE(index.at(index.size() - 1), ReviewArchive::last());
    // Everything that finds positions by time relies on the stamps being kept in ascending order.
    QVERIFY(std::is_sorted(index.stamps().begin(), index.stamps().end()));
    QCOMPARE(index.days(), (QList<QDate>{QDate(2026, 12, 12), QDate(2026, 12, 13)}));
    // dayRange returns a pair of positions whose difference is the day's count.
    const auto [first, last] = index.dayRange(QDate(2026, 12, 12));
    // 600 is ten full minutes, 23:50 to 23:59, at one picture a second, the same minutes
    // dayMinutesGapsAndAlarms finds filled on the 12th.
    QCOMPARE(int(last - first), 600);
    // path joins the folder and the picture's name; position 0 is the archive's first picture,
    // 23:50:00 on the 12th.
    QCOMPARE(index.path(0), archiveFolder() + QStringLiteral("/cam1261212235000.jpg"));

    // The same folder indexed for camera 2 holds just its one picture.
    ArchiveIndex other(archiveFolder(), 2);
    QVERIFY(other.scan().ok());
    QCOMPARE(int(other.size()), 1);
}

void tst_archiveindex::missingFolderIsEmpty()
{
    // A folder that does not exist still scans without error; it simply yields an empty index.
    ArchiveIndex index(m_dir.filePath(QStringLiteral("nothing")), 1);
    QVERIFY(index.scan().ok());
    QVERIFY(index.empty());
    QVERIFY(index.days().isEmpty());
    // On an empty index nearest finds no picture.
    QVERIFY(!index.nearest(0));
}

void tst_archiveindex::dayMinutesGapsAndAlarms()
{
    ArchiveIndex archive(archiveFolder(), 1);
    ArchiveIndex alarms(alarmFolder(), 1);
    QVERIFY(archive.scan().ok());
    QVERIFY(alarms.scan().ok());

    // The last argument is the camera cycle in milliseconds, which sets how long a pause must last
    // to count as an outage.
    const DayTimeline evening = DayTimeline::build(archive, alarms, QDate(2026, 12, 12), 1000);
    // perMinute is indexed by minute of the day, so 23 * 60 + 49 is 23:49, just before the
    // archive's first picture.
    QCOMPARE(evening.perMinute[23 * 60 + 49], 0);
    for (int minute = 23 * 60 + 50; minute < 24 * 60; ++minute)
        QCOMPARE(evening.perMinute[size_t(minute)], 60);
    QVERIFY(evening.gaps.empty()); // nothing before the archive's first picture is known
    QCOMPARE(evening.alarms,
             (std::vector<TimePeriod>{{ReviewArchive::alarmFrom(), ReviewArchive::alarmTo()}}));

    const DayTimeline night = DayTimeline::build(archive, alarms, QDate(2026, 12, 13), 1000);
    QCOMPARE(night.perMinute[0], 60);
    QCOMPARE(night.perMinute[1], 60);
    QCOMPARE(night.perMinute[2], 0);
    QCOMPARE(night.perMinute[4], 0);
    QCOMPARE(night.perMinute[5], 60); // the broken picture is a picture all the same
    // Minute 10 holds only 00:10:00, the archive's last picture.
    QCOMPARE(night.perMinute[10], 1);
    QCOMPARE(night.gaps,
             (std::vector<TimePeriod>{{ReviewArchive::gapFrom(), ReviewArchive::gapTo()}}));
    QVERIFY(night.alarms.empty());

    // An outage is more than three cycles without a picture: three seconds are none at a
    // cycle of one second, four are.
    ArchiveIndex steps;
    // Pictures at 12:00:00, 12:00:03 and 12:00:07 on the 13th leave pauses of three and four
    // seconds.
    for (int second : {0, 3, 7})
        steps.add(ReviewArchive::at(13, 12, 0, second));
    // Only the four-second pause is an outage; it runs from one second after the picture at
    // 12:00:03 to the next picture at 12:00:07.
    QCOMPARE(DayTimeline::build(steps, alarms, QDate(2026, 12, 13), 1000).gaps,
             (std::vector<TimePeriod>{
                 {ReviewArchive::at(13, 12, 0, 4), ReviewArchive::at(13, 12, 0, 7)}}));
    // With a two-second cycle four seconds are only two cycles, so no outage is reported.
    QVERIFY(DayTimeline::build(steps, alarms, QDate(2026, 12, 13), 2000).gaps.empty());
    // A day without pictures between two with pictures is one outage, the whole day.
    ArchiveIndex sparse;
    sparse.add(ReviewArchive::at(11, 12, 0, 0));
    sparse.add(ReviewArchive::at(13, 12, 0, 0));
    // The pictures lie on the 11th and the 13th, so the outage on the 12th is clipped to that day,
    // from its midnight to the next.
    const DayTimeline empty = DayTimeline::build(sparse, alarms, QDate(2026, 12, 12), 1000);
    QCOMPARE(empty.gaps, (std::vector<TimePeriod>{
                             {ReviewArchive::at(12, 0, 0, 0), ReviewArchive::at(13, 0, 0, 0)}}));
}

void tst_archiveindex::gapsAndAlarmsAreFoundFromAPicture()
{
    ArchiveIndex archive(archiveFolder(), 1);
    ArchiveIndex alarms(alarmFolder(), 1);
    QVERIFY(archive.scan().ok());
    QVERIFY(alarms.scan().ok());
    // afterGap is the position of the first picture at or after the outage's end, the one that
    // closes it.
    const size_t afterGap = archive.lowerBound(ReviewArchive::gapTo());
    // nextGap works on positions and returns the picture that ends the next outage.
    QCOMPARE(ArchiveTimeline::nextGap(archive, 0, 1000), std::optional<size_t>(afterGap));
    QCOMPARE(ArchiveTimeline::nextGap(archive, afterGap, 1000), std::nullopt);
    QCOMPARE(ArchiveTimeline::previousGap(archive, archive.size() - 1, 1000),
             std::optional<size_t>(afterGap));
    // Starting at the picture that ends the outage, previousGap does not find that same outage
    // again.
    QCOMPARE(ArchiveTimeline::previousGap(archive, afterGap, 1000), std::nullopt);

    // nextAlarm and previousAlarm work on stamps rather than positions and return where an alarm
    // period begins.
    QCOMPARE(ArchiveTimeline::nextAlarm(alarms, ReviewArchive::first(), 1000),
             std::optional<PictureStamp>(ReviewArchive::alarmFrom()));
    // The search is strictly after the given stamp, so standing at the alarm's start finds nothing
    // more.
    QCOMPARE(ArchiveTimeline::nextAlarm(alarms, ReviewArchive::alarmFrom(), 1000), std::nullopt);
    QCOMPARE(ArchiveTimeline::previousAlarm(alarms, ReviewArchive::last(), 1000),
             std::optional<PictureStamp>(ReviewArchive::alarmFrom()));
    QCOMPARE(ArchiveTimeline::previousAlarm(alarms, ReviewArchive::alarmFrom(), 1000),
             std::nullopt);
}

void tst_archiveindex::livePictureJoinsTheIndex()
{
    QTemporaryDir dir;
    // A fresh empty folder indexed for camera 3.
    ArchiveIndex index(dir.path(), 3);
    QVERIFY(index.scan().ok());
    const QString picture = dir.filePath(QStringLiteral("cam3261213120000.jpg"));
    // The file is written before add is called.
    ReviewArchive::write(dir.path(), QStringLiteral("cam3261213120000.jpg"),
                         makeJpeg(8, 8, Qt::red));
    // add returns true only when the picture is new to the index.
    QVERIFY(index.add(picture));
    QVERIFY(!index.add(picture));                                              // known already
    QVERIFY(!index.add(dir.filePath(QStringLiteral("cam1261213120001.jpg")))); // another camera
    // A camera-3 name under a different folder is refused as well; no file is written at that
    // path.
    QVERIFY(!index.add(m_dir.filePath(QStringLiteral("archive/cam3261213120002.jpg"))));
    // The content is not a JPEG, yet the picture is indexed just the same.
    ReviewArchive::write(dir.path(), QStringLiteral("cam3261213115959.jpg"), "x");
    QVERIFY(index.add(dir.filePath(QStringLiteral("cam3261213115959.jpg"))));
    QCOMPARE(index.size(), size_t(2));
    // The picture added second is a second earlier, so it is placed first to keep the order.
    QCOMPARE(index.at(0), ReviewArchive::at(13, 11, 59, 59)); // in time order
}

void tst_archiveindex::readsEventMarkers_data()
{
    QTest::addColumn<QString>("line");
    // Each row gives a log line and the marker kind expected when reading for camera 2.
    QTest::addColumn<int>("kind"); // -1: no marker for camera 2

    using K = EventMarker::Kind;
    // Main window lines name no camera, so they count for every camera.
    QTest::newRow("main window start")
        << "2026-12-13T00:01:00+09:00 monitoring started by the run button" << int(K::Started);
    // A time without a zone offset is read as well.
    QTest::newRow("main window stop")
        << "2026-12-13T00:01:00 monitoring stopped by the stop button" << int(K::Stopped);
    QTest::newRow("camera start")
        << "2026-12-13T00:01:00+09:00 camera 2: monitoring started by its Run button"
        << int(K::Started);
    // A line for camera 3 gives no marker when camera 2 is asked for.
    QTest::newRow("another camera")
        << "2026-12-13T00:01:00+09:00 camera 3: monitoring started by its Run button" << -1;
    QTest::newRow("outage") << "2026-12-13T00:02:00+09:00 camera 2: poll failed: copy timed out"
                            << int(K::Outage);
    QTest::newRow("recovery")
        << "2026-12-13T00:05:00+09:00 camera 2: polls succeed again after an outage of 3 min 00 s"
        << int(K::Recovery);
    QTest::newRow("communication error")
        << "2026-12-13T00:06:00+09:00 camera 2 (Gate): communication error after 5 failed polls; "
           "monitoring stopped by the retry limit"
        << int(K::CommunicationError);
    QTest::newRow("alarm") << "2026-12-13T00:07:00+09:00 camera 2 (Gate): alarm raised: the site "
                              "reports an abnormality"
                           << int(K::Alarm);
    QTest::newRow("command")
        << "2026-12-13T00:08:00+09:00 camera 2: command HOME sent: Send Command OK"
        << int(K::Command);
    // Saved settings are not a kind of marker.
    QTest::newRow("settings")
        << "2026-12-13T00:09:00+09:00 camera 2: settings saved, changed: Cycle_Time" << -1;
    QTest::newRow("station") << "2026-12-13T00:09:00+09:00 station started (--run) in /root" << -1;
    QTest::newRow("no time") << "camera 2: poll failed: x" << -1;
    // Camera 12 is a different camera from camera 2.
    QTest::newRow("camera 12") << "2026-12-13T00:01:00+09:00 camera 12: poll failed: x" << -1;
}

void tst_archiveindex::readsEventMarkers()
{
    QFETCH(QString, line);
    QFETCH(int, kind);
    const std::optional<EventMarker> marker = EventMarkers::parseLine(line, 2);
    QCOMPARE(marker.has_value(), kind >= 0);
    if (!marker)
        return;
    QCOMPARE(int(marker->kind), kind);
    // The marker keeps the whole line, as it was read.
    QCOMPARE(marker->line, line);
    // Every row reads as the 13th, although 00:0x at +09:00 still falls on the 12th in UTC: the
    // clock time as written is kept.
    QCOMPARE(PictureStamps::dayOf(marker->at), QDate(2026, 12, 13));
}

void tst_archiveindex::readsTheDaysLogFile()
{
    QTemporaryDir log;
    // The day's log is named after its date and mixes camera 1 and 2 lines with a line that is not
    // valid text.
    ReviewArchive::write(log.path(), QStringLiteral("2026-12-13.log"),
                         "2026-12-13T00:02:00+09:00 camera 1: poll failed: copy timed out\n"
                         "2026-12-13T00:02:30+09:00 camera 2: poll failed: no answer\n"
                         "\xFF\xFE broken line\n"
                         "2026-12-13T00:05:00+09:00 camera 1: polls succeed again after an "
                         "outage of 3 min 00 s\n");
    // read opens the log file for the given day in the folder and keeps the camera's markers.
    const std::vector<EventMarker> markers = EventMarkers::read(log.path(), QDate(2026, 12, 13), 1);
    // Only the two camera-1 lines count; the camera-2 line and the broken line give nothing.
    QCOMPARE(markers.size(), size_t(2));
    QCOMPARE(markers[0].at, ReviewArchive::at(13, 0, 2, 0));
    QCOMPARE(markers[1].kind, EventMarker::Kind::Recovery);
    // There is no log file for the 12th, so the result is empty.
    QVERIFY(EventMarkers::read(log.path(), QDate(2026, 12, 12), 1).empty());
}

QTEST_GUILESS_MAIN(tst_archiveindex)
#include "tst_archiveindex.moc"
