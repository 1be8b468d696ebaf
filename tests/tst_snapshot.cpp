#include "TestSupport.h"
#include "core/settings/MonitorState.h"
#include "core/settings/SettingsFiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

// The demo's snapshot tool on a machine without a display.
class tst_snapshot : public QObject
{
    Q_OBJECT
private slots:
    // Its time is up while camera 1's cycle waits on a server that answers no command (each
    // wait lasts the full 20 s here): the tool still saves its pictures, reports and ends.
    void endsWhenAskedEvenInTheMiddleOfACycle()
    {
        TempStation root;
        SiteSimulator sim;
        QVERIFY(sim.start(root.root() + QStringLiteral("/site"),
                          QJsonArray{QJsonObject{{"no", 1},
                                                 {"kind", "inet"},
                                                 {"folder", "cam1"},
                                                 {"user", "site"},
                                                 {"password", "secret"},
                                                 {"live", false}}},
                          0));
        QVERIFY(sim.command(QStringLiteral("ftp stall")));
        MonitorState state;
        Load_Settings(state); // a new station's files, with camera 1 on the stalled site
        CameraSettings& camera = state.camera(1);
        camera.IT_select = 1;
        camera.IjyouTutiFTPName = sim.ftpHost();
        camera.IjyouTutiFTPUser = QStringLiteral("site");
        camera.IjyouTutiFTPPass = QStringLiteral("secret");
        camera.IjyouTutirmtDirFTP = QStringLiteral("cam1");
        camera.Cycle_Time = 100;
        QVERIFY(Save_Camera_Settings(state, 1).ok());

        const QString out = root.root() + QStringLiteral("/out");
        QProcess snapshot;
        snapshot.start(QStringLiteral(VANTIX_SNAPSHOT),
                       {QStringLiteral("--root"), root.root(), QStringLiteral("--multi"),
                        QStringLiteral("--seconds"), QStringLiteral("2"), QStringLiteral("--out"),
                        out});
        QVERIFY(snapshot.waitForStarted(10000));
        // The cycle alone would hold the station for 40 s (its command and its "close").
        QVERIFY2(snapshot.waitForFinished(30000), "the snapshot run did not end");
        const QString report = QString::fromUtf8(snapshot.readAllStandardOutput());
        QCOMPARE(snapshot.exitStatus(), QProcess::NormalExit);
        QCOMPARE(snapshot.exitCode(), 0);
        QVERIFY2(report.contains(QStringLiteral("camera 1 (Internet)")), qPrintable(report));
        QVERIFY(QFile::exists(out + QStringLiteral("/Multi.png")));
    }
};

QTEST_GUILESS_MAIN(tst_snapshot)
#include "tst_snapshot.moc"
