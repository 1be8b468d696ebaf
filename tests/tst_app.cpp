/*
 * Runs the built station executable as a child process on a fresh temporary root and checks how it
 * starts and ends. One test starts it in three modes and treats its options file as the sign that
 * it is ready. It then sends SIGTERM and checks the exit status, the error output, today's event
 * log, and that the settings files are whole with no temporary file left. The other test starts a
 * second instance on the same root and expects it to refuse with status 3 while the first runs on.
 * It then kills the first and checks that a third start clears a leftover partial file.
 */
#include "TestSupport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

// The station executable as an administrator's service manager runs it.
class tst_app : public QObject
{
    Q_OBJECT
private slots:
    // Each row pairs the command-line arguments with the start line the event log must then
    // contain.
    void sigtermEndsTheStationLikeTheCloseBox_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("startLine");
        QTest::newRow("stopped") << QStringList{}
                                 << QStringLiteral("station started (waiting for the run button)");
        QTest::newRow("--run") << QStringList{QStringLiteral("--run")}
                               << QStringLiteral("monitoring started by --run");
        QTest::newRow("--multi") << QStringList{QStringLiteral("--multi")}
                                 << QStringLiteral("camera 4: monitoring started by --multi");
    }

    void sigtermEndsTheStationLikeTheCloseBox()
    {
        QFETCH(QStringList, arguments);
        // This also points the test's own Paths at the root, so host() maps to the same folder the
        // child gets through --root.
        TempStation root;
        QProcess station;
        station.setProcessChannelMode(QProcess::SeparateChannels);
        station.start(QStringLiteral(VANTIX_BINARY),
                      QStringList{QStringLiteral("--root"), root.root()} + arguments);
        QVERIFY(station.waitForStarted(10000));
        // The options file is written once the station watches for termination signals.
        const QString ini = root.host(QStringLiteral("c:\\zel\\vantix3\\vantix3.ini"));
        // Startup may be slow on a loaded machine, hence the 60 s limit.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ini), 60000);
        QTest::qWait(300); // let a poll get under way
        // On Unix, QProcess::terminate sends SIGTERM.
        station.terminate();
        QVERIFY2(station.waitForFinished(120000), "the station did not end after SIGTERM");
        const QString errors = QString::fromUtf8(station.readAllStandardError());
        // NormalExit rules out death by the signal itself, so the station must catch SIGTERM and
        // return.
        QCOMPARE(station.exitStatus(), QProcess::NormalExit);
        // The station's error output serves as the failure message.
        QVERIFY2(station.exitCode() == 0, qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("signal 15 (TERM) received")), qPrintable(errors));
        // The event log tells the same story from the file alone.
        QFile log(root.host(QStringLiteral("c:\\zel\\vantix3\\log\\")) + QLatin1Char('/') +
                  QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd.log")));
        // The log file is named after the current date as yyyy-MM-dd.log inside the mapped log
        // folder.
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString events = QString::fromUtf8(log.readAll());
        QFETCH(QString, startLine);
        for (const QString& expected :
             {QStringLiteral("station started"), startLine,
              QStringLiteral("signal 15 (TERM) received"), QStringLiteral("station ended")})
            QVERIFY2(events.contains(expected),
                     qPrintable(expected + QLatin1String(" not in\n") + events));
        // Everything the station wrote is whole: the five settings files, no temporary file.
        for (const QString& file : {QStringLiteral("set.txt"), QStringLiteral("cam1/set.txt"),
                                    QStringLiteral("cam2/set.txt"), QStringLiteral("cam3/set.txt"),
                                    QStringLiteral("cam4/set.txt")})
            QVERIFY2(
                QFileInfo(root.host(QStringLiteral("c:\\zel\\vantix3\\")) + QLatin1Char('/') + file)
                        .size() > 0,
                qPrintable(file));
        // The patterns match partial and temporary files. QDir::Hidden also lists dot files.
        const QStringList leftovers =
            QDir(root.host(QStringLiteral("c:\\zel\\vantix3")))
                .entryList({"*.part", "*.tmp*"}, QDir::Files | QDir::Hidden);
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QLatin1Char(' '))));
    }

    // One station per root: a second one says why it does not start and ends with status 3,
    // the first runs on. A station killed outright leaves no lock behind, and the next start
    // clears the temporary files the killed one left.
    void aSecondStationOnTheSameRootDoesNotStart()
    {
        TempStation root;
        const QStringList arguments{QStringLiteral("--root"), root.root()};
        QProcess first;
        first.start(QStringLiteral(VANTIX_BINARY), arguments);
        QVERIFY(first.waitForStarted(10000));
        const QString ini = root.host(QStringLiteral("c:\\zel\\vantix3\\vantix3.ini"));
        // The options file showing up means the first station is running and holds the root.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ini), 60000);

        QProcess second;
        second.start(QStringLiteral(VANTIX_BINARY), arguments);
        QVERIFY(second.waitForStarted(10000));
        QString said;
        // readAllStandardError consumes what it returns, so the text is built up across retries
        // until the refusal appears.
        QTRY_VERIFY_WITH_TIMEOUT((said += QString::fromUtf8(second.readAllStandardError()))
                                     .contains(QStringLiteral("does not start")),
                                 60000);
        // The refusal names the first station's process id.
        QVERIFY2(said.contains(QStringLiteral("process %1").arg(first.processId())),
                 qPrintable(said));
        second.terminate(); // closes the message the operator would read
        QVERIFY(second.waitForFinished(60000));
        // Status 3 marks the refusal, as distinct from a normal end.
        QCOMPARE(second.exitCode(), 3);
        QCOMPARE(first.state(), QProcess::Running);

        // kill sends SIGKILL, so no cleanup runs. The third start then shows that no lock outlived
        // the process.
        first.kill();
        QVERIFY(first.waitForFinished(60000));
        // The name has the shape of a temporary settings file: the file name, a hex part, then
        // .part.
        const QString leftover = QStringLiteral("c:\\zel\\vantix3\\set.txt.0123456789abcdef.part");
        root.writeHost(leftover, "scrambled password");
        QProcess third;
        third.start(QStringLiteral(VANTIX_BINARY), arguments);
        QVERIFY(third.waitForStarted(10000));
        QString started;
        QTRY_VERIFY_WITH_TIMEOUT((started += QString::fromUtf8(third.readAllStandardError()))
                                     .contains(QStringLiteral("station started")),
                                 60000);
        // The check comes right after "station started" appears, so the leftover must already be
        // gone by that line.
        QVERIFY(!QFile::exists(root.host(leftover)));
        third.terminate();
        QVERIFY(third.waitForFinished(120000));
        QCOMPARE(third.exitCode(), 0);
    }
};

// GUI-less main creates a QCoreApplication, which gives QTRY_VERIFY and qWait an event loop.
QTEST_GUILESS_MAIN(tst_app)
#include "tst_app.moc"
