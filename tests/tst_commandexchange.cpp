/*
 * Tests CommandExchange, which sends a remote camera command and waits for its answer: it reads
 * the site's command file as a lock, writes a command file with the station's nine-digit ID,
 * uploads or copies it, pauses between passes until the site's answer file matches, then releases
 * the lock with a release record. Camera 1 is an internet site on the simulator (FTP upload, HTTP
 * download); camera 2 is a LAN folder below the temporary station. FakeUi records what the window
 * would show and FakeClock records pauses and runs a hook in each. initTestCase starts the
 * simulator once, init resets its modes and builds a fresh exchange, and cleanup carries the clock
 * forward so command times keep rising between tests.
 */
#include "TestSupport.h"
#include "core/control/CommandExchange.h"
#include "core/control/CommandFiles.h"
#include "core/control/CommandTransfer.h"
#include "core/control/ControlUi.h"
#include "core/control/ModEVI.h"
#include "core/platform/Paths.h"
#include "core/platform/TextCodec.h"
#include "core/platform/Timeouts.h"
#include "core/settings/MonitorState.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <sys/stat.h>

namespace {

const QString kPassword = "p:a@ss/x"; // ":", "@" and "/" as a settings value may hold
// Camera 2's command folder as a settings value; host() maps it below the station root.
const QString kLanFolder = "\\\\zel2\\live3";
// A nine-digit ID other than this station's, written into the site's command file to show a lock
// held by another station.
const QString kOtherStation = "555555555";

// Command and answer files are compared as CP932 bytes, so fixtures are encoded the same way.
QByteArray cp932(const QString& text)
{
    return *TextCodec::toCp932(text);
}

// A missing file reads as empty, so tests cannot tell a missing file from an empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates parent folders first; any failed or short write ends the whole run with qFatal.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// An answer file as a site writes it: label first, value second.
QByteArray answerFile(const QStringList& values)
{
    QString text;
    for (const QString& value : values)
        text += "\"label\"," + value + "\r\n";
    return cp932(text);
}

// What the window would show and do, recorded.
class FakeUi final : public ControlUi
{
public:
    QStringList statuses;
    QStringList warnings;
    QStringList captions;
    QList<bool> pointers;
    int beeps = 0;
    int captures = 0;
    // Cleared by a test to make captureImage report failure.
    bool captureWorks = true;

    void showStatus(const QString& text) override { statuses << text; }
    void showWarning(const QString& text) override { warnings << text; }
    void beep() override { ++beeps; }
    void showBusyPointer(bool busy) override { pointers << busy; }
    void setCloseCaption(const QString& caption) override { captions << caption; }
    bool captureImage() override
    {
        ++captures;
        return captureWorks;
    }
};

// Records the pauses the cycle asks for and waits only briefly, so that the site's live program
// (which looks every 150 ms) can answer between passes without the test sleeping for seconds.
class FakeClock final : public CommandClock
{
public:
    // Each command gets a second of its own, so an answer to an earlier one never matches.
    mutable QDateTime time = QDateTime::currentDateTime().addSecs(-3600);
    // One entry per pause asked for, in milliseconds, in order.
    QList<int> pauses;
    // Called after each pause with the number of pauses so far, so the first pass sees 1; tests
    // use it to change the site or cancel mid-cycle.
    std::function<void(int pass)> duringPause;

    QDateTime now() const override
    {
        time = time.addSecs(1);
        return time;
    }
    void pause(int milliseconds) override
    {
        pauses << milliseconds;
        // A short real wait runs the event loop, so the simulator's timers and sockets work
        // between passes.
        QTest::qWait(60);
        if (duringPause)
            duringPause(static_cast<int>(pauses.size()));
    }
    void interrupt() override {}
};

// A web server of the test's own on loopback: answers each request with the next body of a
// script (200 OK) and keeps every request.
class ScriptedWebServer
{
public:
    QList<QByteArray> requests;

    // Listens on a free loopback port. Requests are collected in order across all connections; a
    // request is complete once its data ends with a blank line, and only then is answered.
    explicit ScriptedWebServer(QList<QByteArray> bodies) : m_bodies(std::move(bodies))
    {
        if (!m_server.listen(QHostAddress::LocalHost))
            qFatal("cannot listen on loopback");
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // A new entry starts only after the previous request was complete, so a request
                // split over several reads stays one entry.
                if (requests.isEmpty() || requests.last().endsWith("\r\n\r\n"))
                    requests.append(QByteArray());
                requests.last() += socket->readAll();
                if (!requests.last().endsWith("\r\n\r\n"))
                    return;
                // The n-th complete request gets the n-th body; past the end of the script the
                // body is empty.
                const QByteArray body = m_bodies.value(requests.size() - 1);
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
            });
        });
    }
    QString base() const
    {
        // No trailing slash; the addresses test shows the exchange builds the same URL either way.
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }

private:
    QTcpServer m_server;
    QList<QByteArray> m_bodies;
};

} // namespace

class tst_commandexchange : public QObject
{
    Q_OBJECT

    QTemporaryDir m_ftpRoot;
    // Created in initTestCase rather than here so the simulator can be started with its paths.
    std::unique_ptr<TempStation> m_station;
    SiteSimulator m_sim;
    MonitorState m_state;
    FakeUi* m_ui = nullptr;
    // Points at the clock the exchange owns after setClock; valid only while m_exchange lives.
    FakeClock* m_clock = nullptr;
    std::unique_ptr<FakeUi> m_uiOwner;
    std::unique_ptr<CommandExchange> m_exchange;
    // Carries the fake time from one test to the next, an hour behind real time at the start.
    QDateTime m_lastTime = QDateTime::currentDateTime().addSecs(-3600);

    // The simulator's FTP root folder for camera 1, where uploads land and web downloads come
    // from.
    QString inetFile(const QString& name) const { return m_ftpRoot.filePath("cam1/" + name); }
    QString lanFile(const QString& name) const { return m_station->host(kLanFolder + "\\" + name); }
    QString localFile(const QString& name) const
    {
        return m_station->host(QStringLiteral("c:\\zel\\vantix3\\") + name);
    }
    // The simulator appends a line here for each command it takes from camera 2's folder; lanCycle
    // expects one line starting with the command number.
    QString journal() const { return m_station->root() + "/journal2.txt"; }

    // Sets the model, address and speed fields the command file carries; answers are checked
    // against the first model and address 1.
    void useCamera(int number)
    {
        m_state.Camera_No = static_cast<qint16>(number);
        m_state.Camera_type = Mod_EVI::kEviD30;
        m_state.Camera_Addr = 1;
        m_state.Tilt_spdCnt = "5";
        m_state.Pan_spdCnt = "5";
    }

    // The site's command file as the site has it now, for the camera in use.
    QByteArray siteCommandFile() const
    {
        // Camera 1's file is read from the FTP root, any other camera's from the LAN folder.
        return readFile(m_state.Camera_No == 1 ? inetFile("command.txt") : lanFile("command.txt"));
    }

    // The exact bytes commandFileBytes must produce for the state set in commandFile_isByteExact:
    // quoted ID, time, command, model, address and speeds, unquoted counters and flags, each line
    // with its label and CR LF.
    static QByteArray commandFileFixture()
    {
        return cp932("\"123456789\",\"ユーザー識別ＩＤ\"\r\n"
                     "\"2026/12/12 10:20:30\",\"指令時間\"\r\n"
                     "4,\"遠隔コマンド\"\r\n"
                     "\"Sony EVI-D30\",\"カメラ機種\"\r\n"
                     "1,\"カメラアドレス1-7\"\r\n"
                     "\"5\",\"Tilt時の移動速度カウンタ（1-14)\"\r\n"
                     "\"5\",\"PAN時の移動速度カウンタ(1-14)\"\r\n"
                     "2,\"Tele/Wide方向への移動カウンタ（0～＋10）\"\r\n"
                     "0,\"Down/Up方向への移動カウンタ（-10～＋10）\"\r\n"
                     "-3,\"Left/Right方向への移動カウンタ（-10～＋10）\"\r\n"
                     "1,\"AEの有効/無効判定フラグ（1=有効/0＝無効）\"\r\n"
                     "1,\"電源のON/OFF状態(1=ON/0=OFF)\"\r\n");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_ftpRoot.isValid());
        m_station = std::make_unique<TempStation>();
        QDir().mkpath(m_station->host(QStringLiteral("c:\\zel\\vantix3")));
        // Camera 1 is served over FTP and web from folder cam1; camera 2 reads commands from
        // kLanFolder and answers there, journalling what it takes.
        const QJsonArray cameras{QJsonObject{{"no", 1},
                                             {"kind", "inet"},
                                             {"folder", "cam1"},
                                             {"user", "cam1user"},
                                             {"password", kPassword},
                                             {"interval", 0}},
                                 QJsonObject{{"no", 2},
                                             {"kind", "lan"},
                                             {"dir", m_station->host("\\\\cam2\\live3")},
                                             {"command_dir", m_station->host(kLanFolder)},
                                             {"journal", journal()},
                                             {"interval", 0}}};
        QVERIFY(m_sim.start(m_ftpRoot.path(), cameras, 0));

        // The settings hold spaces around host, user and password to show they are trimmed before
        // use.
        CameraSettings& inet = m_state.camera(1);
        inet.IT_select = 1;
        inet.Cycle_Time = 200;
        inet.IjyouTutiFTPName = "  " + m_sim.ftpHost() + " "; // blanks are trimmed
        inet.IjyouTutiFTPUser = " cam1user";
        inet.IjyouTutiFTPPass = kPassword + "  ";
        inet.IjyouTutirmtDirFTP = "cam1";
        inet.OpenURLPass = m_sim.webBase() + "/";
        CameraSettings& lan = m_state.camera(2);
        // IT_select 0 makes camera 2 a LAN camera: commands are copied into Cam_Com_Addr instead
        // of uploaded.
        lan.IT_select = 0;
        lan.Cam_Com_Addr = kLanFolder;
    }

    // Tests change the simulator's answer, hold, ftp and http modes; each is reset here so no test
    // sees another's mode.
    void init()
    {
        QVERIFY(m_sim.command("answer 1 normal"));
        QVERIFY(m_sim.command("answer 2 normal"));
        QVERIFY(m_sim.command("release 1"));
        QVERIFY(m_sim.command("release 2"));
        QVERIFY(m_sim.command("ftp normal"));
        QVERIFY(m_sim.command("http normal"));
        // Some tests change camera 1's cycle time, which sets the pause for every camera.
        m_state.camera(1).Cycle_Time = 200;
        m_uiOwner = std::make_unique<FakeUi>();
        m_ui = m_uiOwner.get();
        // A fresh exchange per test, so a cancel or busy state never carries over.
        m_exchange = std::make_unique<CommandExchange>(m_state, *m_ui);
        auto clock = std::make_unique<FakeClock>();
        m_clock = clock.get();
        // The exchange takes ownership of the clock; m_clock keeps only a pointer.
        m_exchange->setClock(std::move(clock));
        m_exchange->setUserId(CommandExchange::User_ID_Make());
        // Continues from the previous test's last time, so every Command_Time is later than any
        // answer already in the site folders.
        m_clock->time = m_lastTime;
        useCamera(1);
    }

    void cleanup()
    {
        // Read before the exchange, which owns the clock, is destroyed; the exchange goes before
        // the UI it refers to.
        m_lastTime = m_clock->time;
        m_exchange.reset();
        m_uiOwner.reset();
    }

    // ---- files -------------------------------------------------------------------------------

    void commandFile_isByteExact()
    {
        MonitorState state;
        state.Command_Time = "2026/12/12 10:20:30";
        state.Cam_Command = 4;
        state.Camera_type = "Sony EVI-D30";
        state.Camera_Addr = 1;
        state.Tilt_spdCnt = "5";
        state.Pan_spdCnt = "5";
        state.Wide_count = 2;
        state.Right_count = -3;
        state.AE_EN = 1;
        state.POWER = 1;
        QByteArray bytes;
        // Fills bytes and returns true when every field can be written.
        QVERIFY(CommandFiles::commandFileBytes(state, "123456789", &bytes));
        QCOMPARE(bytes, commandFileFixture());

        QCOMPARE(CommandFiles::releaseRecordBytes(),
                 cp932("\"No Command\",\"現在コマンド送信されておりません\"\r\n"));

        state.Camera_type = "Sony \"EVI\"";
        // A double quote inside a quoted field makes commandFileBytes refuse the state.
        QVERIFY(!CommandFiles::commandFileBytes(state, "123456789", &bytes));
    }

    void userId_isNineDigitsAndNeverRepeats()
    {
        QSet<QString> seen;
        // 300 IDs, all nine digits and all distinct, so calls never repeat within a run.
        for (int i = 0; i < 300; ++i) {
            const QString id = CommandExchange::User_ID_Make();
            QVERIFY2(QRegularExpression("^[0-9]{9}$").match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        QCOMPARE(seen.size(), 300);
    }

    void answerCheck_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<int>("expected");
        // Answer lines: a first field, the time, model, address, error flag, then five counters
        // whose first three are zoom, tilt and pan and whose last is power.
        const QString t = "2026/12/12 10:20:30";
        auto answer = [](const QString& time, const QString& model, const QString& address,
                         const QString& error, const QString& counters) {
            return answerFile(
                QStringList{"\"1\"", "\"" + time + "\"", "\"" + model + "\"", address, error} +
                counters.split(' '));
        };
        // Counters zoom 4, tilt -2, pan 3, then 0 and power 1.
        const QString ok = "4 -2 3 0 1";
        QTest::newRow("matches") << answer(t, "Sony EVI-D30", "1", "0", ok) << t << 0;
        // The times are compared as the same second although written differently, not as strings.
        QTest::newRow("same second, other form")
            << answer("2026/12/12 10:20:30", "Sony EVI-D30", "1", "0", ok) << "2026-12-12 10:20:30"
            << 0;
        QTest::newRow("older time")
            << answer("2026/12/12 10:20:29", "Sony EVI-D30", "1", "0", ok) << t << -1;
        // An answer from before midnight is older than a command sent just after it: -1.
        QTest::newRow("across midnight")
            << answer("2026/12/12 23:59:59", "Sony EVI-D30", "1", "0", ok) << "2026/12/13 00:00:00"
            << -1;
        // The counters are not numbers, yet the result is 1: the model is checked before the
        // counters.
        QTest::newRow("other model") << answer(t, "Sony EVI-G20", "1", "0", "x x x x x") << t << 1;
        // The model name must match with case.
        QTest::newRow("model case") << answer(t, "sony evi-d30", "1", "0", ok) << t << 1;
        QTest::newRow("other address") << answer(t, "Sony EVI-D30", "2", "0", ok) << t << 2;
        QTest::newRow("error flag") << answer(t, "Sony EVI-D30", "1", "1", ok) << t << 3;
        // Only an error flag of 1 refuses the answer; 2 passes.
        QTest::newRow("error flag 2 is no error")
            << answer(t, "Sony EVI-D30", "1", "2", ok) << t << 0;
        // A counter outside its range, including a power of 2, gives 5.
        QTest::newRow("pan 50") << answer(t, "Sony EVI-D30", "1", "0", "4 -2 50 0 1") << t << 5;
        QTest::newRow("zoom -1") << answer(t, "Sony EVI-D30", "1", "0", "-1 0 0 0 1") << t << 5;
        QTest::newRow("power 2") << answer(t, "Sony EVI-D30", "1", "0", "0 0 0 0 2") << t << 5;
        // Too few fields, fields that are not numbers, a time that is not a date, no bytes or
        // bytes that are not CP932 all give -2.
        QTest::newRow("short") << answer(t, "Sony EVI-D30", "1", "0", "4 -2") << t << -2;
        QTest::newRow("not numbers")
            << answer(t, "Sony EVI-D30", "1", "0", "4 -2 a 0 1") << t << -2;
        QTest::newRow("not a date") << answer("soon", "Sony EVI-D30", "1", "0", ok) << t << -2;
        QTest::newRow("empty") << QByteArray() << t << -2;
        QTest::newRow("not CP932")
            << QByteArray("\"a\",\"\x82\"\r\n\"b\",\"\xff\xfe\"\r\n") << t << -2;
    }

    void answerCheck()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, sent);
        QFETCH(int, expected);
        CommandFiles::Answer values;
        // Preset so that a refused answer can be seen to leave the values untouched.
        values.pan = 99;
        QString why;
        // Checked against the first model and address 1; the values are filled only on 0, and why
        // is set otherwise.
        const int result =
            CommandFiles::checkAnswer(file, sent, Mod_EVI::kEviD30, 1, &values, &why);
        QCOMPARE(result, expected);
        if (expected == 0) {
            QCOMPARE(values.zoom, qint16(4));
            QCOMPARE(values.tilt, qint16(-2));
            QCOMPARE(values.pan, qint16(3));
        } else {
            QCOMPARE(values.pan, qint16(99)); // nothing taken from a refused answer
            QVERIFY(!why.isEmpty());
        }
    }

    void eviSetup()
    {
        // Has only the setters EVI_Setup calls, so the order of calls and the final ranges can be
        // recorded.
        struct Bar
        {
            QStringList* calls;
            QString name;
            int min = 0, max = 100;
            void setMinimum(int v)
            {
                min = v;
                *calls << name + " min";
            }
            void setMaximum(int v)
            {
                max = v;
                *calls << name + " max";
            }
        };
        QStringList calls;
        Bar tilt{&calls, "tilt"}, pan{&calls, "pan"}, zoom{&calls, "zoom"};
        // A wrong case, a trailing blank and an empty name are all unknown models, and nothing is
        // set for them.
        for (const QString& unknown :
             {QString("sony evi-d30"), QString("Sony EVI-D30 "), QString()})
            Mod_EVI::EVI_Setup(unknown, tilt, pan, zoom);
        QVERIFY(calls.isEmpty());
        QCOMPARE(Mod_EVI::modelNames(), QStringList({"Sony EVI-D30", "Sony EVI-G20"}));
        for (const QString& model : Mod_EVI::modelNames()) {
            calls.clear();
            Mod_EVI::EVI_Setup(model, tilt, pan, zoom);
            // For each known model: tilt, then pan, then zoom, with zoom's maximum set before its
            // minimum.
            QCOMPARE(calls, QStringList({"tilt min", "tilt max", "pan min", "pan max", "zoom max",
                                         "zoom min"}));
            QCOMPARE(std::make_pair(tilt.min, tilt.max), std::make_pair(-10, 10));
            QCOMPARE(std::make_pair(pan.min, pan.max), std::make_pair(-10, 10));
            QCOMPARE(std::make_pair(zoom.min, zoom.max), std::make_pair(0, 10));
        }
    }

    // ---- addresses ---------------------------------------------------------------------------

    void addresses()
    {
        CameraSettings& inet = m_state.camera(1);
        const QString base = m_sim.webBase();
        // A folder with or without a leading slash and a base with or without a trailing slash all
        // give the same URL, with one slash between parts.
        for (const QString& folder : {QString("cam1"), QString("/cam1")}) {
            for (const QString& web : {base, base + "/"}) {
                inet.IjyouTutirmtDirFTP = folder;
                inet.OpenURLPass = web;
                QCOMPARE(m_exchange->transfer().Download_URL("caminfo.txt"),
                         base + "/cam1/caminfo.txt");
            }
        }
        inet.OpenURLPass = base + "/";
        m_state.Camera_No = 2;
        // Remote_Path joins Cam_Com_Addr and the name with one backslash, whether or not the
        // setting ends with one.
        QCOMPARE(m_exchange->Remote_Path("command.txt"), kLanFolder + "\\command.txt");
        m_state.camera(2).Cam_Com_Addr = kLanFolder + "\\";
        QCOMPARE(m_exchange->Remote_Path("command.txt"), kLanFolder + "\\command.txt");
        m_state.camera(2).Cam_Com_Addr = kLanFolder;
        // Camera 5 gives an empty path, URL and password; the download fails with its error status
        // and Command_Check returns -999.
        m_state.Camera_No = 5;
        QCOMPARE(m_exchange->Remote_Path("command.txt"), QString());
        QCOMPARE(m_exchange->transfer().Download_URL("command.txt"), QString());
        QCOMPARE(m_exchange->transfer().FTP_Pass(), QString());
        QVERIFY(!m_exchange->transfer().File_DownLoad("command.txt", "c:\\zel\\vantix3"));
        QCOMPARE(m_ui->statuses.last(), QString("File DownLoad Error"));
        QCOMPARE(m_exchange->Command_Check(), qint16(-999));
    }

    // ---- the lock ----------------------------------------------------------------------------

    void commandCheck_data()
    {
        // The row "OWN" is replaced at run time by this exchange's own ID, which is unknown when
        // rows are made.
        QTest::addColumn<QByteArray>("site"); // empty: no file
        QTest::addColumn<int>("expected");
        // 0 for the station's own lock, 1 for a released site, -1 for another station, -2 for a
        // stopped live program, -999 for anything unreadable or missing.
        QTest::newRow("own") << QByteArray("OWN") << 0;
        QTest::newRow("free") << cp932("\"No Command\",\"現在コマンド送信されておりません\"\r\n")
                              << 1;
        QTest::newRow("another station")
            << cp932("\"" + kOtherStation + "\",\"ユーザー識別ＩＤ\"\r\n") << -1;
        QTest::newRow("live stop") << cp932("\"Live Stop\",\"whatever\"\r\n") << -2;
        QTest::newRow("garbage") << QByteArray("\x01\x02garbage") << -999;
        QTest::newRow("empty line") << QByteArray("\r\n") << -999;
        QTest::newRow("missing") << QByteArray() << -999;
    }

    void commandCheck()
    {
        QFETCH(QByteArray, site);
        QFETCH(int, expected);
        if (site == "OWN")
            site = cp932("\"" + m_exchange->userId() + "\",\"ユーザー識別ＩＤ\"\r\n");
        // Both cameras must give the same result, over FTP and web or through the LAN folder.
        for (int camera : {1, 2}) {
            useCamera(camera);
            const QString path = camera == 1 ? inetFile("command.txt") : lanFile("command.txt");
            QFile::remove(path);
            if (!site.isEmpty())
                writeFile(path, site);
            QCOMPARE(m_exchange->Command_Check(), qint16(expected));
        }
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("site");
        QTest::addColumn<QString>("warning");
        QTest::newRow("another station")
            << cp932("\"" + kOtherStation + "\",\"ユーザー識別ＩＤ\"\r\n")
            << "他のユーザーが操作中です";
        QTest::newRow("live stop")
            << cp932("\"Live Stop\",\"ライブプログラム停止中\"\r\n") << "Orvaneが稼動していません";
        QTest::newRow("garbage") << cp932("\"????\",\"????\"\r\n") << "コマンド送信出来ません";
    }

    void refusals()
    {
        QFETCH(QByteArray, site);
        QFETCH(QString, warning);
        for (int camera : {1, 2}) {
            useCamera(camera);
            m_ui->warnings.clear();
            const QString path = camera == 1 ? inetFile("command.txt") : lanFile("command.txt");
            writeFile(path, site);
            m_state.Cam_Command = 4;
            // Command_Tx returns 1 when the lock refuses it, shows one warning and never pauses.
            QCOMPARE(m_exchange->Command_Tx(), qint16(1));
            QCOMPARE(m_ui->warnings, QStringList{warning});
            QCOMPARE(m_ui->statuses.last(), QString("Send Command Error"));
            // A refused command leaves the site's file as it was and never writes this station's
            // ID into the local command file.
            QCOMPARE(readFile(path), site); // the site keeps its file
            QVERIFY(!readFile(localFile("command.txt")).contains(m_exchange->userId().toLatin1()));
            QVERIFY(m_clock->pauses.isEmpty());
            // The busy pointer is shown once and taken down once.
            QCOMPARE(m_ui->pointers, QList<bool>({true, false}));
            m_ui->pointers.clear();
        }
    }

    // ---- a whole cycle -----------------------------------------------------------------------

    void internetCycle()
    {
        m_state.Cam_Command = 4;
        m_state.Right_count = -3;
        // A matching answer returns 0; the state keeps its counter and power values.
        QCOMPARE(m_exchange->Command_Tx(), qint16(0));
        QCOMPARE(m_state.Right_count, qint16(-3));
        QCOMPARE(m_state.POWER, qint16(1));
        // An internet camera's cycle ends with one image capture.
        QCOMPARE(m_ui->captures, 1);
        QCOMPARE(m_ui->statuses.mid(0, 5),
                 QStringList({"Now File DownLoad..", "File DownLoad OK", "Now File UpLoad..",
                              "File UpLoad OK", "Send Command OK"}));
        QCOMPARE(m_ui->statuses.mid(m_ui->statuses.size() - 2),
                 QStringList({"画像取り込み中・・", "Receive data OK"}));
        // The close button reads cancel while the command is out and close after.
        QCOMPARE(m_ui->captions, QStringList({"キャンセル", "閉じる"}));
        QCOMPARE(m_ui->pointers, QList<bool>({true, false}));
        QVERIFY(m_ui->warnings.isEmpty());
        // The site holds exactly what the station wrote: its lock.
        // (the local copy is the site's as last fetched, followed by CR LF)
        QCOMPARE(readFile(inetFile("command.txt")) + "\r\n", readFile(localFile("command.txt")));
        QVERIFY(readFile(inetFile("command.txt"))
                    .startsWith("\"" + m_exchange->userId().toLatin1() + "\","));
        // The answer as fetched, followed by CR LF.
        QVERIFY(readFile(localFile("caminfo.txt")).endsWith("\r\n\r\n"));

        // The next command passes the check with the station's own ID.
        m_state.Cam_Command = 3;
        m_state.Wide_count = 6;
        // A failed capture still leaves the command's result at 0, but ends with an error status
        // and a warning.
        m_ui->captureWorks = false;
        m_ui->statuses.clear();
        QCOMPARE(m_exchange->Command_Tx(), qint16(0));
        QCOMPARE(m_state.Wide_count, qint16(6));
        QCOMPARE(m_ui->statuses.last(), QString("Receive data Error"));
        QCOMPARE(m_ui->warnings, QStringList{"画像の取込に失敗しました"});

        QVERIFY(m_exchange->Command_Release());
        // The release uploads exactly the release record.
        QCOMPARE(readFile(inetFile("command.txt")), CommandFiles::releaseRecordBytes());
    }

    void lanCycle()
    {
        useCamera(2);
        QFile::remove(journal());
        // The inode before the command shows whether the file was replaced or written in place.
        struct stat before = {};
        QCOMPARE(::stat(QFile::encodeName(lanFile("command.txt")).constData(), &before), 0);
        m_state.Cam_Command = 5;
        m_state.Up_count = 7;
        QCOMPARE(m_exchange->Command_Tx(), qint16(0));
        QCOMPARE(m_state.Up_count, qint16(7));
        QCOMPARE(m_ui->captures, 0); // no image capture for a LAN camera
        // A LAN camera's cycle shows only the send status and captures nothing.
        QCOMPARE(m_ui->statuses, QStringList{"Send Command OK"});
        // The command file replaced the site's by a rename: never written in place.
        struct stat after = {};
        QCOMPARE(::stat(QFile::encodeName(lanFile("command.txt")).constData(), &after), 0);
        QVERIFY(before.st_ino != after.st_ino);
        // Only the answer and the command file remain in the folder: no temporary file is left
        // behind.
        QCOMPARE(QDir(m_station->host(kLanFolder)).entryList(QDir::Files),
                 QStringList({"caminfo.txt", "command.txt"}));
        QCOMPARE(readFile(journal()).count('\n'), 1);
        QVERIFY(readFile(journal()).startsWith("5,"));

        QVERIFY(m_exchange->Command_Release());
        QCOMPARE(readFile(lanFile("command.txt")), CommandFiles::releaseRecordBytes());
    }

    void waitBetweenPasses_data()
    {
        QTest::addColumn<int>("cycleTime");
        QTest::addColumn<int>("pause");
        // Cycle times of 200, 0 and -5 all give 500 ms pauses and 3000 gives 3000, so by these
        // rows the pause is the cycle time with 500 as its floor.
        QTest::newRow("200") << 200 << 500;
        QTest::newRow("3000") << 3000 << 3000;
        QTest::newRow("0") << 0 << 500;
        QTest::newRow("-5") << -5 << 500;
    }

    void waitBetweenPasses()
    {
        QFETCH(int, cycleTime);
        QFETCH(int, pause);
        useCamera(2); // camera 1's cycle counts whichever camera is driven
        m_state.camera(1).Cycle_Time = static_cast<qint16>(cycleTime);
        m_state.Cam_Command = 10;
        QCOMPARE(m_exchange->Command_Tx(), qint16(0));
        QVERIFY(!m_clock->pauses.isEmpty());
        // Every pause of the cycle uses the same length.
        for (int asked : m_clock->pauses)
            QCOMPARE(asked, pause);
    }

    void olderAnswerKeepsWaiting()
    {
        for (int camera : {1, 2}) {
            useCamera(camera);
            m_clock->pauses.clear();
            // An answer to an earlier command is there; the live program answers late.
            QVERIFY(m_sim.command(QString("answer %1 late 1.0").arg(camera)));
            m_state.Cam_Command = 10;
            QCOMPARE(m_exchange->Command_Tx(), qint16(0));
            // More than two pauses show the older answer was not accepted; the cycle waited and
            // then returned 0 on the real answer.
            QVERIFY2(m_clock->pauses.size() > 2,
                     qPrintable(QString::number(m_clock->pauses.size())));
            QVERIFY(m_exchange->Command_Release());
        }
    }

    void finalAnswers_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("other model") << "othermodel";
        QTest::newRow("other address") << "otheraddress";
        QTest::newRow("error flag") << "error";
        QTest::newRow("out of range") << "outofrange";
    }

    void finalAnswers()
    {
        QFETCH(QString, mode);
        for (int camera : {1, 2}) {
            useCamera(camera);
            m_clock->pauses.clear();
            m_ui->statuses.clear();
            // Makes the site answer with the given mismatch: another model, address, error flag or
            // out-of-range counter.
            QVERIFY(m_sim.command(QString("answer %1 %2").arg(camera).arg(mode)));
            const QString answer = camera == 1 ? inetFile("caminfo.txt") : lanFile("caminfo.txt");
            // Holds the first pause until the answer for this command's time is there, so the
            // first check already sees it.
            m_clock->duringPause = [&](int) {
                // The site has answered before the first check.
                QTRY_VERIFY_WITH_TIMEOUT(readFile(answer).contains(m_state.Command_Time.toLatin1()),
                                         20000);
            };
            m_state.Cam_Command = 4;
            m_state.Right_count = 4;
            m_state.Wide_count = 9;
            // A mismatching answer for this command ends the cycle with -1 after one pause and no
            // capture.
            QCOMPARE(m_exchange->Command_Tx(), qint16(-1));
            QCOMPARE(m_ui->statuses.last(), QString("Receive data Error"));
            QCOMPARE(m_state.Right_count, qint16(4)); // the fields keep the caller's values
            QCOMPARE(m_state.Wide_count, qint16(9));
            QCOMPARE(m_ui->captures, 0);
            QCOMPARE(m_clock->pauses.size(), 1); // no further pass
            m_clock->duringPause = nullptr;
            QVERIFY(m_exchange->Command_Release());
        }
    }

    void cancelDuringWait()
    {
        for (int camera : {1, 2}) {
            useCamera(camera);
            QVERIFY(m_sim.command(QString("answer %1 silent").arg(camera)));
            m_clock->pauses.clear();
            // The simulator never answers; the cancel comes in the third pause.
            m_clock->duringPause = [this](int pass) {
                if (pass == 3)
                    m_exchange->cancelCommand();
            };
            m_state.Cam_Command = 10;
            // A cancelled cycle returns 2 after exactly the pauses it had made, and Cmd_Cancel
            // reports the cancel afterwards.
            QCOMPARE(m_exchange->Command_Tx(), qint16(2));
            QCOMPARE(m_ui->statuses.last(), QString("Command Cancel OK"));
            QCOMPARE(m_clock->pauses.size(), 3);
            QVERIFY(m_exchange->Cmd_Cancel());
            QVERIFY(m_exchange->Command_Release());
        }
        m_clock->duringPause = nullptr;
    }

    void cancelInTheAnsweringPass()
    {
        useCamera(2);
        // The answer arrives and the cancel is asked for in the same pause.
        m_clock->duringPause = [this](int) {
            // The answer is there before this pass checks: the pass still counts.
            QTRY_VERIFY_WITH_TIMEOUT(
                readFile(lanFile("caminfo.txt")).contains(m_state.Command_Time.toLatin1()), 20000);
            m_exchange->cancelCommand();
        };
        m_state.Cam_Command = 10;
        // The pass that finds a matching answer still counts, so the result is 0, not 2.
        QCOMPARE(m_exchange->Command_Tx(), qint16(0));
        QCOMPARE(m_clock->pauses.size(), 1);
        m_clock->duringPause = nullptr;
        QVERIFY(m_exchange->Command_Release());
    }

    void secondCommandIsBusy()
    {
        for (int camera : {1, 2}) {
            useCamera(camera);
            QVERIFY(m_sim.command(QString("answer %1 late 1.0").arg(camera)));
            m_clock->pauses.clear();
            qint16 second = -100;
            QByteArray siteDuring, localDuring;
            // In the first pause, tries a second command while the first is still waiting.
            m_clock->duringPause = [&](int pass) {
                if (pass != 1)
                    return;
                siteDuring = siteCommandFile();
                localDuring = readFile(localFile("command.txt"));
                m_state.Cam_Command = 3;
                second = m_exchange->Command_Tx();
                // The second command changes neither the site's nor the local command file.
                QCOMPARE(siteCommandFile(), siteDuring);
                QCOMPARE(readFile(localFile("command.txt")), localDuring);
            };
            m_state.Cam_Command = 10;
            m_ui->beeps = 0;
            QCOMPARE(m_exchange->Command_Tx(), qint16(0));
            // The second command returns 3 and beeps once; the pointer is still shown and taken
            // down only once.
            QCOMPARE(second, qint16(3));
            QCOMPARE(m_ui->beeps, 1);
            QCOMPARE(m_ui->pointers, QList<bool>({true, false}));
            m_ui->pointers.clear();
            m_clock->duringPause = nullptr;
            QVERIFY(m_exchange->Command_Release());
        }
    }

    void answerFileFaults_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("short") << answerFile({"\"1\"", "\"TIME\""});
        QTest::newRow("not numbers") << answerFile({"\"1\"", "\"TIME\"", "\"Sony EVI-D30\"", "x"});
        QTest::newRow("not CP932") << QByteArray("\"\x81\",\"\xff\"\r\n");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("huge") << QByteArray(1024 * 1024, 'x');
    }

    void answerFileFaults()
    {
        QFETCH(QByteArray, answer);
        useCamera(2);
        QVERIFY(m_sim.command("answer 2 silent"));
        // Writes the faulty answer, with its TIME placeholder set to this command's time, in every
        // pause, and cancels in the second.
        m_clock->duringPause = [&](int pass) {
            writeFile(lanFile("caminfo.txt"),
                      QByteArray(answer).replace("TIME", m_state.Command_Time.toLatin1()));
            if (pass == 2)
                m_exchange->cancelCommand();
        };
        m_state.Cam_Command = 10;
        // An unreadable answer is taken as no answer yet, so the cycle keeps waiting until
        // cancelled.
        QCOMPARE(m_exchange->Command_Tx(), qint16(2)); // kept waiting until cancelled
        QCOMPARE(m_clock->pauses.size(), 2);
        m_clock->duringPause = nullptr;
        QVERIFY(m_exchange->Command_Release());
    }

    // The site's command file reads "No Command" but the station's copy cannot reach it.
    void lanCopyFails()
    {
        useCamera(2);
        // The site's folder is reached through a link below the station root: the command file
        // is read there, but the station writes nothing through a link.
        QTemporaryDir site;
        // A symbolic link to a temporary folder, placed below the station root.
        const QString folder = m_station->root() + "/linked";
        QVERIFY(QFile::link(site.path(), folder));
        writeFile(folder + "/command.txt", CommandFiles::releaseRecordBytes());
        m_state.camera(2).Cam_Com_Addr = folder;
        m_state.Cam_Command = 4;
        // The command file cannot be written into the linked folder, so the cycle fails with -1
        // after one pause.
        QCOMPARE(m_exchange->Command_Tx(), qint16(-1));
        m_state.camera(2).Cam_Com_Addr = kLanFolder;
        QCOMPARE(m_ui->statuses, QStringList({"Send Command OK", "Receive data Error"}));
        // The site's release record is left as it was.
        QCOMPARE(readFile(folder + "/command.txt"), CommandFiles::releaseRecordBytes());
        QCOMPARE(m_clock->pauses.size(), 1);
    }

    // ---- transfers ---------------------------------------------------------------------------

    void uploadFaults_data()
    {
        QTest::addColumn<QString>("ftpMode");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("host"); // empty: the simulator
        QTest::addColumn<int>("code");
        // Each row gives the simulator's FTP mode, the remote folder, a host override and the
        // upload result code whose text is expected.
        QTest::newRow("bad login") << "refuse-login"
                                   << "cam1"
                                   << "" << -3;
        // A folder the server lacks gives -5; a stall after login gives -4.
        QTest::newRow("no such folder") << "normal"
                                        << "nowhere"
                                        << "" << -5;
        QTest::newRow("silent server") << "silent"
                                       << "cam1"
                                       << "" << -3;
        QTest::newRow("stalls after login") << "stall"
                                            << "cam1"
                                            << "" << -4;
        // A blank host or one holding a path is refused with -1 before connecting; a refused
        // login, a silent server or a closed port give -3.
        QTest::newRow("empty host") << "normal"
                                    << "cam1"
                                    << " " << -1;
        QTest::newRow("host with a path") << "normal"
                                          << "cam1"
                                          << "a/b" << -1;
        QTest::newRow("nobody listens") << "normal"
                                        << "cam1"
                                        << "127.0.0.1:1" << -3;
    }

    void uploadFaults()
    {
        QFETCH(QString, ftpMode);
        QFETCH(QString, folder);
        QFETCH(QString, host);
        QFETCH(int, code);
        const ScopedTimeoutScale scale(5); // connect 0.75 s, whole upload 1.5 s
        QVERIFY(m_sim.command("ftp " + ftpMode));
        CameraSettings& inet = m_state.camera(1);
        // Kept so the settings can be restored before the comparisons, which may end the test
        // early.
        const CameraSettings kept = inet;
        inet.IjyouTutirmtDirFTP = folder;
        if (!host.isEmpty())
            inet.IjyouTutiFTPName = host;
        writeFile(localFile("command.txt"), "x\r\n");
        QElapsedTimer took;
        took.start();
        QVERIFY(!m_exchange->transfer().File_UpLoad("c:\\zel\\vantix3\\command.txt"));
        // Checks that the scaled time bounds end the upload, whatever the fault.
        QVERIFY2(took.elapsed() < 30000, "an upload must end within its bound");
        inet = kept;
        QCOMPARE(m_ui->statuses,
                 QStringList({"Now File UpLoad..", CommandTransfer::uploadResultText(code)}));
    }

    void uploadCancel()
    {
        QVERIFY(m_sim.command("ftp stall"));
        writeFile(localFile("command.txt"), "x\r\n");
        // Fires from the event loop, which the upload keeps running, while the server stalls.
        QTimer::singleShot(300, this, [this] { m_exchange->cancelCommand(); });
        QVERIFY(!m_exchange->transfer().File_UpLoad("c:\\zel\\vantix3\\command.txt"));
        QCOMPARE(m_ui->statuses.last(), QString("File UpLoad Cancel"));
        // Codes -6 and 1 have no result text of their own.
        QCOMPARE(CommandTransfer::uploadResultText(-6), QString());
        QCOMPARE(CommandTransfer::uploadResultText(1), QString());
    }

    void uploadStoresUnderItsOwnName()
    {
        writeFile(localFile("release.txt"), "release\r\n");
        // The remote file takes the local file's name, not command.txt.
        QVERIFY(m_exchange->transfer().File_UpLoad("c:\\zel\\vantix3\\release.txt"));
        QCOMPARE(readFile(inetFile("release.txt")), QByteArray("release\r\n"));
        QFile::remove(inetFile("release.txt"));
    }

    void emptyDownloadFails()
    {
        writeFile(inetFile("empty.txt"), QByteArray());
        // An empty download counts as failed and leaves no local file.
        QVERIFY(!m_exchange->transfer().File_DownLoad("empty.txt", "c:\\zel\\vantix3"));
        QCOMPARE(m_ui->statuses, QStringList({"Now File DownLoad..", "File DownLoad Error"}));
        QVERIFY(!QFile::exists(localFile("empty.txt")));
        QFile::remove(inetFile("empty.txt"));
    }

    void downloadAttemptsAndFreshCopies()
    {
        // The first two answers are empty, the third carries the file.
        ScriptedWebServer server({QByteArray(), QByteArray(), "answer"});
        m_state.camera(1).OpenURLPass = server.base();
        const bool fetched =
            m_exchange->transfer().File_DownLoad("caminfo.txt", "c:\\zel\\vantix3");
        m_state.camera(1).OpenURLPass = m_sim.webBase() + "/";
        QVERIFY(fetched);
        QCOMPARE(server.requests.size(), 3);
        for (const QByteArray& request : server.requests) {
            QVERIFY(request.startsWith("GET /cam1/caminfo.txt "));
            // Every request asks for a fresh copy with Cache-Control: no-cache.
            QVERIFY2(request.contains("\r\nCache-Control: no-cache\r\n"), request.constData());
        }
        // The saved copy gets CR LF appended.
        QCOMPARE(readFile(localFile("caminfo.txt")), QByteArray("answer\r\n"));
        QCOMPARE(m_ui->statuses, QStringList({"Now File DownLoad..", "File DownLoad OK"}));
    }

    // The release record went up, but the site then shows something else: not released.
    void releaseNotConfirmed_data()
    {
        QTest::addColumn<QByteArray>("afterUpload");
        QTest::addColumn<bool>("released");
        QTest::newRow("release record") << CommandFiles::releaseRecordBytes() << true;
        QTest::newRow("other label") << cp932("\"No Command\",\"ラベル\"\r\n") << false;
        QTest::newRow("another station")
            << cp932("\"" + kOtherStation + "\",\"ユーザー識別ＩＤ\"\r\n") << false;
        QTest::newRow("nothing") << QByteArray() << false;
    }

    void releaseNotConfirmed()
    {
        QFETCH(QByteArray, afterUpload);
        QFETCH(bool, released);
        const QByteArray own = cp932("\"" + m_exchange->userId() + "\",\"ユーザー識別ＩＤ\"\r\n");
        // Empty answers are tried three times.
        ScriptedWebServer server({own, afterUpload, afterUpload, afterUpload});
        m_state.camera(1).OpenURLPass = server.base();
        const bool result = m_exchange->Command_Release();
        m_state.camera(1).OpenURLPass = m_sim.webBase() + "/";
        QCOMPARE(result, released);
        // The release record did reach the site's FTP folder.
        QCOMPARE(readFile(inetFile("command.txt")), CommandFiles::releaseRecordBytes());
        // An empty answer is tried three times, so four requests in all; any other answer ends
        // after two.
        QCOMPARE(server.requests.size(), afterUpload.isEmpty() ? 4 : 2);
    }

    // The station's own pause runs the window's events, and the operator's cancel ends it.
    void pauseRunsEventsAndEndsOnCancel()
    {
        // Uses the exchange's own clock, not the fake one, so Wait_Sec truly waits.
        CommandExchange exchange(m_state, *m_ui);
        bool ran = false;
        QTimer::singleShot(20, this, [&] {
            ran = true;
            exchange.cancelCommand();
        });
        QElapsedTimer took;
        took.start();
        // A 120 s pause ends early because the timer's cancel runs inside it.
        exchange.Wait_Sec(120.0f);
        QVERIFY(ran);
        QVERIFY(took.elapsed() < 100000);
        QVERIFY(exchange.Cmd_Cancel());
    }

    void releaseFailures()
    {
        // Another station's lock is not this window's to release.
        QVERIFY(m_sim.command("hold 1 " + kOtherStation));
        const QByteArray held = readFile(inetFile("command.txt"));
        // Returns true but leaves another station's lock untouched.
        QVERIFY(m_exchange->Command_Release());
        QCOMPARE(readFile(inetFile("command.txt")), held);

        // This window's lock, but the upload of the release is refused.
        writeFile(inetFile("command.txt"),
                  cp932("\"" + m_exchange->userId() + "\",\"ユーザー識別ＩＤ\"\r\n"));
        QVERIFY(m_sim.command("ftp refuse-login"));
        // A refused upload of the release record makes the release fail.
        QVERIFY(!m_exchange->Command_Release());
        QVERIFY(m_sim.command("ftp normal"));
        // The site cannot be read at all.
        QVERIFY(m_sim.command("http 404"));
        // A site that cannot be read over the web fails the release too.
        QVERIFY(!m_exchange->Command_Release());
        QVERIFY(m_sim.command("http normal"));
        QVERIFY(m_exchange->Command_Release());
        QCOMPARE(readFile(inetFile("command.txt")), CommandFiles::releaseRecordBytes());
    }
};

// Runs under QCoreApplication; FakeUi stands in for any window.
QTEST_GUILESS_MAIN(tst_commandexchange)
#include "tst_commandexchange.moc"
