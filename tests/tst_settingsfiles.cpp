/*
 * Tests the settings-file layer of the monitor: Save_Camera_Settings, Save_Start_Settings and
 * Load_Settings, run against a TempStation whose host() turns the Windows-style paths below into
 * real paths. Saves are checked byte for byte against fixture files, and a save that is refused
 * must leave the old file unchanged. Load_Settings must report each unreadable or missing line as
 * a SettingsProblem and fill only that field from DefaultSettings. Each test builds its own
 * TempStation and MonitorState, so no state carries from one test to the next.
 */
#include "TestSupport.h"
#include "core/platform/TextCodec.h"
#include "core/settings/DefaultSettings.h"
#include "core/settings/SettingsFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

// Host paths of the camera and start files, in the form the code under test uses; station.host()
// maps them to real files.
const QString kCam1 = "c:\\zel\\vantix3\\cam1\\set.txt";
const QString kCam2 = "c:\\zel\\vantix3\\cam2\\set.txt";
const QString kCam3 = "c:\\zel\\vantix3\\cam3\\set.txt";
const QString kStart = "c:\\zel\\vantix3\\set.txt";
constexpr int kBad = 99999; // no int16

QByteArray fixture(const QString& name)
{
    // A fixture that cannot be opened gives an empty array, so the failure shows up in the
    // comparison that follows.
    QFile file(QStringLiteral(VANTIX_TESTDATA "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The values of the camera 2 fixture file.
CameraSettings fixtureCamera2()
{
    // These must match cam2_set.txt field for field. Retry_Count is left at its initial value
    // because it is a run-time value and does not come from the file.
    CameraSettings c;
    c.Image_Addr = "c:\\zel\\vantix3\\cam2\\live2.jpg";
    c.WEBCAM_Addr = "live2.jpg";
    c.WEBCAM_Point = "point.txt";
    c.CAM_Addr = "\\\\cam2\\live3\\live2.jpg";
    c.CAM_Point = "\\\\cam2\\live3\\point.txt";
    c.Cycle_Time = 1500;
    c.Retry_limit = 3;
    c.IT_select = 1;
    c.Point_en = 1;
    c.SaveFilePass = "c:\\zel\\vantex3\\cam2";
    c.SaveFileSize = "5";
    c.SaveIjyouFilePath = "c:\\zel\\vantex3\\cam2\\ijyou";
    c.SaveIjyouFileSize = "7";
    c.IjyouTutirmtDir = "cam2";
    c.IjyouTutirmtDirFTP = "cam2";
    c.IjyouTutiFTPName = "ftp.example.com:2121";
    c.IjyouTutiFTPUser = "dadivur";
    c.IjyouTutiFTPPass = "abc";
    c.Cam_Com_Addr = "\\\\zel2\\live3";
    c.OpenURLPass = "http://www.example.com/, main gate";
    return c;
}

// Replaces the value of one line (1-based) of a settings file.
QByteArray withLine(const QByteArray& file, int line, const QByteArray& text)
{
    // The files use CRLF, so each piece after the split still ends in '\r', and the replacement
    // adds it back. For example, withLine(f, 6, "\"l\",fast") sets lines[5] to "\"l\",fast\r". The
    // line number must lie between 1 and the number of pieces.
    QList<QByteArray> lines = file.split('\n');
    lines[line - 1] = text + '\r';
    return lines.join('\n');
}

} // namespace

class tst_settingsfiles : public QObject
{
    Q_OBJECT
private slots:
    void savedCameraFileIsByteExact()
    {
        // The host file is filled with "old" first, so the test shows that the save replaces an
        // existing file.
        TempStation station;
        station.writeHost(kCam2, "old");
        MonitorState state;
        state.camera(2) = fixtureCamera2();
        state.camera(2).IjyouTutiFTPPass = "  abc "; // saved without the spaces
        QVERIFY(Save_Camera_Settings(state, 2));
        QCOMPARE(station.readHost(kCam2), fixture("cam2_set.txt"));
        // The mask 0x0777 keeps the user, group and other bits and drops the owner bits. Only user
        // read and user write may remain.
        QCOMPARE(QFileInfo(station.host(kCam2)).permissions() & 0x0777,
                 QFileDevice::ReadUser | QFileDevice::WriteUser);
        // Saving camera 2 must not create the camera 1 file or the start file.
        QVERIFY(!QFileInfo::exists(station.host(kCam1)));
        QVERIFY(!QFileInfo::exists(station.host(kStart)));
    }

    void camera1LabelsAndStartFile()
    {
        TempStation station;
        station.writeHost(kCam1, "old");
        MonitorState state;
        // The label text carries the camera number, so camera 1 is checked against its own labels.
        state.camera(1) = DefaultSettings::camera(1);
        state.Image0_Addr = "c:\\zel\\vantix3\\start.jpg";
        state.Camera_No = 2;
        QVERIFY(Save_Camera_Settings(state, 1));
        QVERIFY(Save_Start_Settings(state));
        QCOMPARE(station.readHost(kStart), fixture("start_set.txt"));
        // The files are stored in cp932, so they are decoded before the Japanese labels are
        // searched.
        const QString text = *TextCodec::fromCp932(station.readHost(kCam1));
        QVERIFY(text.contains(QStringLiteral("\"カメラ1のコマンドファイルフォルダ名=\",")));
        QVERIFY(text.contains(
            QStringLiteral("\"カメラ1のモニタリング周期msec（1000---->1second)\",1000\r\n")));
    }

    void loadsFixtureInOrder()
    {
        TempStation station;
        station.writeHost(kStart, fixture("start_set.txt"));
        // Every camera file exists before the load, so nothing is created and createdFiles stays
        // empty.
        for (int n : {1, 3, 4})
            station.writeHost(QStringLiteral("c:\\zel\\vantix3\\cam%1\\set.txt").arg(n),
                              fixture("cam2_set.txt"));
        station.writeHost(kCam2, fixture("cam2_set.txt"));
        MonitorState state;
        // Load_Settings must keep this value, because it is not read from the file.
        state.camera(2).Retry_Count = 9; // run-time values are not touched
        const LoadReport report = Load_Settings(state);
        QVERIFY(report.problems.isEmpty());
        QVERIFY(report.createdFiles.isEmpty());
        // The value must come from start_set.txt, not from the initial value of 1.
        QCOMPARE(state.Camera_No, qint16(2)); // the start file's value, not the initial 1
        QCOMPARE(state.Image0_Addr, QString("c:\\zel\\vantix3\\start.jpg"));
        CameraSettings expected = fixtureCamera2();
        expected.Retry_Count = 9;
        QCOMPARE(state.camera(2), expected);
    }

    void handChangedLabelsLoadTheSame()
    {
        TempStation station;
        QByteArray file = fixture("cam2_set.txt");
        QList<QByteArray> lines = file.split('\n');
        // Only the labels change. For "\"lab\",1500", mid(indexOf("\",") + 1) gives ",1500", so
        // the line becomes "\"changed by hand\",1500". Loading must give the same values, which
        // shows that labels are not checked.
        for (QByteArray& line : lines)
            if (line.startsWith('"'))
                line = "\"changed by hand\"" + line.mid(line.indexOf("\",") + 1);
        station.writeHost(kCam2, lines.join('\n'));
        MonitorState state;
        QVERIFY(Load_Settings(state).problems.isEmpty());
        QCOMPARE(state.camera(2), fixtureCamera2());
    }

    void line19WinsOverLine15AndIsSavedTwice()
    {
        TempStation station;
        QByteArray file = fixture("cam2_set.txt");
        file = withLine(file, 15, "\"x\",\"from15\"");
        file = withLine(file, 19, "\"x\",\"from19\"");
        station.writeHost(kCam2, file);
        MonitorState state;
        Load_Settings(state);
        QCOMPARE(state.camera(2).IjyouTutirmtDirFTP, QString("from19"));
        QVERIFY(Save_Camera_Settings(state, 2));
        const QList<QByteArray> saved = station.readHost(kCam2).split('\n');
        QVERIFY(saved[14].endsWith(",\"from19\"\r"));
        QVERIFY(saved[18].endsWith(",\"from19\"\r"));
    }

    void valuesRoundTrip_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("place");
        QTest::newRow("empty password") << ""
                                        << "a";
        QTest::newRow("double-byte password") << QStringLiteral("パス:w@rd") << "x, y";
        QTest::newRow("password scrambling to spaces") << "2ab2"
                                                       << "c";
    }
    void valuesRoundTrip()
    {
        QFETCH(QString, password);
        QFETCH(QString, place);
        TempStation station;
        MonitorState state;
        // Loading an empty station creates the default files, so the cam3 folder exists before the
        // save.
        Load_Settings(state);
        state.camera(3).IjyouTutiFTPPass = password;
        state.camera(3).OpenURLPass = place;
        // A negative Retry_limit must also survive the save and the reload.
        state.camera(3).Retry_limit = -7;
        QVERIFY(Save_Camera_Settings(state, 3));
        MonitorState reloaded;
        QVERIFY(Load_Settings(reloaded).problems.isEmpty());
        // Comparing the whole CameraSettings covers every other field as well as the ones set
        // here.
        QCOMPARE(reloaded.camera(3), state.camera(3));
    }

    void savingOneCameraKeepsTheOthersBytes()
    {
        TempStation station;
        MonitorState state;
        // The first load creates all files, which gives fixed bytes to compare against after the
        // save.
        Load_Settings(state);
        const QByteArray cam1 = station.readHost(kCam1);
        const QByteArray cam2 = station.readHost(kCam2);
        const QByteArray start = station.readHost(kStart);
        state.camera(3).Cycle_Time = 2500;
        QVERIFY(Save_Camera_Settings(state, 3));
        QCOMPARE(station.readHost(kCam1), cam1);
        QCOMPARE(station.readHost(kCam2), cam2);
        QCOMPARE(station.readHost(kStart), start);
        // The new Cycle_Time appears in the camera 3 file, while the other three files stay
        // byte-identical.
        QVERIFY(station.readHost(kCam3).contains(",2500\r\n"));
    }

    void failedSaveKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("folder");
        // Each row gives a value that Save_Camera_Settings must refuse.
        QTest::newRow("quote in value") << "pw"
                                        << "ca\"m";
        QTest::newRow("password with 4") << "p4ss"
                                         << "cam3";
        QTest::newRow("character without cp932 form") << "pw" << QStringLiteral("cam😀");
        QTest::newRow("line break in value") << "pw"
                                             << "cam3\r\n";
        QTest::newRow("tab in password") << "p\tw"
                                         << "cam3";
    }
    void failedSaveKeepsTheOldFile()
    {
        QFETCH(QString, password);
        QFETCH(QString, folder);
        TempStation station;
        MonitorState state;
        Load_Settings(state);
        const QByteArray before = station.readHost(kCam3);
        state.camera(3).IjyouTutiFTPPass = password;
        state.camera(3).IjyouTutirmtDirFTP = folder;
        // Outcome tests false on failure and carries a message. The old bytes must remain, so a
        // refused value never leaves a partly written file.
        const Outcome saved = Save_Camera_Settings(state, 3);
        QVERIFY(!saved);
        QVERIFY(!saved.error.isEmpty());
        QCOMPARE(station.readHost(kCam3), before);
    }

    void missingFolderFailsWithMessage()
    {
        TempStation station;
        MonitorState state;
        // Nothing has been loaded, so the cam4 folder does not exist and the message must name it.
        const Outcome saved = Save_Camera_Settings(state, 4);
        QVERIFY(!saved);
        QVERIFY(saved.error.contains("cam4"));
    }

    void newStationCreatesEveryFile()
    {
        TempStation station;
        MonitorState state;
        const LoadReport report = Load_Settings(state);
        // Five files are created: the start file and one for each of cameras 1 to 4.
        QCOMPARE(report.createdFiles.size(), 5);
        QVERIFY(report.problems.isEmpty());
        QCOMPARE(state.Camera_No, qint16(1));
        for (int n = 1; n <= 4; ++n) {
            QCOMPARE(state.camera(n), DefaultSettings::camera(n));
            // The first load also creates the folders that both save paths point to for each
            // camera.
            QVERIFY(QFileInfo(station.host(state.camera(n).SaveFilePass)).isDir());
            QVERIFY(QFileInfo(station.host(state.camera(n).SaveIjyouFilePath)).isDir());
        }
        MonitorState again;
        const LoadReport second = Load_Settings(again);
        QVERIFY(second.createdFiles.isEmpty());
        // The files written by the first load must read back to the same state, without creating
        // any further files.
        QCOMPARE(again, state);
    }

    // A line that cannot be read takes its example value alone; every other line keeps the
    // file's value, so a later save of the camera writes the real values back.
    void badLineTakesItsDefaultAlone_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<QByteArray>("text");
        // The kind is stored as int so it can go in a test column; it is compared as int below.
        QTest::addColumn<int>("kind");
        QTest::newRow("cycle not a number")
            << 6 << QByteArray("\"l\",fast") << int(SettingsProblem::Kind::NotNumber);
        // 40000 is above the qint16 maximum of 32767, so it is reported as NotNumber, like text.
        QTest::newRow("retry limit out of range")
            << 7 << QByteArray("\"l\",40000") << int(SettingsProblem::Kind::NotNumber);
        QTest::newRow("undecodable value")
            << 12 << QByteArray("\"l\",\"\x81\"") << int(SettingsProblem::Kind::NotText);
        // A label that cannot be decoded is still a problem, even though label text is otherwise
        // ignored.
        QTest::newRow("undecodable label")
            << 16 << QByteArray("\"\x81\",\"host\"") << int(SettingsProblem::Kind::NotText);
        QTest::newRow("line 15 bad, line 19 gives the folder")
            << 15 << QByteArray("\"l\",\"\xff\"") << int(SettingsProblem::Kind::NotText);
    }
    void badLineTakesItsDefaultAlone()
    {
        QFETCH(int, line);
        QFETCH(QByteArray, text);
        QFETCH(int, kind);
        TempStation station;
        const QByteArray file = withLine(fixture("cam2_set.txt"), line, text);
        station.writeHost(kCam2, file);
        MonitorState state;
        const LoadReport report = Load_Settings(state);
        QCOMPARE(report.problems.size(), 1);
        // The problem names the mapped host path and the 1-based number of the replaced line.
        QCOMPARE(report.problems[0].file, station.host(kCam2));
        QCOMPARE(report.problems[0].line, line);
        QCOMPARE(int(report.problems[0].kind), kind);
        QVERIFY(!report.problems[0].reason.isEmpty());

        // Saved again, the file differs from what was read on the bad line only.
        QVERIFY(Save_Camera_Settings(state, 2));
        // The comparison is with the unchanged fixture, so every line except the bad one must
        // match the file that was read.
        const QList<QByteArray> read = fixture("cam2_set.txt").split('\n');
        const QList<QByteArray> saved = station.readHost(kCam2).split('\n');
        QCOMPARE(saved.size(), read.size());
        for (int i = 0; i < read.size(); ++i)
            if (i + 1 != line)
                QCOMPARE(saved[i], read[i]);
        const CameraSettings example = DefaultSettings::camera(2);
        if (line == 6)
            QCOMPARE(state.camera(2).Cycle_Time, example.Cycle_Time);
        if (line == 16)
            QCOMPARE(state.camera(2).IjyouTutiFTPName, example.IjyouTutiFTPName);
    }

    void shortFileDefaultsTheMissingLines()
    {
        TempStation station;
        const QByteArray file = fixture("cam2_set.txt").split('\n').mid(0, 10).join('\n') + '\n';
        station.writeHost(kCam2, file);
        MonitorState state;
        const LoadReport report = Load_Settings(state);
        QCOMPARE(report.problems.size(), 1);
        // The missing lines give a single EndsEarly problem at the first absent line, not one
        // problem for each missing line.
        QCOMPARE(report.problems[0].line, 11);
        QCOMPARE(report.problems[0].kind, SettingsProblem::Kind::EndsEarly);
        const CameraSettings defaults = DefaultSettings::camera(2);
        QCOMPARE(state.camera(2).SaveFilePass, fixtureCamera2().SaveFilePass); // line 10
        QCOMPARE(state.camera(2).SaveFileSize, defaults.SaveFileSize);
        QCOMPARE(state.camera(2).OpenURLPass, defaults.OpenURLPass);
        // Load_Settings does not rewrite a short file.
        QCOMPARE(station.readHost(kCam2), file); // kept until the operator saves
    }

    void numbersAreReadLeniently_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("cycle"); // kBad: the line is bad
        QTest::newRow("plain") << QByteArray("1500") << 1500;
        // Rows that load: blanks are trimmed, an empty value is 0, 1000.4 rounds to 1000, 1000.5
        // rounds half to even to 1000, quotes are removed, a minus sign is kept, and full-width
        // digits are accepted.
        QTest::newRow("blanks around") << QByteArray("  1500 ") << 1500;
        QTest::newRow("empty is 0") << QByteArray("") << 0;
        QTest::newRow("fraction rounds") << QByteArray("1000.4") << 1000;
        QTest::newRow("half rounds to even") << QByteArray("1000.5") << 1000;
        QTest::newRow("quoted") << QByteArray("\"750\"") << 750;
        QTest::newRow("negative") << QByteArray("-20") << -20;
        QTest::newRow("full-width digits")
            << *TextCodec::toCp932(QStringLiteral("１５００")) << 1500;
        // Rows that are rejected: letters, 32768 (one past the qint16 maximum) and digits followed
        // by a unit.
        QTest::newRow("not a number") << QByteArray("abc") << kBad;
        QTest::newRow("above the range") << QByteArray("32768") << kBad;
        QTest::newRow("digits and unit") << QByteArray("1500ms") << kBad;
    }
    void numbersAreReadLeniently()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, cycle);
        TempStation station;
        station.writeHost(kCam2, withLine(fixture("cam2_set.txt"), 6, "\"l\"," + value));
        MonitorState state;
        const LoadReport report = Load_Settings(state);
        QCOMPARE(report.problems.size(), cycle == kBad ? 1 : 0);
        QCOMPARE(int(state.camera(2).Cycle_Time),
                 cycle == kBad ? int(DefaultSettings::camera(2).Cycle_Time) : cycle);
        QCOMPARE(state.camera(2).Retry_limit, fixtureCamera2().Retry_limit);
    }

    void badCameraNumberInTheStartFile()
    {
        TempStation station;
        station.writeHost(kStart,
                          withLine(withLine(fixture("start_set.txt"), 1, "\"x\",\"d:\\p.jpg\""), 2,
                                   "\"x\",first"));
        MonitorState state;
        const LoadReport report = Load_Settings(state);
        QCOMPARE(report.problems.size(), 1);
        QCOMPARE(report.problems[0].line, 2);
        QCOMPARE(state.Camera_No, qint16(1));
        QCOMPARE(state.Image0_Addr, QString("d:\\p.jpg")); // line 1 stays
    }

    void outOfRangeCameraNumberLoadsUnchanged()
    {
        TempStation station;
        // 0 and 5 lie outside cameras 1 to 4, yet both load without a problem and are kept as
        // written.
        for (int number : {0, 5}) {
            station.writeHost(kStart, withLine(fixture("start_set.txt"), 2,
                                               "\"x\"," + QByteArray::number(number)));
            MonitorState state;
            QVERIFY(Load_Settings(state).problems.isEmpty());
            QCOMPARE(int(state.Camera_No), number);
        }
    }
};

// No QApplication is created; the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_APPLESS_MAIN(tst_settingsfiles)
#include "tst_settingsfiles.moc"
