/*
 * Exercises single steps of a camera poll in PollCycle: counting a failed poll against the
 * cameras' retry limits, building the FTP session URL, turning the first reason for a failure into
 * one log line, and planning how a poll's picture is kept in a camera's abnormality folder. Each
 * test hands in a MonitorState or CameraSettings and reads the result back. Log output is caught
 * by swapping the Qt message handler for the length of one action.
 */
#include "TestSupport.h"
#include "core/monitor/Archive.h"
#include "core/monitor/PollCycle.h"
#include "core/monitor/StationEventSource.h"
#include "core/platform/Logging.h"

#include <QFile>
#include <QTest>
#include <limits>

namespace {

QStringList g_lines;

void collect(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    // Prefixes each message with its logging category, the way the expected lines spell it.
    g_lines << QString::fromLatin1(context.category) + QStringLiteral(": ") + message;
}

// The lines the station writes while action runs, as a person filtering the log sees them.
QStringList logLines(const std::function<void()>& action)
{
    g_lines.clear();
    // g_lines is cleared first so each call sees only its own lines, and the previous handler is
    // put back afterwards so later output goes where it went before.
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    action();
    qInstallMessageHandler(previous);
    return g_lines;
}

} // namespace

class tst_pollcycle : public QObject
{
    Q_OBJECT
private slots:
    void countFailure_data()
    {
        QTest::addColumn<QList<int>>("counts"); // cameras 1-4 before the failure
        QTest::addColumn<QList<int>>("limits");
        QTest::addColumn<int>("camera");
        QTest::addColumn<int>("count");     // shown for the failure
        // A stopLimit of -1 means the result must carry no retry limit.
        QTest::addColumn<int>("stopLimit"); // -1: no stop
        QTest::addColumn<int>("countAfter");
        QTest::newRow("below the limit")
            << QList<int>{1, 0, 0, 0} << QList<int>{3, 3, 3, 3} << 1 << 2 << -1 << 2;
        QTest::newRow("at the limit")
            << QList<int>{2, 0, 0, 0} << QList<int>{3, 3, 3, 3} << 1 << 3 << 3 << 0;
        // Camera 4's limit of 0 equals its count of 0: camera 1 stops with its own limit.
        QTest::newRow("another camera's limit of 0")
            << QList<int>{0, 0, 0, 0} << QList<int>{5, 5, 5, 0} << 1 << 1 << 5 << 0;
        // A negative limit is never reached: the count just grows, here from 40 to 41, and is not
        // reset.
        QTest::newRow("a negative limit is never reached")
            << QList<int>{40, 1, 1, 1} << QList<int>{-1, 9, 9, 9} << 1 << 41 << -1 << 41;
        // At the largest qint16 the count is held there instead of wrapping round to a negative
        // number.
        QTest::newRow("the count stops short of overflowing")
            << QList<int>{std::numeric_limits<qint16>::max(), 1, 1, 1} << QList<int>{-1, 9, 9, 9}
            << 1 << int(std::numeric_limits<qint16>::max()) << -1
            << int(std::numeric_limits<qint16>::max());
    }
    void countFailure()
    {
        QFETCH(QList<int>, counts);
        QFETCH(QList<int>, limits);
        QFETCH(int, camera);
        QFETCH(int, count);
        QFETCH(int, stopLimit);
        QFETCH(int, countAfter);
        MonitorState state;
        for (int k = 1; k <= 4; ++k) {
            // Counts and limits are qint16 fields, so the int rows are narrowed here.
            state.camera(k).Retry_Count = static_cast<qint16>(counts[k - 1]);
            state.camera(k).Retry_limit = static_cast<qint16>(limits[k - 1]);
        }
        // Counts one more failure for the camera and reports any retry limit that stops it; in
        // that case the camera's count goes back to 0. In the "at the limit" row, 2 becomes 3,
        // limit 3 is reported, and the count is left at 0.
        const PollCycle::CountedFailure failure = PollCycle::countFailure(state, camera);
        QCOMPARE(failure.count, qint16(count));
        QCOMPARE(failure.retryLimit.has_value(), stopLimit >= 0);
        if (stopLimit >= 0)
            QCOMPARE(*failure.retryLimit, qint16(stopLimit));
        QCOMPARE(state.camera(camera).Retry_Count, qint16(countAfter));
    }

    void sessionUrlKeepsThePasswordAsItStands()
    {
        CameraSettings camera;
        camera.IjyouTutiFTPUser = QStringLiteral("site");
        camera.IjyouTutiFTPPass = QStringLiteral("p:w@d");
        camera.IjyouTutiFTPName = QStringLiteral("127.0.0.1:2121");
        // User, password and host are put into the URL as they stand, with no escaping of the ':'
        // and '@' in the password.
        QCOMPARE(PollCycle::sessionUrl(camera), QStringLiteral("ftp://site:p:w@d@127.0.0.1:2121"));
    }

    void aFailedPollLeavesOneLineWithItsFirstReason()
    {
        PollCycle::FailureReason reason;
        // fail records the step and the reason and returns false.
        QVERIFY(!reason.fail(QStringLiteral("cd cam1"), QStringLiteral("no answer within 10 s")));
        // A later failure also returns false, but the first reason stays in place.
        QVERIFY(!reason.check(QStringLiteral("copy picture"), Outcome::failure("later")));
        // A successful outcome returns true and changes nothing.
        QVERIFY(reason.check(QStringLiteral("archive picture"), Outcome::success()));
        PollCycle::CountedFailure failure;
        failure.count = 3;
        failure.retryLimit = 3;
        const QStringList lines = logLines([&] {
            PollCycle::logFailedPoll(lcMulti(), 2, reason, failure,
                                     QStringLiteral("camera stopped"), StationEvent());
        });
        // The line gives the camera, the first failing step and its reason, the number of failures
        // in a row, and then the limit reached and the action that followed.
        QCOMPARE(lines, QStringList{QStringLiteral(
                            "vantix.multi: camera 2: poll failed at cd cam1: no answer within "
                            "10 s; 3 in a row; retry limit 3 reached, camera stopped")});
    }

    void aLogLineNeverShowsAPassword()
    {
        PollCycle::FailureReason reason;
        // The reason holds a URL whose user and password part itself contains a slash and an '@'.
        reason.fail(QStringLiteral("download live1.jpg"),
                    QStringLiteral("cannot reach http://user:se/cr@t@site.example/cam1/live1.jpg"));
        PollCycle::CountedFailure failure;
        failure.count = 1;
        const QStringList lines = logLines([&] {
            PollCycle::logFailedPoll(lcMonitor(), 1, reason, failure, QString(), StationEvent());
        });
        QCOMPARE(lines.size(), 1);
        // No piece of the password and not the user name may appear in the line, while the URL
        // without them is kept.
        QVERIFY2(!lines[0].contains(QStringLiteral("se/cr")), qPrintable(lines[0]));
        QVERIFY2(!lines[0].contains(QStringLiteral("user")), qPrintable(lines[0]));
        QVERIFY(lines[0].contains(QStringLiteral("http://site.example/cam1/live1.jpg")));
    }

    // A marker with room in the abnormality folder keeps the poll's picture there; a full
    // folder loses its oldest picture and the marker is to go; no marker, no step.
    void abnormalityPlan_data()
    {
        QTest::addColumn<bool>("marker");
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("keeps");
        QTest::addColumn<bool>("removes");
        QTest::newRow("marker, room") << true << false << true << false;
        QTest::newRow("marker, folder full") << true << true << false << true;
        QTest::newRow("no marker") << false << true << false << false;
    }
    void abnormalityPlan()
    {
        QFETCH(bool, marker);
        QFETCH(bool, full);
        QFETCH(bool, keeps);
        QFETCH(bool, removes);
        TempStation station;
        CameraSettings camera;
        camera.SaveIjyouFilePath = QStringLiteral("c:\\ijyou1");
        const QString oldest = camera.SaveIjyouFilePath + QStringLiteral("\\cam1000101000000.jpg");
        // 2 000 000 bytes in the oldest picture is enough for the folder to count as full here;
        // three bytes leave room.
        station.writeHost(oldest, full ? QByteArray(2000000, 'o') : QByteArray("old"));
        const PollCycle::AbnormalityPlan plan = PollCycle::planAbnormality(marker, camera, 1, 1);
        QVERIFY(plan.ok());
        QCOMPARE(plan.markerFound, marker);
        QCOMPARE(plan.keepsPicture(), keeps);
        QCOMPARE(plan.removeMarker, removes);
        // An abnormality file name is chosen only when a marker was found.
        QCOMPARE(plan.abnormalName.isEmpty(), !marker);
        // Planning already deletes the oldest picture from a full folder when a marker is present;
        // in every other case the file stays.
        QCOMPARE(QFile::exists(station.host(oldest)), !(marker && full));
    }

    void abnormalityFolderMissingFailsThePlan()
    {
        TempStation station;
        CameraSettings camera;
        camera.SaveIjyouFilePath = QStringLiteral("c:\\missing");
        // The folder is never made under the temporary station, so even with a marker the plan
        // fails and keeps nothing.
        const PollCycle::AbnormalityPlan plan = PollCycle::planAbnormality(true, camera, 1, 1);
        QVERIFY(!plan.ok());
        QVERIFY(!plan.keepsPicture());
    }
};

QTEST_GUILESS_MAIN(tst_pollcycle)
#include "tst_pollcycle.moc"
