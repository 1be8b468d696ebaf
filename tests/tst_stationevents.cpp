/*
 * Checks the lines the station writes to the day's event log, by driving a frmMain directly on a
 * LanCamera's state. Monitoring is started with Command15_Click, and each poll is started by
 * firing Timer1 in tick, which waits for the poll to finish. expectLines then compares the log,
 * with time stamps removed, line by line against whole-line patterns. init resets StationEvents
 * and reopens EventLog before every test function. initTestCase routes message boxes to qWarning,
 * so their text shows in the test output.
 */
#include "TestSupport.h"
#include "core/monitor/Archive.h"
#include "core/monitor/StationEvents.h"
#include "core/platform/ControlTimer.h"
#include "core/platform/EventLog.h"
#include "core/settings/SettingsFiles.h"
#include "gui/monitor/frmMain.h"
#include "gui/platform/MessageBoxes.h"
#include "gui/settings/Set1.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Today's event lines of the station, without their time stamps.
QStringList events()
{
    // EventLogFile(folder, 0) names today's file; a file that is missing or unreadable gives an
    // empty list.
    QFile file(EventLogFile(EventLog::folder(), 0).fileFor(QDate::currentDate()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    // Empty lines are skipped. section(' ', 1) keeps everything after the first space, so a line
    // "T camera 1: x" becomes "camera 1: x".
    for (const QString& line :
         QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines << line.section(QLatin1Char(' '), 1);
    return lines;
}

// Patterns are regular expressions anchored at both ends, so each must match a whole line;
// parentheses and other literal specials have to be escaped. A count mismatch fails before any
// line is compared. QVERIFY2 returns from this helper only, but the failure is still recorded for
// the test.
void expectLines(const QStringList& patterns)
{
    const QStringList lines = events();
    QVERIFY2(lines.size() == patterns.size(), qPrintable(lines.join(QLatin1Char('\n'))));
    for (qsizetype i = 0; i < lines.size(); ++i)
        QVERIFY2(QRegularExpression(QLatin1Char('^') + patterns[i] + QLatin1Char('$'))
                     .match(lines[i])
                     .hasMatch(),
                 qPrintable(lines[i] + QLatin1String("\n  does not match\n") + patterns[i]));
}

// Camera 1 on the LAN, its share a folder below the root, stopping at its third failure.
class LanCamera
{
public:
    // root is declared before state, so the temporary root exists before Load_Settings runs and is
    // destroyed after state. The camera is then saved with Point_en 0, a retry limit of 3 and "東門"
    // as its Shot_Point, which the stop lines quote.
    LanCamera()
    {
        Load_Settings(state); // the example files and folders
        CameraSettings& camera = state.camera(1);
        camera.IT_select = 0;
        camera.Point_en = 0;
        camera.Retry_limit = 3;
        camera.SaveFileSize = QStringLiteral("5");
        camera.Shot_Point = QStringLiteral("東門");
        QVERIFY(Save_Camera_Settings(state, 1));
        restore();
    }
    // restore writes a 32×24 blue JPEG at the camera's CAM_Addr under the root, and remove deletes
    // it; together they make the share answer or fail.
    void restore() const { root.writeHost(camera().CAM_Addr, makeJpeg(32, 24, Qt::blue)); }
    void remove() const { QFile::remove(root.host(camera().CAM_Addr)); }
    const CameraSettings& camera() const { return state.camera(1); }

    TempStation root;
    MonitorState state;
};

// One poll: the test goes on once it has ended.
void tick(frmMain& window)
{
    // Emitting timeout directly starts a poll at once, without waiting for the interval. The poll
    // ends asynchronously, hence the wait on pollBusy of up to 60 s.
    emit control<ControlTimer>(&window, "Timer1")->timeout();
    QTRY_VERIFY_WITH_TIMEOUT(!window.pollBusy(), 60000);
}

} // namespace

class tst_stationevents : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Message boxes become qWarning lines.
        MessageBoxes::setHandler([](MessageBoxes::Kind, const QString&, const QString& text) {
            qWarning("message box: %s", qPrintable(text));
        });
    }

    void init()
    {
        // Runs before each test function, so StationEvents starts from a reset state.
        StationEvents::reset();
        EventLog::open(EventLog::kDefaultRetentionDays);
    }

    // Three failed polls log only the first failure and then the stop at the retry limit. After
    // the restart, one good poll logs the recovery with the outage's length in seconds, making
    // five lines in all.
    void anOutageIsItsFirstFailureTheStopAndTheRecovery()
    {
        LanCamera lan;
        frmMain window(lan.state);
        window.selectCamera(1);
        window.Command15_Click();
        lan.remove();
        for (int poll = 0; poll < 3; ++poll)
            tick(window);
        QCOMPARE(lan.state.Monitor_Run, qint16(0)); // the retry limit stopped the station
        lan.restore();
        window.Command15_Click();
        tick(window);
        expectLines({"monitoring started by the run button",
                     "camera 1: poll failed: copy picture: .*live1\\.jpg.*",
                     "camera 1 \\(東門\\): communication error after 3 failed polls; monitoring "
                     "stopped by the retry limit",
                     "monitoring started by the run button",
                     "camera 1: polls succeed again after an outage of \\d+ s"});
    }

    void theSitesAlarmStaysShownUntilTheStationRemovesTheMarker()
    {
        LanCamera lan;
        // An empty marker file at the path Module1 derives from SaveFilePass stands for the site's
        // alarm.
        const QString marker = Module1::markerPath(lan.camera().SaveFilePass);
        lan.root.writeHost(marker, "");
        frmMain window(lan.state);
        window.selectCamera(1);
        window.Command15_Click();
        tick(window);
        // A second poll that finds the same marker must not write a second line; expectLines
        // checks that only three lines exist.
        tick(window); // still there: no second line
        QFile::remove(lan.root.host(marker));
        tick(window);
        expectLines({"monitoring started by the run button",
                     "camera 1 \\(東門\\): alarm raised: the site reports an abnormality",
                     "camera 1 \\(東門\\): site marker gone; alarm shown until the station "
                     "removes the marker"});
        QVERIFY(!control<QLabel>(&window, "Label4")->isHidden()); // as the line says
    }

    // An archive folder that is not there is the station's own fault: every poll is a counted
    // failure naming the folder, and the retry limit's notice and line say what is wrong.
    // A failing site afterwards is the communication error again.
    void aMissingArchiveFolderStopsWithWhatIsWrong()
    {
        LanCamera lan;
        const QString folder = lan.root.host(lan.camera().SaveFilePass);
        // Removing the archive folder makes the very first poll fail, before any copy from the
        // camera.
        QVERIFY(QDir(folder).removeRecursively());
        frmMain window(lan.state);
        window.selectCamera(1);
        window.Command15_Click();
        tick(window);
        // Text6 reads "1" after the first failed poll.
        QCOMPARE(control<QLineEdit>(&window, "Text6")->text(), QStringLiteral("1"));
        for (int poll = 1; poll < 3; ++poll)
            tick(window);
        QCOMPARE(lan.state.Monitor_Run, qint16(0));
        const QString fault = QStringLiteral("保存フォルダに書き込めません: ") + folder;
        QVERIFY(!control<QLineEdit>(&window, "Text7")->isHidden());
        QCOMPARE(control<QLineEdit>(&window, "Text7")->text(), QStringLiteral("保存エラ－"));
        QCOMPARE(control<QLineEdit>(&window, "Text8")->text(), fault);
        // The folder is a path that may hold regex specials such as '.', so it is escaped before
        // it goes into a pattern.
        const QString quoted = QRegularExpression::escape(folder);
        expectLines({"monitoring started by the run button",
                     "camera 1: poll failed: prepare archive: cannot list " + quoted + ": .*",
                     "camera 1 \\(東門\\): " + QRegularExpression::escape(fault) +
                         " after 3 failed polls; monitoring stopped by the retry limit"});

        // In the second phase only Text7 and Text8 are checked: with the folder back and the
        // picture gone, the stop reports the communication error again.
        QVERIFY(QDir().mkpath(folder));
        lan.remove();
        window.Command15_Click();
        for (int poll = 0; poll < 3; ++poll)
            tick(window);
        QCOMPARE(control<QLineEdit>(&window, "Text7")->text(), QStringLiteral("通信エラ－"));
        QCOMPARE(control<QLineEdit>(&window, "Text8")->text(),
                 QStringLiteral("接続先のPCとの通信ができません。"));
    }

    // A refused FTP login is said as such, in the line, the notice and the stop line.
    void aRefusedLoginStopsWithItsReason()
    {
        LanCamera lan;
        QTemporaryDir sites;
        SiteSimulator sim;
        // The simulated site accepts only cam1user with password "right"; the station below is
        // given "wrong".
        QVERIFY(sim.start(sites.path(),
                          {QJsonObject{{"no", 1},
                                       {"kind", "inet"},
                                       {"folder", "cam1"},
                                       {"user", "cam1user"},
                                       {"password", "right"},
                                       {"live", false}}},
                          0));
        CameraSettings& camera = lan.state.camera(1);
        // IT_select 1 switches camera 1 from the LAN share to the FTP site.
        camera.IT_select = 1;
        camera.IjyouTutirmtDirFTP = QStringLiteral("cam1");
        camera.IjyouTutiFTPName = sim.ftpHost();
        camera.IjyouTutiFTPUser = QStringLiteral("cam1user");
        camera.IjyouTutiFTPPass = QStringLiteral("wrong");
        camera.OpenURLPass = sim.webBase() + QLatin1Char('/');
        QVERIFY(Save_Camera_Settings(lan.state, 1));
        frmMain window(lan.state);
        window.selectCamera(1);
        window.Command15_Click();
        for (int poll = 0; poll < 3; ++poll)
            tick(window);
        QCOMPARE(lan.state.Monitor_Run, qint16(0));
        // 530 is the FTP reply for a refused login. The full-width parentheses are not regex
        // specials, so refused goes into the patterns unescaped.
        const QString refused = QStringLiteral("FTPログインが拒否されました（530）");
        QCOMPARE(control<QLineEdit>(&window, "Text7")->text(), QStringLiteral("ログインエラ－"));
        QCOMPARE(control<QLineEdit>(&window, "Text8")->text(), refused);
        expectLines({"monitoring started by the run button",
                     "camera 1: poll failed: cd cam1: " + refused,
                     "camera 1 \\(東門\\): " + refused +
                         " after 3 failed polls; monitoring stopped by the retry limit"});
    }

    void aSaveNamesTheChangedFieldsNotThePassword()
    {
        LanCamera lan;
        lan.state.Edit_Camera_No = 1;
        // Set1 is created with new, and the QPointer turns null only when the window deletes
        // itself after Command1 saves.
        QPointer<Set1> settings = new Set1(lan.state);
        settings->show();
        control<QLineEdit>(settings.data(), "Text4")->setText(QStringLiteral("2500"));
        control<QLineEdit>(settings.data(), "Text14")->setText(QStringLiteral("n3w-pa55word"));
        QTest::mouseClick(control<QPushButton>(settings.data(), "Command1"), Qt::LeftButton);
        QTRY_VERIFY(!settings);
        // The saved line names both changed fields, including IjyouTutiFTPPass, but never its
        // value.
        expectLines({"camera 1: settings saved, changed: Cycle_Time, IjyouTutiFTPPass"});
        const QByteArray log =
            lan.root.readHost(EventLogFile(EventLog::folder(), 0).fileFor(QDate::currentDate()));
        // The raw log file is searched for part of the new password, so no line anywhere may carry
        // it.
        QVERIFY(!log.contains("pa55word"));
    }
};

// QTEST_MAIN, because frmMain and Set1 are widgets.
QTEST_MAIN(tst_stationevents)
#include "tst_stationevents.moc"
