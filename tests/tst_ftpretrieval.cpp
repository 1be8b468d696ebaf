/*
 * Drives the main window's camera poll against a simulated Internet camera site and checks what
 * each outcome leaves behind: the downloaded picture and point file, the retry count, the alarm
 * label and the abnormality folder. Each test builds an InternetStation, which starts the site
 * simulator with one camera and saves matching camera 1 settings. It then constructs frmMain on a
 * fresh MonitorState, calls Command15_Click, and ticks the poll timer through poll(). Fault cases
 * switch the simulator into a failure mode first and shorten time-outs only for the poll that must
 * end by the watchdog. The capture helper exercises FTPDownLd, which reports through a callback
 * instead of through the poll.
 */
#include "TestSupport.h"
#include "core/platform/ControlTimer.h"
#include "core/platform/Timeouts.h"
#include "core/settings/SettingsFiles.h"
#include "gui/monitor/frmMain.h"
#include "gui/platform/MessageBoxes.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <optional>

namespace {

const QString kPassword = "p:a@ss";

// Camera 1 of the station is an Internet camera on the site simulator; pictures change only
// when a test asks, so every poll sees a known site.
class InternetStation
{
public:
    // The simulator serves the temporary sites folder with camera 1 in folder, not live. The
    // camera 1 settings are saved before any frmMain exists, so the window reads them when it is
    // built. QVERIFY here returns only from the constructor: a failed step records the failure but
    // leaves a half-configured station, and the test body still runs.
    explicit InternetStation(const QString& folder = "cam1", const QString& urlTail = "/")
        : m_folder(folder)
    {
        QVERIFY(sim.start(sites.path(),
                          {QJsonObject{{"no", 1},
                                       {"kind", "inet"},
                                       {"folder", folder},
                                       {"user", "cam1user"},
                                       {"password", kPassword},
                                       {"image", "live1.jpg"},
                                       {"point", "point.txt"},
                                       {"place", "裏口, 東"},
                                       {"live", false}}},
                          0));
        QVERIFY(sim.command("frame 1"));
        MonitorState state;
        Load_Settings(state);
        CameraSettings& c = state.camera(1);
        c.IT_select = 1;
        c.WEBCAM_Addr = "live1.jpg";
        c.WEBCAM_Point = "point.txt";
        // An empty folder is allowed; goodPoll's third row uses it so the poll sends no cd.
        c.IjyouTutirmtDirFTP = folder;
        c.IjyouTutiFTPName = sim.ftpHost();
        c.IjyouTutiFTPUser = "cam1user";
        c.IjyouTutiFTPPass = kPassword;
        // urlTail is "/" or "", so goodPoll checks that the picture address comes out right
        // whether or not the configured base ends in a slash.
        c.OpenURLPass = sim.webBase() + urlTail;
        QVERIFY(Save_Camera_Settings(state, 1));
    }
    // For folder "cam1" and name "live1.jpg" this gives <sites>/cam1/live1.jpg; with an empty
    // folder it gives <sites>/live1.jpg, the file lying directly in the site root.
    QString remote(const QString& name) const
    {
        return sites.path() + "/" + (m_folder.isEmpty() ? QString() : m_folder + "/") + name;
    }
    // sub is a station-side suffix with its own leading backslash, for example "\\ijyou". Only
    // files matching cam*.jpg are counted, so other files in the folder do not change the result.
    QStringList folderFiles(const QString& sub) const
    {
        return QDir(station.host("c:\\zel\\vantex3\\cam1" + sub))
            .entryList({"cam*.jpg"}, QDir::Files);
    }

    // Declaration order matters: station, then sites, then sim are built in that order and
    // destroyed in reverse, so the simulator stops before its folder and the station are removed.
    TempStation station;
    QTemporaryDir sites;
    SiteSimulator sim;

private:
    QString m_folder;
};

// Tests whose poll must end by the 10 s watchdog shorten it to 2 s; the others keep it whole,
// so that no successful command depends on a short watchdog being long enough.
constexpr int kShortWatchdogPercent = 20;

// A tick of the poll timer; the test goes on once the poll it started has ended (a tick
// during a poll starts none).
void poll(frmMain& window)
{
    // Read before the tick. If a poll was already running, the tick starts none, so waiting for
    // idle would wait on someone else's poll; that is why the wait is skipped.
    const bool busy = window.pollBusy();
    // Emitting the timer's timeout signal runs the window's slot at once, as if the timer had
    // fired, without waiting out its interval.
    emit control<ControlTimer>(&window, "Timer1")->timeout();
    if (!busy)
        QTRY_VERIFY_WITH_TIMEOUT(!window.pollBusy(), 60000);
}

// A picture capture for the camera control, awaited: what its done reported, or nothing when it
// did not report within a generous bound.
std::optional<bool> capture(frmMain& window)
{
    // Shared so that the callback still writes into live storage if FTPDownLd reports after
    // capture has given up and returned.
    auto fetched = std::make_shared<std::optional<bool>>();
    window.FTPDownLd([fetched](bool result) { *fetched = result; });
    if (fetched->has_value())
        return std::nullopt; // it must report later, never from inside the call
    // qWaitFor keeps processing events, which is what lets a queued report reach the callback.
    if (!QTest::qWaitFor([&] { return fetched->has_value(); }, 60000))
        return std::nullopt;
    return *fetched;
}

} // namespace

// m_boxes lives as long as the test object, so whatever ScopedMessageBoxes sets up stays in force
// across every test function.
class tst_ftpretrieval : public QObject
{
    Q_OBJECT
    const ScopedMessageBoxes m_boxes;

private slots:

    // The empty-folder row relies on Make_OpenURL joining base and empty folder with a doubled
    // slash.
    void goodPoll_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("urlTail");
        QTest::newRow("folder, address ending in /") << "cam1"
                                                     << "/";
        QTest::newRow("folder, address without /") << "cam1"
                                                   << "";
        QTest::newRow("empty folder: no cd and // in the address") << ""
                                                                   << "/";
    }
    // After one good poll, the retry count stays at 0 and the saved picture is byte-identical to
    // the served one. Exactly one cam*.jpg is kept, and point.txt holds more than 20 bytes. Label8
    // shows the place text, and the temp.jpg and temp2.txt files are gone. Text4 is checked only
    // for its leading "20".
    void goodPoll()
    {
        QFETCH(QString, folder);
        QFETCH(QString, urlTail);
        InternetStation site(folder, urlTail);
        MonitorState state;
        frmMain window(state);
        window.Command15_Click();
        poll(window);
        QCOMPARE(state.camera(1).Retry_Count, qint16(0));
        QFile served(site.remote("live1.jpg"));
        QVERIFY(served.open(QIODevice::ReadOnly));
        QCOMPARE(site.station.readHost("c:\\zel\\vantix3\\cam1\\live1.jpg"), served.readAll());
        QCOMPARE(site.folderFiles("").size(), 1);
        QVERIFY(site.station.readHost("c:\\zel\\vantix3\\cam1\\point.txt").size() > 20);
        QCOMPARE(control<QLabel>(&window, "Label8")->text(), QString("裏口, 東"));
        QVERIFY(control<QLineEdit>(&window, "Text4")->text().startsWith("20"));
        QVERIFY(!QFileInfo::exists(site.station.host("temp.jpg")));
        QVERIFY(!QFileInfo::exists(site.station.host("temp2.txt")));
        QVERIFY(!window.pollBusy());
    }

    // Detection is a case-sensitive substring match on the listing: "oldIjyouFile.txt.bak" raises
    // the alarm, while "ijyoufile.txt" does not.
    void markerInTheListing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("alarm");
        QTest::newRow("exact") << "IjyouFile.txt" << true;
        QTest::newRow("inside a longer name") << "oldIjyouFile.txt.bak" << true;
        QTest::newRow("other letter case") << "ijyoufile.txt" << false;
    }
    // The marker is an empty file with the row's name in the camera folder. Label4 shows, and one
    // picture goes to the ijyou subfolder, exactly when the row expects an alarm. The marker stays
    // on the site either way.
    void markerInTheListing()
    {
        QFETCH(QString, name);
        QFETCH(bool, alarm);
        InternetStation site;
        QFile marker(site.remote(name));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        MonitorState state;
        frmMain window(state);
        window.Command15_Click();
        poll(window);
        QCOMPARE(state.camera(1).Retry_Count, qint16(0));
        QCOMPARE(!control<QLabel>(&window, "Label4")->isHidden(), alarm);
        QCOMPARE(site.folderFiles("\\ijyou").size(), alarm ? 1 : 0);
        QVERIFY(QFileInfo::exists(site.remote(name))); // only a full folder removes it
    }

    // The simulator's own marker is switched on, and the ijyou folder already holds a filler
    // picture. After the poll the marker is gone from the site, the alarm stays hidden, and no
    // cam*.jpg remains in ijyou, the filler included.
    void markerWithTheAbnormalityFolderFullIsDeleted()
    {
        InternetStation site;
        QVERIFY(site.sim.command("marker 1 on"));
        QFile full(site.station.host("c:\\zel\\vantex3\\cam1\\ijyou\\cam1000000000000.jpg"));
        QVERIFY(full.open(QIODevice::WriteOnly));
        // A size of 5,000,000 bytes is what this test relies on to make the abnormality folder
        // full.
        QVERIFY(full.resize(5000000));
        full.close();
        MonitorState state;
        frmMain window(state);
        window.Command15_Click();
        poll(window);
        QCOMPARE(state.camera(1).Retry_Count, qint16(0));
        QVERIFY(!QFileInfo::exists(site.remote("IjyouFile.txt")));
        QVERIFY(control<QLabel>(&window, "Label4")->isHidden());
        QVERIFY(site.folderFiles("\\ijyou").isEmpty());
    }

    // Only the two FTP faults end by the watchdog. For the HTTP faults the download failure itself
    // ends the poll. In the last row the picture arrives before the point download fails, so the
    // picture file is left written.
    void failuresAreCounted_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("pictureWritten");
        QTest::addColumn<bool>("endsByWatchdog"); // an FTP error too is left to the watchdog
        QTest::newRow("silent server") << "ftp silent" << false << true;
        QTest::newRow("login refused") << "ftp refuse-login" << false << true;
        QTest::newRow("picture download fails") << "http 404" << false << false;
        QTest::newRow("point download fails after the picture")
            << "remove 1 point" << true << false;
    }
    // One failed poll sets Retry_Count to 1 and shows Text6. Once the simulator is back to normal
    // and has a new frame, the next poll brings the count back to 0, so a success clears it.
    void failuresAreCounted()
    {
        QFETCH(QString, fault);
        QFETCH(bool, pictureWritten);
        QFETCH(bool, endsByWatchdog);
        InternetStation site;
        QVERIFY(site.sim.command(fault));
        MonitorState state;
        frmMain window(state);
        window.Command15_Click();
        {
            // The failing poll waits for the watchdog: shortened, it fires soon.
            std::optional<ScopedTimeoutScale> shortWatchdog;
            if (endsByWatchdog)
                shortWatchdog.emplace(kShortWatchdogPercent);
            poll(window);
        }
        QCOMPARE(state.camera(1).Retry_Count, qint16(1));
        QVERIFY(!control<QLineEdit>(&window, "Text6")->isHidden());
        QCOMPARE(QFileInfo::exists(site.station.host("c:\\zel\\vantix3\\cam1\\live1.jpg")),
                 pictureWritten);
        QVERIFY(!window.pollBusy());
        // The session was ended: once the site is well again the next poll works.
        QVERIFY(site.sim.command("ftp normal"));
        QVERIFY(site.sim.command("http normal"));
        QVERIFY(site.sim.command("frame 1"));
        poll(window);
        QCOMPARE(state.camera(1).Retry_Count, qint16(0));
    }

    // The stalled FTP server keeps the first poll waiting. Inside that wait, a tick and a close
    // request arrive, and both must be put off: the tick is dropped, and the close is only
    // remembered. endProgram is emitted once, after the poll has failed.
    void tickDuringAWaitIsSkippedAndCloseIsDeferred()
    {
        const ScopedTimeoutScale shortWatchdog(kShortWatchdogPercent); // the stall ends by it
        InternetStation site;
        QVERIFY(site.sim.command("ftp stall"));
        MonitorState state;
        frmMain window(state);
        QSignalSpy ended(&window, &frmMain::endProgram);
        window.show();
        window.Command15_Click();
        bool sawBusy = false;
        bool closeRefused = false;
        // Queued before poll() starts; it only runs because poll() waits in the event loop through
        // QTRY_VERIFY_WITH_TIMEOUT, which is the moment pollBusy is true.
        QTimer::singleShot(20, &window, [&] {
            sawBusy = window.pollBusy();
            poll(window); // dropped: the poll in progress keeps its wait
            closeRefused = !window.close();
            QCOMPARE(ended.count(), 0);
        });
        poll(window);
        QVERIFY(sawBusy);
        QVERIFY(closeRefused);
        QVERIFY(window.exitRequested());
        QCOMPARE(state.camera(1).Retry_Count, qint16(1)); // one poll, one failure
        QCOMPARE(ended.count(), 1);                       // ended right after the poll
    }

    // A good capture reports true and writes the picture; after "http 404" it reports false.
    // Neither outcome touches Retry_Count or shows Text6, and no poll is left busy.
    void ftpDownLdCountsNothing()
    {
        InternetStation site;
        MonitorState state;
        frmMain window(state);
        QCOMPARE(capture(window), std::optional<bool>(true));
        QVERIFY(QFileInfo::exists(site.station.host("c:\\zel\\vantix3\\cam1\\live1.jpg")));
        QVERIFY(site.sim.command("http 404"));
        QCOMPARE(capture(window), std::optional<bool>(false));
        QCOMPARE(state.camera(1).Retry_Count, qint16(0));
        QVERIFY(control<QLineEdit>(&window, "Text6")->isHidden());
        QVERIFY(!window.pollBusy());
    }
};

// QTEST_MAIN creates a full application object, which the frmMain windows and labels need.
QTEST_MAIN(tst_ftpretrieval)
#include "tst_ftpretrieval.moc"
