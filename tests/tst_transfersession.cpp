#include "TestSupport.h"
#include "core/platform/ControlTimer.h"
#include "core/platform/Timeouts.h"
#include "core/transfer/DownloadAddress.h"
#include "core/transfer/FtpCommandWait.h"
#include "core/transfer/InetTransfer.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

const QString kUser = "cam1user";
const QString kPassword = "p:a@ss";
const QString kMarker = "IjyouFile.txt";
constexpr int kBoundMs = 60000;

// How one awaited step ended: a command's result and failure text, or a download's body or
// error.
struct StepEnd
{
    bool command = true;
    FtpCommandWait::Result result = FtpCommandWait::Result::NotStarted;
    QString failure;
    std::optional<QByteArray> body;
    bool ok() const
    {
        return command ? result == FtpCommandWait::Result::Completed && failure.isEmpty()
                       : body.has_value();
    }
};

// The transfer component and its command wait with a watchdog, as a window has them.
struct Component
{
    explicit Component(bool errorEndsWait, int watchdogMs = 10'000)
        : watchdog(watchdogMs),
          commands(transfer, watchdog, {.watchdogMs = watchdogMs, .errorEndsWait = errorEndsWait})
    {
        commands.resetWatchdog();
    }
    InetTransfer transfer;
    ControlTimer watchdog;
    FtpCommandWait commands;
};

} // namespace

// A poll's session planned ahead: its steps run on the transfer worker as one operation and are
// awaited one by one, each ending as it would alone.
class tst_transfersession : public QObject
{
    Q_OBJECT

    QTemporaryDir m_sites;
    std::unique_ptr<TempStation> m_station;
    SiteSimulator m_sim;

    QString url(const QString& password = kPassword) const
    {
        return "ftp://" + kUser + ":" + password + "@" + m_sim.ftpHost();
    }
    QString address(const QString& file) const
    {
        return Make_OpenURL(m_sim.webBase(), "cam1", file);
    }
    QByteArray siteFile(const QString& name) const
    {
        QFile file(m_sites.filePath("cam1/" + name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The main window's session: cd, ls (ending the plan on a marker), close, the picture and
    // the point file.
    std::vector<InetTransfer::SessionStep> plan(const QString& cd = "cd cam1",
                                                const QString& ls = "ls ",
                                                const QString& picture = "live1.jpg",
                                                const QString& point = "point.txt") const
    {
        const auto noMarker = [](const QString& listing) { return !listing.contains(kMarker); };
        return {{cd, {}, {}},
                {ls, {}, noMarker},
                {"close", {}, {}},
                {{}, address(picture), {}},
                {{}, address(point), {}}};
    }

    // Awaits the steps in order, as a poll does, up to the first that fails; each report must
    // come later, never from inside the call that asked for it.
    static QList<StepEnd> awaitSteps(Component& component,
                                     const std::vector<InetTransfer::SessionStep>& steps,
                                     const QString& sessionUrl)
    {
        QList<StepEnd> ends;
        for (const InetTransfer::SessionStep& step : steps) {
            auto end = std::make_shared<std::optional<StepEnd>>();
            if (!step.command.isEmpty()) {
                component.commands.run(
                    sessionUrl, step.command, [&component, end](FtpCommandWait::Result result) {
                        *end = StepEnd{true, result, component.commands.failure(), {}};
                    });
            } else {
                component.commands.download(
                    step.address, [end](const InetTransfer::Download& download) {
                        *end = StepEnd{false, FtpCommandWait::Result::Completed, download.error,
                                       download.body};
                    });
            }
            if (end->has_value() || !QTest::qWaitFor([&] { return end->has_value(); }, kBoundMs))
                return ends; // from inside the call, or never
            ends << **end;
            if (!ends.last().ok())
                break;
        }
        return ends;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_sites.isValid());
        m_station = std::make_unique<TempStation>();
        QVERIFY(m_sim.start(m_sites.path(),
                            {QJsonObject{{"no", 1},
                                         {"kind", "inet"},
                                         {"folder", "cam1"},
                                         {"user", kUser},
                                         {"password", kPassword},
                                         {"image", "live1.jpg"},
                                         {"point", "point.txt"},
                                         {"live", false}}},
                            0));
        QVERIFY(!siteFile("live1.jpg").isEmpty());
    }

    void cleanup()
    {
        QVERIFY(m_sim.command("ftp normal"));
        QVERIFY(m_sim.command("http normal"));
        QVERIFY(m_sim.command("marker 1 off"));
    }

    void wholeSessionSucceeds()
    {
        const TransferLog log;
        Component component(false);
        const auto steps = plan();
        QVERIFY(component.commands.planSession(url(), steps));
        QVERIFY(component.transfer.StillExecuting());
        const QList<StepEnd> ends = awaitSteps(component, steps, url());
        QCOMPARE(ends.size(), 5);
        for (const StepEnd& end : ends)
            QVERIFY2(end.ok(), qPrintable(end.failure));
        QVERIFY(component.commands.response().contains("live1.jpg")); // the listing
        QCOMPARE(*ends[3].body, siteFile("live1.jpg"));
        QCOMPARE(*ends[4].body, siteFile("point.txt"));
        QVERIFY(!component.transfer.StillExecuting());
        QVERIFY(!component.watchdog.isEnabled());
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join('\n')));
        // "close" ended the session: the next command logs in anew from the login folder.
        QSignalSpy state(&component.transfer, &InetTransfer::StateChanged);
        QVERIFY(component.transfer.Execute(url(), "ls "));
        QVERIFY(state.wait(kBoundMs));
        QCOMPARE(state.first().first().toInt(), int(InetTransfer::ResponseCompleted));
        QVERIFY(!component.transfer.GetChunk(4096).contains("live1.jpg"));
    }

    // A step that fails ends the session there with its own outcome and one log line naming it;
    // no later step is started. An FTP error ends the wait at once here (as in the multi-camera
    // view), so that no step depends on a watchdog.
    void failingStepEndsTheSession_data()
    {
        QTest::addColumn<QString>("siteMode");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("names"); // cd, ls, picture, point
        QTest::addColumn<int>("failing");
        QTest::addColumn<FtpCommandWait::Result>("result");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("logged");
        const QStringList good{"cd cam1", "ls ", "live1.jpg", "point.txt"};
        QTest::newRow("login refused") << "ftp normal"
                                       << "wrong" << good << 0 << FtpCommandWait::Result::Refused
                                       << "FTPログインが拒否されました（530）"
                                       << "FTP cd cam1";
        QTest::newRow("missing folder") << "ftp normal" << kPassword
                                        << QStringList{"cd nosuch", "ls ", "live1.jpg", "point.txt"}
                                        << 0 << FtpCommandWait::Result::Completed << "denied"
                                        << "FTP cd nosuch";
        QTest::newRow("listing of a missing folder")
            << "ftp normal" << kPassword
            << QStringList{"cd cam1", "ls nosuch", "live1.jpg", "point.txt"} << 1
            << FtpCommandWait::Result::Completed << "denied"
            << "FTP ls cam1/nosuch";
        QTest::newRow("picture missing")
            << "ftp normal" << kPassword << QStringList{"cd cam1", "ls ", "nosuch.jpg", "point.txt"}
            << 3 << FtpCommandWait::Result::Completed << "404"
            << "download";
        QTest::newRow("web server fails")
            << "http 404" << kPassword << good << 3 << FtpCommandWait::Result::Completed << "404"
            << "download";
        QTest::newRow("point file missing")
            << "ftp normal" << kPassword << QStringList{"cd cam1", "ls ", "live1.jpg", "nosuch.txt"}
            << 4 << FtpCommandWait::Result::Completed << "404"
            << "nosuch.txt";
    }
    void failingStepEndsTheSession()
    {
        QFETCH(QString, siteMode);
        QFETCH(QString, password);
        QFETCH(QStringList, names);
        QFETCH(int, failing);
        QFETCH(FtpCommandWait::Result, result);
        QFETCH(QString, reason);
        QFETCH(QString, logged);
        QVERIFY(m_sim.command(siteMode));
        const TransferLog log;
        Component component(true, 20'000);
        const auto steps = plan(names[0], names[1], names[2], names[3]);
        QVERIFY(component.commands.planSession(url(password), steps));
        const QList<StepEnd> ends = awaitSteps(component, steps, url(password));
        QCOMPARE(ends.size(), failing + 1);
        for (int step = 0; step < failing; ++step)
            QVERIFY2(ends[step].ok(), qPrintable(ends[step].failure));
        const StepEnd& end = ends.last();
        QVERIFY(!end.ok());
        QCOMPARE(end.result, result);
        QVERIFY2(end.failure.contains(reason), qPrintable(end.failure));
        // Nothing after the failed step was sent to the site.
        for (std::size_t later = failing + 1; later < steps.size(); ++later)
            QVERIFY(!component.transfer.sessionStepStarted(later));
        QTRY_VERIFY_WITH_TIMEOUT(!component.transfer.StillExecuting(), kBoundMs);
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().contains(logged) && log.lines().first().contains("failed"),
                 qPrintable(log.lines().first()));
        QVERIFY(!log.lines().first().contains(password));
    }

    // The main window leaves an FTP error to its watchdog: the failed step ends when its
    // watchdog fires, with the server's error in the reason.
    void anFtpErrorWaitsForTheWatchdog()
    {
        const ScopedTimeoutScale shortWatchdog(50); // 5 s instead of 10
        Component component(false);
        const auto steps = plan("cd nosuch");
        QVERIFY(component.commands.planSession(url(), steps));
        const QList<StepEnd> ends = awaitSteps(component, steps, url());
        QCOMPARE(ends.size(), 1);
        QCOMPARE(ends[0].result, FtpCommandWait::Result::TimedOut);
        QVERIFY2(ends[0].failure.startsWith("no answer within 5 s (") &&
                     ends[0].failure.contains("denied"),
                 qPrintable(ends[0].failure));
        QVERIFY(!component.transfer.sessionStepStarted(1));
        QVERIFY(!component.transfer.StillExecuting());
    }

    // A server that stops answering after the login: the step's watchdog gives it up, no
    // further step starts, and the step still running keeps the component busy (a "quit"
    // cannot start) until it ends by its own bound (three times the watchdog), which is then
    // reported as a command given up is.
    void watchdogGivesUpASilentServer()
    {
        const ScopedTimeoutScale shortWatchdog(20);
        QVERIFY(m_sim.command("ftp stall"));
        Component component(false);
        const auto steps = plan();
        QVERIFY(component.commands.planSession(url(), steps));
        QSignalSpy state(&component.transfer, &InetTransfer::StateChanged);
        const QList<StepEnd> ends = awaitSteps(component, steps, url());
        QCOMPARE(ends.size(), 1);
        QCOMPARE(ends[0].result, FtpCommandWait::Result::TimedOut);
        QCOMPARE(ends[0].failure, QStringLiteral("no answer within 2 s"));
        QVERIFY(!component.commands.planned());
        if (component.transfer.StillExecuting()) {
            QString why;
            QVERIFY(!component.transfer.Execute(url(), "quit", &why));
            QCOMPARE(why, QStringLiteral("still executing the last request"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!component.transfer.StillExecuting(), kBoundMs);
        QVERIFY(!component.transfer.sessionStepStarted(1));
        QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, kBoundMs);
        QCOMPARE(state.first().first().toInt(), int(InetTransfer::Error));
    }

    // Cancel abandons the session wherever it is: the component is free at once, the hanging
    // step is dropped on the worker (a new command does not queue behind its bound), no later
    // step starts, and an awaited download reports that it was cancelled.
    void cancelMidSession_data()
    {
        QTest::addColumn<QString>("siteMode");
        QTest::addColumn<int>("hanging");
        QTest::newRow("listing never answered") << "ftp stall" << 0;
        QTest::newRow("picture download stalls") << "http stall" << 3;
    }
    void cancelMidSession()
    {
        QFETCH(QString, siteMode);
        QFETCH(int, hanging);
        QVERIFY(m_sim.command(siteMode));
        Component component(true, 20'000);
        const auto steps = plan();
        int ended = 0;
        QVERIFY(component.transfer.startSession(url(), steps, [&ended] { ++ended; }));
        // Let the worker reach the hanging step before it is cancelled.
        QTRY_VERIFY_WITH_TIMEOUT(component.transfer.sessionStepStarted(hanging), kBoundMs);
        QTest::qWait(Timeouts::scaled(300));
        component.transfer.Cancel();
        QVERIFY(!component.transfer.StillExecuting());
        QTRY_COMPARE_WITH_TIMEOUT(ended, 1, kBoundMs);
        QVERIFY(!component.transfer.sessionRunning());
        QCOMPARE(component.transfer.sessionEnd(), QStringLiteral("cancelled"));
        QVERIFY(!component.transfer.sessionStepStarted(hanging + 1));
        for (int step = 0; step < hanging; ++step) {
            const auto outcome = component.transfer.sessionStep(step);
            QVERIFY(outcome && outcome->state != InetTransfer::Error);
        }
        QVERIFY(m_sim.command("ftp normal"));
        QVERIFY(m_sim.command("http normal"));
        QSignalSpy state(&component.transfer, &InetTransfer::StateChanged);
        QVERIFY(component.transfer.Execute(url(), "pwd"));
        QVERIFY(state.wait(10000));
        QCOMPARE(state.first().first().toInt(), int(InetTransfer::ResponseCompleted));
        QCOMPARE(ended, 1);
    }

    // The wait of a planned download hears of the cancel as a failed download.
    void cancelledDownloadStepFails()
    {
        QVERIFY(m_sim.command("http stall"));
        Component component(true, 20'000);
        const auto steps = plan();
        QVERIFY(component.commands.planSession(url(), steps));
        // Cancelled once the worker waits for the picture.
        QTimer poke;
        connect(&poke, &QTimer::timeout, &component.transfer, [&] {
            if (component.transfer.sessionStepStarted(3)) {
                poke.stop();
                component.transfer.Cancel();
            }
        });
        poke.start(50);
        const QList<StepEnd> ends = awaitSteps(component, steps, url());
        QCOMPARE(ends.size(), 4);
        QVERIFY(!ends[3].body);
        QCOMPARE(ends[3].failure, QStringLiteral("cancelled"));
    }

    // A marker in the listing ends the plan after "ls ": what follows runs on its own.
    void markerEndsThePlanAfterTheListing()
    {
        QVERIFY(m_sim.command("marker 1 on"));
        Component component(false);
        const auto steps = plan();
        QVERIFY(component.commands.planSession(url(), steps));
        const QList<StepEnd> ends = awaitSteps(component, steps, url());
        QCOMPARE(ends.size(), 5);
        for (const StepEnd& end : ends)
            QVERIFY2(end.ok(), qPrintable(end.failure));
        QVERIFY(!component.transfer.sessionStepStarted(2)); // "close" ran on its own
        QCOMPARE(*ends[3].body, siteFile("live1.jpg"));
    }

    // A plan cannot start while another operation runs; nothing of it is started then.
    void busyComponentRefusesThePlan()
    {
        QVERIFY(m_sim.command("ftp stall"));
        Component component(true, 20'000);
        QVERIFY(component.transfer.Execute(url(), "cd cam1"));
        QVERIFY(!component.commands.planSession(url(), plan()));
        QVERIFY(!component.commands.planned());
        component.transfer.Cancel();
    }
};

QTEST_GUILESS_MAIN(tst_transfersession)
#include "tst_transfersession.moc"
