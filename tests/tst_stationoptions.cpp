#include "TestSupport.h"
#include "core/platform/DesktopNotifications.h"
#include "core/platform/EventLog.h"
#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"
#include "core/platform/StationOptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

class tst_stationoptions : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { DesktopNotifications::setEnabled(true); }

    void theFirstStartWritesTheDefaults()
    {
        TempStation root;
        const StationOptions options = StationOptions::apply();
        QCOMPARE(options.logRetentionDays, 90);
        QVERIFY(options.notificationsEnabled);
        const QString ini = root.host(QStringLiteral("c:\\zel\\vantix3\\vantix3.ini"));
        QCOMPARE(StationOptions::filePath(), ini);
        const QString text = QString::fromUtf8(root.readHost(ini));
        QVERIFY2(text.contains(QStringLiteral("[EventLog]\nRetentionDays=90")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("[Notifications]\nEnabled=true")), qPrintable(text));
        // The station's own file is the only one written: no settings file appears.
        QCOMPARE(QDir(root.host(QStringLiteral("c:\\zel\\vantix3"))).entryList(QDir::Files),
                 QStringList{QStringLiteral("vantix3.ini")});
    }

    void theOperatorsValuesAreRead_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("notifications");
        QTest::addColumn<bool>("warned");
        QTest::newRow("set") << QByteArray("[EventLog]\nRetentionDays=7\n[Notifications]\n"
                                           "Enabled=false\n")
                             << 7 << false << false;
        QTest::newRow("keep all") << QByteArray("[EventLog]\nRetentionDays=0\n") << 0 << true
                                  << false;
        QTest::newRow("not a number")
            << QByteArray("[EventLog]\nRetentionDays=a week\n[Notifications]\nEnabled=0\n") << 90
            << false << true;
        QTest::newRow("negative") << QByteArray("[EventLog]\nRetentionDays=-3\n") << 90 << true
                                  << true;
        QTest::newRow("not a switch")
            << QByteArray("[EventLog]\nRetentionDays=14\n[Notifications]\nEnabled=maybe\n") << 14
            << true << true;
    }

    void theOperatorsValuesAreRead()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, days);
        QFETCH(bool, notifications);
        QFETCH(bool, warned);
        TempStation root;
        const QString ini = QStringLiteral("c:\\zel\\vantix3\\vantix3.ini");
        root.writeHost(ini, file);
        if (warned)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("vantix3.ini"));
        const StationOptions options = StationOptions::apply();
        QCOMPARE(options.logRetentionDays, days);
        QCOMPARE(options.notificationsEnabled, notifications);
        QCOMPARE(EventLog::retentionDays(), days);
        QCOMPARE(DesktopNotifications::enabled(), notifications);
        // A value the station does not understand is left for the operator to correct.
        const QByteArray after = root.readHost(ini);
        QVERIFY(after.contains(file.split('\n').at(1)));
    }

    // The station adds what the file lacks and keeps the file's permissions, as the
    // administrator set them; a file holding the broker's password ends up its owner's alone.
    void theFilesPermissionsAreKept_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        const QByteArray plain = "[EventLog]\nRetentionDays=7\n";
        const QByteArray secret = "[MQTT]\nUser=station\nPassword=s3cret\n";
        QTest::newRow("group may read") << plain << 0640 << 0640;
        QTest::newRow("owner only") << plain << 0600 << 0600;
        QTest::newRow("all may read") << plain << 0644 << 0644;
        QTest::newRow("password, all may read") << secret << 0644 << 0600;
        QTest::newRow("password, owner only") << secret << 0600 << 0600;
    }
    void theFilesPermissionsAreKept()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, before);
        QFETCH(int, after);
        TempStation root;
        const QString ini = StationOptions::filePath();
        root.writeHost(ini, file);
        QVERIFY(::chmod(QFile::encodeName(ini).constData(), mode_t(before)) == 0);
        StationOptions::apply();
        const QByteArray written = root.readHost(ini);
        QVERIFY2(written.contains("[Notifications]"), written.constData()); // written anew
        QVERIFY(written.contains(file.split('\n').at(1)));
        struct stat info = {};
        QVERIFY(::lstat(QFile::encodeName(ini).constData(), &info) == 0);
        QCOMPARE(int(info.st_mode & 0777), after);
    }

    // A named pipe at the options file is never waited on (no writer would ever come): the
    // station starts with its defaults and leaves the pipe where it is.
    void aPipeAtTheOptionsFileNeitherBlocksNorIsReplaced()
    {
        TempStation root;
        QVERIFY(QDir().mkpath(Paths::stationFolder()));
        const QByteArray ini = QFile::encodeName(StationOptions::filePath());
        QVERIFY(::mkfifo(ini.constData(), 0600) == 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("default options"));
        const StationOptions options = StationOptions::apply();
        QCOMPARE(options.logRetentionDays, 90);
        struct stat info = {};
        QVERIFY(::lstat(ini.constData(), &info) == 0 && S_ISFIFO(info.st_mode));
    }

    // A link planted at the options file is replaced by the station's own file; the file it
    // pointed to is never written, nor its permissions changed, even when it holds a password.
    void aLinkAtTheOptionsFileIsNeverWrittenThrough_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("plain") << QByteArray("[Other]\nKey=1\n");
        QTest::newRow("password") << QByteArray("[MQTT]\nUser=station\nPassword=s3cret\n");
    }
    void aLinkAtTheOptionsFileIsNeverWrittenThrough()
    {
        QFETCH(QByteArray, file);
        TempStation root;
        QVERIFY(QDir().mkpath(Paths::stationFolder()));
        QTemporaryDir outside;
        const QString theirs = outside.filePath(QStringLiteral("theirs.ini"));
        QVERIFY(SafeFile::save(theirs, file, false).ok());
        QVERIFY(::chmod(QFile::encodeName(theirs).constData(), 0644) == 0);
        QVERIFY(QFile::link(theirs, StationOptions::filePath()));
        StationOptions::apply();
        QVERIFY(!QFileInfo(StationOptions::filePath()).isSymLink());
        QVERIFY(QFileInfo(StationOptions::filePath()).size() > 0);
        QByteArray bytes;
        QVERIFY(SafeFile::read(theirs, 1000, &bytes).ok());
        QCOMPARE(bytes, file);
        struct stat info = {};
        QVERIFY(::stat(QFile::encodeName(theirs).constData(), &info) == 0);
        QCOMPARE(int(info.st_mode & 0777), 0644);
    }
};

QTEST_GUILESS_MAIN(tst_stationoptions)
#include "tst_stationoptions.moc"
