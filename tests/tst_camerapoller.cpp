/*
 * Runs CameraPoller end to end against a temporary station root and, for internet cameras, a site
 * simulator, and checks what one poll reports through its finished signal. PollBench sets up
 * camera 2 with share paths, archive folders and a retry limit, can switch it to the simulator's
 * FTP and web site, and runs a poll with a ControlTimer watchdog and an FtpCommandWait built from
 * the chosen PollProfile. Each test compares the PollOutcome (result, failure text, fault, archive
 * name, shooting info, alarm, event facts) with the files left on the simulated host. Most cases
 * run under both the main-window and the multi-camera profile.
 */
#include "TestSupport.h"
#include "core/monitor/Archive.h"
#include "core/monitor/CameraPoller.h"
#include "core/monitor/StationEventSource.h"
#include "core/platform/ControlTimer.h"
#include "core/transfer/FtpCommandWait.h"
#include "core/transfer/InetTransfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

// Holds ':' and '@'; the internet poll only succeeds if the login passes this value through as it
// stands.
const QString kPassword = QStringLiteral("p:a@ss");
// Bound on waiting for a poll to report, and for the destroyed-poll test to see its transfer
// start; a poll that hangs yields no outcome and fails the test.
constexpr int kPollBoundMs = 60000;

// Lets data rows name a profile; profileOf turns it into the matching PollProfile factory.
enum class Profile { Main, Multi };

PollProfile profileOf(Profile profile)
{
    return profile == Profile::Main ? PollProfile::mainWindow() : PollProfile::multiCamera();
}

// Camera 2 of a station, polled with no window: its share or its FTP site on the simulator,
// its archive and abnormality folders, and the transfer component with its wait and watchdog
// as a window owns them.
class PollBench
{
public:
    // The Windows-style paths are mapped below the temporary root by root.host(). Only folders are
    // made here; the share's picture and point file are written by lanSite, so a test that skips
    // it leaves the share empty.
    PollBench()
    {
        camera.Image_Addr = QStringLiteral("c:\\zel\\vantix3\\cam2\\live2.jpg");
        camera.CAM_Addr = QStringLiteral("\\\\cam2\\live3\\live2.jpg");
        camera.CAM_Point = QStringLiteral("\\\\cam2\\live3\\point.txt");
        camera.WEBCAM_Addr = QStringLiteral("live2.jpg");
        camera.WEBCAM_Point = QStringLiteral("point.txt");
        camera.Point_en = 1;
        // Used as the event's place when the poll has no point file to read, as
        // aFailedPollNamesThePictureItArchived shows.
        camera.Shot_Point = QStringLiteral("settings place");
        camera.SaveFilePass = QStringLiteral("c:\\arc2");
        camera.SaveFileSize = QStringLiteral("5");
        camera.SaveIjyouFilePath = QStringLiteral("c:\\arc2\\ijyou");
        // Reported back unchanged as facts().retryLimit.
        camera.Retry_limit = 7;
        // Making c:\arc2\ijyou also makes its parent c:\arc2, which is SaveFilePass, so the
        // archive folder exists too.
        for (const char* folder : {"c:\\arc2\\ijyou", "c:\\zel\\vantix3\\cam2"})
            QDir().mkpath(root.host(QString::fromLatin1(folder)));
    }

    // Writes the picture and a point file whose "p" row gives the place and "t" row the shot time,
    // which lanPollFetchesAndArchives reads back as "north gate" and "noon".
    void lanSite(const QByteArray& picture) const
    {
        root.writeHost(camera.CAM_Addr, picture);
        root.writeHost(camera.CAM_Point, "\"p\",\"north gate\"\r\n\"t\",\"noon\"\r\n");
    }

    // Returns false when the simulator cannot start, so a test's QVERIFY stops before polling a
    // site that is not there.
    bool internetSite()
    {
        const QString sites = root.root() + QStringLiteral("/site");
        if (!sim.start(sites,
                       {QJsonObject{{"no", 2},
                                    {"kind", "inet"},
                                    {"folder", "cam2"},
                                    {"user", "site"},
                                    {"password", kPassword},
                                    {"place", "裏口"},
                                    {"live", false}}},
                       0))
            return false;
        // With IT_select at 1 the poll's facts report internet; the LAN tests leave it at 0 and
        // see internet false.
        camera.IT_select = 1;
        camera.IjyouTutirmtDirFTP = QStringLiteral("cam2");
        camera.IjyouTutiFTPName = sim.ftpHost();
        camera.IjyouTutiFTPUser = QStringLiteral("site");
        camera.IjyouTutiFTPPass = kPassword;
        camera.OpenURLPass = sim.webBase() + QLatin1Char('/');
        return true;
    }

    // Runs one poll to its end; the outcome it signalled once.
    std::optional<PollOutcome> poll(Profile which)
    {
        // The watchdog and command wait are made per poll from the profile, so each poll starts
        // with a fresh timer and wait.
        const PollProfile profile = profileOf(which);
        ControlTimer watchdog(profile.watchdogMs);
        FtpCommandWait commands(
            transfer, watchdog,
            {.watchdogMs = profile.watchdogMs, .errorEndsWait = profile.ftpErrorEndsWait});
        // The poller gets pointers to the wait and the transfer; both outlive it, since they are
        // declared before it in this scope or owned by the bench.
        CameraPoller poller(2, camera, profile, &commands, &transfer);
        std::optional<PollOutcome> outcome;
        int reports = 0;
        QObject::connect(&poller, &CameraPoller::finished, [&](const PollOutcome& finished) {
            outcome = finished;
            ++reports;
        });
        poller.start();
        // finished must arrive from the event loop; a report made inside start() counts as a
        // failed poll.
        if (reports != 0)
            return std::nullopt; // never from inside start
        // Spins the event loop until the first report or the bound.
        if (!QTest::qWaitFor([&] { return reports > 0; }, kPollBoundMs))
            return std::nullopt;
        QTest::qWait(0); // a second report would come now
        // Anything but exactly one report gives no outcome, so a duplicate report fails the test.
        return reports == 1 ? outcome : std::nullopt;
    }

    // Counts archived copies by name pattern; one successful poll leaves exactly one.
    int archived() const
    {
        return QDir(root.host(camera.SaveFilePass))
            .entryList({QStringLiteral("cam2*.jpg")}, QDir::Files)
            .size();
    }

    // Declared first, so it is destroyed last, after the simulator and transfer that work in its
    // folders.
    TempStation root;
    SiteSimulator sim;
    CameraSettings camera;
    // Shared by the poller and its wait; tests read StillExecuting() from it after the poll.
    InetTransfer transfer;
};

} // namespace

class tst_camerapoller : public QObject
{
    Q_OBJECT
private slots:

    void lanPollFetchesAndArchives_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::newRow("main window") << Profile::Main;
        QTest::newRow("multi-camera view") << Profile::Multi;
    }
    void lanPollFetchesAndArchives()
    {
        QFETCH(Profile, profile);
        PollBench bench;
        const QByteArray picture = makeJpeg(32, 24, Qt::green);
        bench.lanSite(picture);
        const std::optional<PollOutcome> outcome = bench.poll(profile);
        QVERIFY(outcome);
        // On failure the message shows the outcome's failure text.
        QVERIFY2(outcome->fetched(), qPrintable(outcome->failure.text()));
        QCOMPARE(outcome->camera, 2);
        QCOMPARE(outcome->picture, bench.camera.Image_Addr);
        QCOMPARE(bench.root.readHost(bench.camera.Image_Addr), picture);
        QCOMPARE(bench.root.readHost(outcome->archiveName), picture);
        // The outcome carries the picture bytes, so a window can show it without reading the file
        // again.
        QCOMPARE(outcome->pictureBytes, picture); // read once, shown from memory
        QCOMPARE(bench.archived(), 1);
        QVERIFY(outcome->shootingInfo);
        QCOMPARE(outcome->shootingInfo->place, QStringLiteral("north gate"));
        QVERIFY(!outcome->alarm); // no marker, no change
        // The facts of its event: the site's place and time, the archived picture.
        const StationEvent facts = outcome->facts();
        QCOMPARE(facts.place, QStringLiteral("north gate"));
        QCOMPARE(facts.shotTime, QStringLiteral("noon"));
        // archiveName is a station path; facts give the host path it maps to.
        QCOMPARE(facts.archivedPicture, bench.root.host(outcome->archiveName));
        QCOMPARE(facts.retryLimit, 7);
        QVERIFY(!facts.internet);
    }

    // The first step that fails is the reason. An archive folder that cannot be used fails the
    // poll at once in either window, and the operator is told which folder it is.
    void failuresNameTheirStep_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<bool>("archiveFolder");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("step");
        QTest::newRow("main, share without picture")
            << Profile::Main << true << int(PollOutcome::Result::Failed) << "copy picture";
        QTest::newRow("main, archive folder missing")
            << Profile::Main << false << int(PollOutcome::Result::Failed) << "prepare archive";
        QTest::newRow("multi, archive folder missing")
            << Profile::Multi << false << int(PollOutcome::Result::Failed) << "prepare archive";
    }
    void failuresNameTheirStep()
    {
        QFETCH(Profile, profile);
        QFETCH(bool, archiveFolder);
        QFETCH(int, result);
        QFETCH(QString, step);
        PollBench bench;
        // With archiveFolder true the archive stays usable and the share has no picture, so the
        // copy fails; with false the site is complete but SaveFilePass points at a folder never
        // created.
        if (archiveFolder)
            QFile::remove(bench.root.host(bench.camera.CAM_Addr));
        else
            bench.lanSite(makeJpeg(8, 8, Qt::red));
        if (!archiveFolder)
            bench.camera.SaveFilePass = QStringLiteral("c:\\missing");
        const std::optional<PollOutcome> outcome = bench.poll(profile);
        QVERIFY(outcome);
        QCOMPARE(int(outcome->result), result);
        // Failure text is the failing step's name, then ": ", then the detail.
        QVERIFY2(outcome->failure.text().startsWith(step + QStringLiteral(": ")),
                 qPrintable(outcome->failure.text()));
        // A failed poll names no picture for display.
        QVERIFY(outcome->picture.isEmpty());
        if (archiveFolder) {
            QVERIFY(outcome->fault.isEmpty()); // the site's fault: a communication error
            return;
        }
        const QString folder = bench.root.host(QStringLiteral("c:\\missing"));
        QVERIFY2(outcome->failure.text().contains(folder), qPrintable(outcome->failure.text()));
        // The fault message ends with the host path of the folder that could not be written.
        QCOMPARE(outcome->fault.message, QStringLiteral("保存フォルダに書き込めません: ") + folder);
        QCOMPARE(outcome->fault.heading, QStringLiteral("保存エラ－"));
        // The archive folder is checked before anything is copied: the local picture was never
        // written.
        QVERIFY(!QFileInfo::exists(bench.root.host(bench.camera.Image_Addr))); // nothing fetched
    }

    // An abnormality folder that cannot be used is the station's fault too, named as such.
    void aMissingAbnormalityFolderIsTheStationsFault_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::newRow("main window") << Profile::Main;
        QTest::newRow("multi-camera view") << Profile::Multi;
    }
    void aMissingAbnormalityFolderIsTheStationsFault()
    {
        QFETCH(Profile, profile);
        PollBench bench;
        bench.lanSite(makeJpeg(8, 8, Qt::red));
        // Points the abnormality folder at one that was never created.
        bench.camera.SaveIjyouFilePath = QStringLiteral("c:\\arc2\\gone");
        // An empty file at the marker path is enough to send the poll into its abnormality step,
        // which then fails on the missing folder.
        bench.root.writeHost(Module1::markerPath(bench.camera.SaveFilePass), "");
        const std::optional<PollOutcome> outcome = bench.poll(profile);
        QVERIFY(outcome);
        QCOMPARE(outcome->result, PollOutcome::Result::Failed);
        QVERIFY2(outcome->failure.text().startsWith(QStringLiteral("abnormality step: ")),
                 qPrintable(outcome->failure.text()));
        QCOMPARE(outcome->fault.message, QStringLiteral("保存フォルダに書き込めません: ") +
                                             bench.root.host(bench.camera.SaveIjyouFilePath));
    }

    // A refused login ends the poll on the server's answer, in either session, and says so;
    // the watchdog never decides it (its reason would be "no answer within").
    void aRefusedLoginEndsThePollAndSaysSo_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::newRow("main window") << Profile::Main;
        QTest::newRow("multi-camera view") << Profile::Multi;
    }
    void aRefusedLoginEndsThePollAndSaysSo()
    {
        QFETCH(Profile, profile);
        PollBench bench;
        QVERIFY(bench.internetSite());
        // The simulator was started with kPassword, so this password is refused with 530.
        bench.camera.IjyouTutiFTPPass = QStringLiteral("wrong");
        const std::optional<PollOutcome> outcome = bench.poll(profile);
        QVERIFY(outcome);
        QCOMPARE(outcome->result, PollOutcome::Result::Failed);
        // The failing step is the change to the site's folder, named with the folder.
        QCOMPARE(outcome->failure.text(),
                 QStringLiteral("cd cam2: FTPログインが拒否されました（530）"));
        QCOMPARE(outcome->fault.message, QStringLiteral("FTPログインが拒否されました（530）"));
        QCOMPARE(outcome->fault.heading, QStringLiteral("ログインエラ－"));
        // Nothing is archived when the login fails.
        QCOMPARE(bench.archived(), 0);
    }

    // A poll that archived its picture and then failed (the point file is missing) still names
    // the picture it archived.
    void aFailedPollNamesThePictureItArchived()
    {
        PollBench bench;
        bench.lanSite(makeJpeg(8, 8, Qt::red));
        // The picture is still on the share, so the poll archives it and fails on the point file
        // after.
        QFile::remove(bench.root.host(bench.camera.CAM_Point));
        const std::optional<PollOutcome> outcome = bench.poll(Profile::Main);
        QVERIFY(outcome);
        QCOMPARE(outcome->result, PollOutcome::Result::Failed);
        QVERIFY(outcome->failure.text().startsWith(QStringLiteral("copy shooting information")));
        QCOMPARE(outcome->facts().archivedPicture, bench.root.host(outcome->archiveName));
        // With no point file the place comes from Shot_Point.
        QCOMPARE(outcome->facts().place, QStringLiteral("settings place"));
    }

    void internetPollFetchesThroughEitherSession_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::newRow("list, then download") << Profile::Main;
        QTest::newRow("everything in the session") << Profile::Multi;
    }
    void internetPollFetchesThroughEitherSession()
    {
        QFETCH(Profile, profile);
        PollBench bench;
        QVERIFY(bench.internetSite());
        // Makes the site show a marker for camera 2, which the poll reports as an alarm and
        // answers by also copying the picture into SaveIjyouFilePath.
        QVERIFY(bench.sim.command(QStringLiteral("marker 2 on")));
        const std::optional<PollOutcome> outcome = bench.poll(profile);
        QVERIFY(outcome);
        QVERIFY2(outcome->fetched(), qPrintable(outcome->failure.text()));
        // The picture the simulator serves is the reference the station's copies must match.
        QFile served(bench.root.root() + QStringLiteral("/site/cam2/live2.jpg"));
        QVERIFY(served.open(QIODevice::ReadOnly));
        const QByteArray picture = served.readAll();
        QCOMPARE(bench.root.readHost(bench.camera.Image_Addr), picture);
        QCOMPARE(bench.root.readHost(outcome->archiveName), picture);
        QCOMPARE(outcome->alarm, std::optional<bool>(true));
        QCOMPARE(QDir(bench.root.host(bench.camera.SaveIjyouFilePath))
                     .entryList({QStringLiteral("cam2*.jpg")}, QDir::Files)
                     .size(),
                 1);
        QCOMPARE(outcome->shootingInfo->place, QStringLiteral("裏口"));
        QVERIFY(outcome->facts().internet);
        // The temporary files are gone and the component is free for the next poll.
        const PollProfile used = profileOf(profile);
        // Each profile names its own temporary picture and point files for camera 2; both must be
        // removed after the poll.
        QVERIFY(!QFile::exists(bench.root.host(used.temporaryPicture(2))));
        QVERIFY(!QFile::exists(bench.root.host(used.temporaryPoint(2))));
        QVERIFY(!bench.transfer.StillExecuting());
    }

    // A poll that goes before its end never reports, and leaves the wait it used free.
    void aPollDestroyedOnTheWayReportsNothing()
    {
        PollBench bench;
        QVERIFY(bench.internetSite());
        const PollProfile profile = PollProfile::multiCamera();
        ControlTimer watchdog(profile.watchdogMs);
        // Built by hand here, as poll() would, so the wait and watchdog outlive the poller and can
        // be checked after it is gone.
        FtpCommandWait commands(bench.transfer, watchdog,
                                {.watchdogMs = profile.watchdogMs, .errorEndsWait = true});
        int reports = 0;
        {
            CameraPoller poller(2, bench.camera, profile, &commands, &bench.transfer);
            QObject::connect(&poller, &CameraPoller::finished, [&] { ++reports; });
            poller.start();
            // Waits until the transfer is busy, so the poller is destroyed in the middle of a
            // transfer.
            QTRY_VERIFY_WITH_TIMEOUT(bench.transfer.StillExecuting(), kPollBoundMs);
        }
        // Gives any report queued by the destruction time to arrive.
        QTest::qWait(500);
        QCOMPARE(reports, 0);
        // Destroying the poller must leave the shared watchdog stopped.
        QVERIFY(!watchdog.isEnabled());
    }
};

// Runs under QCoreApplication; no window is created.
QTEST_GUILESS_MAIN(tst_camerapoller)
#include "tst_camerapoller.moc"
