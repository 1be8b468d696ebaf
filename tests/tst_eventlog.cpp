/*
 * Tests the station's event log. EventLogFile writes one UTF-8 file per day, with each line an ISO
 * time stamp followed by the event text, and prunes older day files by a retention count in days.
 * It refuses to write into a named pipe, through a file standing where the folder should be, or
 * into a log folder that is a symbolic link. StationEvents turns camera happenings into log lines
 * under a logging category and publishes each one as a StationEvent on StationEventSource, while
 * writing only changes of state such as the first failure of an outage and its recovery. init
 * clears StationEvents and reopens EventLog before every test so one test's state cannot silence
 * lines in the next.
 */
#include "TestSupport.h"
#include "core/monitor/StationEventSource.h"
#include "core/monitor/StationEvents.h"
#include "core/platform/EventLog.h"
#include "core/platform/Logging.h"
#include "core/platform/SafeFile.h"
#include "core/settings/CameraSettings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <sys/stat.h>

namespace {

// The whole file is read and split on newlines with empty pieces dropped; a file that cannot be
// opened gives an empty list, so a missing day file compares as having no lines.
QStringList linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Today's lines of the station's event log, without their time stamps.
QStringList todaysEvents()
{
    // The object is only used to name today's day file, so the retention passed does not matter
    // here.
    EventLogFile file(EventLog::folder(), 0);
    QStringList events;
    for (const QString& line : linesOf(file.fileFor(QDate::currentDate())))
        events << line.section(QLatin1Char(' '), 1);
    return events;
}

} // namespace

class tst_eventlog : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test: it clears what StationEvents has recorded between calls and reopens
    // the log with the default retention.
    void init()
    {
        StationEvents::reset();
        EventLog::open(EventLog::kDefaultRetentionDays);
    }

    void aLineIsIsoTimeAndTextInUtf8()
    {
        QTemporaryDir dir;
        EventLogFile log(dir.path() + QStringLiteral("/log"), 30);
        // A fixed +09:00 offset shows that the stamp keeps the offset of the time given instead of
        // converting it.
        const QDateTime when(QDate(2026, 12, 12), QTime(3, 4, 5), QTimeZone(9 * 3600));
        // The CR LF pair in the text turns into two spaces in the expected line, so an event stays
        // on a single line of the file.
        QVERIFY(log.append(when, QStringLiteral("camera 2 (本社屋上): poll failed:\r\nno answer")));
        QVERIFY(log.append(when.addSecs(60), QStringLiteral("second")));
        const QStringList lines = linesOf(dir.path() + QStringLiteral("/log/2026-12-12.log"));
        QCOMPARE(lines,
                 QStringList({QStringLiteral("2026-12-12T03:04:05+09:00 camera 2 (本社屋上): poll "
                                             "failed:  no answer"),
                              QStringLiteral("2026-12-12T03:05:05+09:00 second")}));
        // A time one day later goes to the next day's file, which is named after the date of the
        // appended time.
        QVERIFY(log.append(when.addDays(1), QStringLiteral("next day")));
        QCOMPARE(linesOf(log.fileFor(QDate(2026, 12, 13))).size(), 1);
    }

    void oldDayFilesGo_data()
    {
        QTest::addColumn<int>("retention");
        QTest::addColumn<QStringList>("kept");
        // Only names made of a full date and .log count as day files; notes.txt and the month-only
        // name are kept in every row.
        const QStringList all{"2026-09-01.log", "2026-12-01.log", "2026-12-09.log",
                              "2026-12-10.log", "2026-12-12.log", "notes.txt",
                              "2026-12.log"};
        // With retention 2 and an append on the 12th, the files of the 10th and the 12th stay and
        // the 9th goes, so a day file survives when it is at most two days older than the append.
        QTest::newRow("two days") << 2
                                  << QStringList{"2026-12-10.log", "2026-12-12.log", "2026-12.log",
                                                 "notes.txt"};
        // Counting thirty days back from the 12th keeps the 1st of the same month and removes the
        // file about three months older.
        QTest::newRow("thirty days")
            << 30 << QStringList{"2026-12-01.log", "2026-12-09.log", "2026-12-10.log",
                                 "2026-12-12.log", "2026-12.log",    "notes.txt"};
        // Retention 0 turns pruning off.
        QTest::newRow("zero keeps all") << 0 << all;
    }

    void oldDayFilesGo()
    {
        QFETCH(int, retention);
        QFETCH(QStringList, kept);
        QTemporaryDir dir;
        const QStringList all{"2026-09-01.log", "2026-12-01.log", "2026-12-09.log",
                              "2026-12-10.log", "2026-12-12.log", "notes.txt",
                              "2026-12.log"};
        for (const QString& name : all) {
            // The files are all created now and left empty, so the pruning seen can only follow
            // their names.
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        EventLogFile log(dir.path(), retention);
        // Pruning counts back from the date of this appended time, not from the clock, which makes
        // the rows independent of when the test runs.
        QVERIFY(log.append(QDateTime(QDate(2026, 12, 12), QTime(0, 0, 1)), QStringLiteral("x")));
        QStringList names = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        kept.sort();
        QCOMPARE(names, kept);
    }

    void anUnwritableFolderIsReportedNotFatal()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("log")));
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        EventLogFile log(blocker.fileName(), 30);
        // ignoreMessage also fails the test if no matching warning is printed, so the failure must
        // be reported and not merely returned.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("event log: cannot"));
        QVERIFY(!log.append(QDateTime::currentDateTime(), QStringLiteral("lost")));
    }

    // A named pipe at today's name is refused at once (no reader would ever come), and the
    // next day's file is written as always.
    void aPipeAtTodaysFileNeitherBlocksNorIsWritten()
    {
        QTemporaryDir dir;
        const QDate today(2026, 12, 12);
        EventLogFile log(dir.path(), 30);
        // mkfifo places a named pipe, readable and writable by the owner, exactly where today's
        // file would go; opening it for writing would normally wait for a reader.
        QVERIFY(::mkfifo(QFile::encodeName(log.fileFor(today)).constData(), 0600) == 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("event log: cannot write"));
        // The append has to come back with false rather than hang on the pipe.
        QVERIFY(!log.append(QDateTime(today, QTime(1, 0)), QStringLiteral("lost")));
        // The refusal is per day: the next day's file is created and written normally.
        QVERIFY(log.append(QDateTime(today.addDays(1), QTime(1, 0)), QStringLiteral("kept")));
        QCOMPARE(linesOf(log.fileFor(today.addDays(1))).size(), 1);
    }

    // A log/ folder that is a link (a site that can write into the station folder planted it)
    // is neither written into nor pruned: its target's files stay as they are, the lines go to
    // the journal, and the refusal is said once.
    void aLinkedLogFolderIsNeverUsed()
    {
        TempStation root;
        QTemporaryDir outside;
        const QStringList theirs{"2020-01-01.log", "2026-12-12.log"};
        for (const QString& name : theirs)
            QVERIFY(SafeFile::save(outside.filePath(name), "theirs\n", false).ok());
        QVERIFY(QDir().mkpath(Paths::stationFolder()));
        // The station's log folder becomes a symbolic link to the outside folder.
        QVERIFY(QFile::link(outside.path(), EventLog::folder()));
        EventLogFile log(EventLog::folder(), 30);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("journal only"));
        const QDateTime when(QDate(2026, 12, 12), QTime(1, 0));
        // Both appends report failure, and the warning matched says the lines go to the journal
        // only.
        QVERIFY(!log.append(when, QStringLiteral("first")));
        QVERIFY(!log.append(when, QStringLiteral("second"))); // no second warning
        // The target's listing and every file's content must be exactly as they were planted.
        QCOMPARE(QDir(outside.path()).entryList(QDir::Files, QDir::Name), theirs);
        for (const QString& name : theirs)
            QCOMPARE(linesOf(outside.filePath(name)), QStringList{QStringLiteral("theirs")});
    }

    void eventsGoToTheStationFolderAndTheCategory()
    {
        TempStation root;
        // The event is also printed as an info message of its category, with the same text as the
        // log line.
        QTest::ignoreMessage(QtInfoMsg, "camera 3: command ZOOM sent: 0 (done)");
        StationEvents::commandSent(lcControl(), 3, QStringLiteral("ZOOM"),
                                   QStringLiteral("0 (done)"));
        // EventLog::folder must equal what TempStation::host makes of the station's Windows-style
        // log path.
        QCOMPARE(EventLog::folder(), root.host(QStringLiteral("c:\\zel\\vantix3\\log")));
        QCOMPARE(todaysEvents(),
                 QStringList{QStringLiteral("camera 3: command ZOOM sent: 0 (done)")});
    }

    void onlyTheFirstFailureAndTheRecoveryAreWritten()
    {
        TempStation root;
        // Camera 1 never failed, so anything it logs as a warning fails the test at once.
        QTest::failOnWarning(QRegularExpression("camera 1"));
        QSignalSpy published(&StationEventSource::instance(), &StationEventSource::event);
        for (int poll = 0; poll < 3; ++poll)
            StationEvents::pollFailed(2, QStringLiteral("picture copy: no such file"), {});
        StationEvents::pollSucceeded(lcMonitor(), 2, {});
        StationEvents::pollSucceeded(lcMonitor(), 2, {});
        StationEvents::pollSucceeded(lcMonitor(), 1, {}); // never down: nothing to say
        // Every poll reaches the event source; the outage's start and end are lines too.
        using Kind = StationEvent::Kind;
        QList<Kind> kinds;
        for (const QList<QVariant>& args : std::as_const(published))
            kinds << args.at(0).value<StationEvent>().kind;
        // Every poll is published even when it writes nothing; OutageBegan comes right after the
        // first failure, OutageEnded right after the first success that follows, and camera 1,
        // never down, publishes only its PollSucceeded.
        QCOMPARE(kinds, QList<Kind>({Kind::PollFailed, Kind::OutageBegan, Kind::PollFailed,
                                     Kind::PollFailed, Kind::PollSucceeded, Kind::OutageEnded,
                                     Kind::PollSucceeded, Kind::PollSucceeded}));
        const QStringList events = todaysEvents();
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0], QStringLiteral("camera 2: poll failed: picture copy: no such file"));
        // The outage length depends on the clock, so only its form, a whole number of seconds, is
        // checked.
        QVERIFY2(QRegularExpression("^camera 2: polls succeed again after an outage of \\d+ s$")
                     .match(events[1])
                     .hasMatch(),
                 qPrintable(events[1]));
    }

    // The alarm stays on screen after the site's marker went, until the station removes the
    // marker: the log says so rather than calling it cleared.
    void anAlarmStaysShownUntilTheStationRemovesTheMarker()
    {
        TempStation root;
        // The first absent report writes nothing, the first present one raises the alarm, the
        // repeat writes nothing, the next absent one says the marker went while the alarm stays
        // shown, and the last repeat again adds nothing.
        for (bool present : {false, true, true, false, false})
            StationEvents::alarmState(lcMulti(), 4, present, QStringLiteral("倉庫"));
        // The marker deleted for a full folder takes a raised alarm down with it.
        StationEvents::alarmState(lcMulti(), 4, true, QString());
        // The present report just above, made without a name, raised the alarm again and its line
        // has no name part; this deletion writes the full-folder line.
        StationEvents::markerDeleted(lcMulti(), 4, QString());
        // This absent report, coming after the marker was deleted, says the alarm was cleared
        // together with the marker.
        StationEvents::alarmState(lcMulti(), 4, false, QString());
        QCOMPARE(
            todaysEvents(),
            QStringList({"camera 4 (倉庫): alarm raised: the site reports an abnormality",
                         "camera 4 (倉庫): site marker gone; alarm shown until the station "
                         "removes the marker",
                         "camera 4: alarm raised again: the site reports an abnormality",
                         "camera 4: abnormality marker deleted, the abnormality folder is full",
                         "camera 4: alarm cleared with the marker"}));
    }

    // The retry limit's line says what is wrong when it is not the network.
    void aStopSaysWhatIsWrong_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("line");
        // An empty fault gives the generic communication error wording; any other fault text takes
        // its place before the count of failed polls.
        QTest::newRow("the network") << QString()
                                     << "camera 1 (東門): communication error after 3 failed "
                                        "polls; monitoring stopped by the retry limit";
        QTest::newRow("the archive folder")
            << "保存フォルダに書き込めません: /srv/arc1"
            << "camera 1 (東門): 保存フォルダに書き込めません: /srv/arc1 after 3 failed polls; "
               "monitoring stopped by the retry limit";
        QTest::newRow("a refused login") << "FTPログインが拒否されました（530）"
                                         << "camera 1 (東門): FTPログインが拒否されました（530） "
                                            "after 3 failed polls; monitoring stopped by the "
                                            "retry limit";
    }
    void aStopSaysWhatIsWrong()
    {
        QFETCH(QString, fault);
        QFETCH(QString, line);
        TempStation root;
        QSignalSpy published(&StationEventSource::instance(), &StationEventSource::event);
        StationEvents::communicationErrorStop(lcMonitor(), 1, 3, QStringLiteral("東門"), fault);
        QCOMPARE(todaysEvents(), QStringList{line});
        // One stop publishes exactly one event, which carries the fault text unchanged as its
        // reason.
        QCOMPARE(published.size(), 1);
        QCOMPARE(published.at(0).at(0).value<StationEvent>().reason, fault);
    }

    void aSaveNamesTheChangedFieldsNeverThePassword()
    {
        TempStation root;
        CameraSettings before;
        before.IjyouTutiFTPPass = QStringLiteral("old-secret");
        before.Cycle_Time = 5000;
        CameraSettings after = before;
        after.IjyouTutiFTPPass = QStringLiteral("new-secret");
        after.Cycle_Time = 3000;
        after.IjyouTutiFTPName = QStringLiteral("cam.example:2121");
        // The password field is listed by name like the other changed fields, but its values never
        // reach the result.
        const QStringList fields = StationEvents::changedFields(before, after);
        QCOMPARE(fields,
                 QStringList({QStringLiteral("Cycle_Time"), QStringLiteral("IjyouTutiFTPName"),
                              QStringLiteral("IjyouTutiFTPPass")}));
        // Settings compared with themselves give an empty list, so an unchanged save names no
        // fields.
        QVERIFY(StationEvents::changedFields(after, after).isEmpty());
        StationEvents::settingsSaved(lcSettings(), 1, fields);
        const QStringList events = todaysEvents();
        QCOMPARE(events,
                 QStringList{QStringLiteral("camera 1: settings saved, changed: Cycle_Time, "
                                            "IjyouTutiFTPName, IjyouTutiFTPPass")});
        // Neither password value may appear anywhere in the written lines.
        QVERIFY(!events.join(QLatin1Char('\n')).contains(QStringLiteral("secret")));
    }
};

QTEST_GUILESS_MAIN(tst_eventlog)
#include "tst_eventlog.moc"
