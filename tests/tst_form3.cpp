/*
 * Drives the camera control window (Form3) through QTest against a simulated site and checks what
 * the window shows, what it stores in MonitorState, what the site's journals recorded and what the
 * event log says. initTestCase starts the simulator with one Internet and one LAN camera and
 * points the camera settings at it. init and cleanup reset the site before each test and close the
 * window after it, so every test opens a fresh Form3 through open(), which also runs the first
 * status request. Each test then acts on named controls, waits with idle() for the command cycle
 * to end, and compares journal lines, labels and state. whileWaiting lets a test act in the middle
 * of a cycle, once the site has the window's command.
 */
#include "TestSupport.h"
#include "core/control/CommandExchange.h"
#include "core/platform/EventLog.h"
#include "core/platform/Paths.h"
#include "core/platform/TerminationSignals.h"
#include "core/settings/MonitorState.h"
#include "gui/control/Form3.h"
#include "gui/control/OnOffSwitch.h"
#include "gui/platform/MessageBoxes.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <memory>

namespace {

// UNC folder the LAN camera takes its commands through. It is both the camera's Cam_Com_Addr and
// the simulator's command_dir, mapped by m_station->host.
const QString kLanFolder = "\\\\zel2\\live3";
// Camera numbers shared by MonitorState, the simulator's "no" entries and its text commands.
constexpr int kInternet = 1;
constexpr int kLan = 2;
constexpr int kCycleMs = 30000; // bound for one command cycle against the live program

// Returns an empty array when the file cannot be opened, so a removed journal reads as no
// commands.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The camera control window against the site simulator's live program: camera 1 is reached
// over the Internet (FTP upload, web downloads), camera 2 over the LAN (file copies).
class tst_form3 : public QObject
{
    Q_OBJECT

    QTemporaryDir m_sites;
    std::unique_ptr<TempStation> m_station;
    SiteSimulator m_sim;
    MonitorState m_state;
    // First line of each message box's text, in the order the boxes were raised.
    QStringList m_warnings;
    // Number of image captures the window asked for through the callback passed in open().
    int m_captures = 0;
    std::unique_ptr<ScopedMessageBoxes> m_boxes;
    std::unique_ptr<Form3> m_form;

    // Journal file the simulator writes for a camera, one line per executed command. forgetJournal
    // deletes it so each test counts from zero.
    QString journal(int camera) const
    {
        return m_station->root() + QStringLiteral("/journal%1.txt").arg(camera);
    }
    // The commands the site executed since the test began: "code,tilt speed,pan speed,zoom,
    // tilt,pan,ae,power", as received.
    QStringList commands(int camera) const
    {
        // Keeps only the part before " |" on each line and skips empty lines, such as the one
        // after the last newline.
        QStringList sent;
        for (const QByteArray& line : readFile(journal(camera)).split('\n'))
            if (!line.isEmpty())
                sent << QString::fromUtf8(line.left(line.indexOf(" |")));
        return sent;
    }
    // The camera commands in today's event log, without their times.
    QStringList loggedCommands() const
    {
        QStringList lines;
        // Reads today's file only, so the file init removes is the one checked here.
        const QByteArray log =
            readFile(EventLogFile(EventLog::folder(), 0).fileFor(QDate::currentDate()));
        for (const QByteArray& line : log.split('\n'))
            if (line.contains(": command "))
                lines << QString::fromUtf8(line).section(QLatin1Char(' '), 1);
        return lines;
    }
    QString siteCommandFile(int camera) const
    {
        // The Internet camera's command file sits in the simulator's folder; the LAN one is the
        // mapped command.txt under kLanFolder. Tests look in it for the window's user id while a
        // cycle runs, and for "No Command" once the window has released the site.
        const QString path = camera == kInternet ? m_sites.filePath("cam1/command.txt")
                                                 : m_station->host(kLanFolder + "\\command.txt");
        return QString::fromUtf8(readFile(path));
    }

    // Looks up a child of the window by object name through control<T>.
    template <typename T> T* find(const char* name) const
    {
        return control<T>(m_form.get(), QString::fromLatin1(name));
    }
    QScrollBar* bar(const char* name) const { return find<QScrollBar>(name); }
    QString text(const char* label) const { return find<QLabel>(label)->text(); }

    // Opens the window for a camera as the main window does; the status request runs.
    void open(int camera)
    {
        // Init_Form reads the camera number from the shared state, so it is set before the window
        // is built or re-initialised.
        m_state.Camera_No = static_cast<qint16>(camera);
        // The window is built only once per test. Reopening in the same test reuses it, which
        // keeps the list choices but not the user id. The capture callback counts the request and
        // reports success at once.
        if (!m_form)
            m_form = std::make_unique<Form3>(m_state, [this](auto done) {
                ++m_captures;
                done(true);
            });
        // Image capture is offered for the Internet camera only. imageCapture checks that the
        // button hides again for the LAN camera.
        m_form->setImageCaptureVisible(camera == kInternet);
        m_form->show();
        m_form->Init_Form();
        // Init_Form starts a status request, so each test begins after it has ended. A camera's
        // journal then holds one "10,..." line.
        QVERIFY(idle());
    }
    // Removing the journal makes commands() return an empty list until the site executes the next
    // command.
    void forgetJournal(int camera) { QFile::remove(journal(camera)); }
    // Waits until the command the last action started has ended.
    bool idle() const
    {
        // False when the cycle is still running after kCycleMs, which fails the QVERIFY around
        // each call.
        return QTest::qWaitFor([this] { return !m_form->exchange().cycleRunning(); }, kCycleMs);
    }
    // An operator's drag: the thumb moves, the label follows, the bar changes on release.
    void drag(QScrollBar* scroll, int position)
    {
        // Holding the slider down keeps the bar's value unchanged while the thumb moves. The test
        // then ends the drag with setSliderDown(false), which sends one command.
        scroll->setSliderDown(true);
        scroll->setSliderPosition(position);
    }
    // Runs an action once the window's cycle has sent its command and waits for the answer.
    void whileWaiting(const std::function<void()>& action)
    {
        // The timer is parented to the window, so it goes away with it if the window is destroyed
        // first. Tests call this before the change that starts the cycle.
        auto* poll = new QTimer(m_form.get());
        poll->setInterval(20);
        // Checks every 20 ms until a cycle runs and the site's command file carries this window's
        // user id, that is, until the command has reached the site. It then stops and runs the
        // action exactly once.
        connect(poll, &QTimer::timeout, this, [this, poll, action] {
            if (!m_form->exchange().cycleRunning() ||
                !siteCommandFile(m_state.Camera_No).contains(m_form->exchange().userId()))
                return;
            poll->stop();
            poll->deleteLater();
            action();
        });
        poll->start();
    }

private slots:
    void initTestCase()
    {
        // The site folders live in a temporary directory that is removed with the test object.
        QVERIFY(m_sites.isValid());
        m_station = std::make_unique<TempStation>();
        QVERIFY(QDir().mkpath(m_station->host("c:\\zel\\vantix3")));
        // The simulator's camera 1 is FTP- and web-reached in folder cam1 with the user and
        // password set below. Camera 2 reads its commands from the same mapped folder the LAN
        // settings name. Both write the journals that commands() reads.
        const QJsonArray cameras{QJsonObject{{"no", kInternet},
                                             {"kind", "inet"},
                                             {"folder", "cam1"},
                                             {"user", "cam1user"},
                                             {"password", "pw"},
                                             {"journal", journal(kInternet)}},
                                 QJsonObject{{"no", kLan},
                                             {"kind", "lan"},
                                             {"dir", m_station->host("\\\\cam2\\live3")},
                                             {"command_dir", m_station->host(kLanFolder)},
                                             {"journal", journal(kLan)}}};
        QVERIFY(m_sim.start(m_sites.path(), cameras, 0));
        // These Internet settings must match the simulator's entry for camera 1: its FTP host,
        // user, password and folder, and its web base for downloads.
        CameraSettings& inet = m_state.camera(kInternet);
        inet.IT_select = 1;
        inet.Cycle_Time = 200; // the pause between answer checks: half a second
        inet.IjyouTutiFTPName = m_sim.ftpHost();
        inet.IjyouTutiFTPUser = "cam1user";
        inet.IjyouTutiFTPPass = "pw";
        inet.IjyouTutirmtDirFTP = "cam1";
        // The trailing slash is added so that file names can be appended to the base.
        inet.OpenURLPass = m_sim.webBase() + "/";
        CameraSettings& lan = m_state.camera(kLan);
        // IT_select 0 sends camera 2's commands as file copies into Cam_Com_Addr.
        lan.IT_select = 0;
        lan.Cam_Com_Addr = kLanFolder;
        EventLog::open(EventLog::kDefaultRetentionDays);
        // Message boxes are recorded instead of shown, so tests never block on a dialog and can
        // compare m_warnings.
        m_boxes = std::make_unique<ScopedMessageBoxes>(
            [this](MessageBoxes::Kind, const QString&, const QString& text) {
                // Only the first line is kept, so comparisons do not depend on the reason text.
                m_warnings << text.section(QLatin1Char('\n'), 0, 0); // the reason follows
            });
    }

    void init()
    {
        for (int camera : {kInternet, kLan}) {
            // Undoes what a previous test set on the site: answer behaviour, another station's
            // hold, and the camera state.
            QVERIFY(m_sim.command(QStringLiteral("answer %1 normal").arg(camera)));
            QVERIFY(m_sim.command(QStringLiteral("release %1").arg(camera)));
            // "state" takes the camera, zoom, tilt, pan, AE and power, as
            // answerSetsTheControlsWithoutSending shows: "state 1 4 -2 3 0 1" reads back as zoom
            // 4, tilt -2, pan +3, AE off, power on. Here: centred, AE on, power on.
            QVERIFY(m_sim.command(QStringLiteral("state %1 0 0 0 1 1").arg(camera)));
            forgetJournal(camera);
        }
        m_warnings.clear();
        m_captures = 0;
        // Each test's event log checks see only its own lines.
        QFile::remove(EventLogFile(EventLog::folder(), 0).fileFor(QDate::currentDate()));
    }

    void cleanup()
    {
        // Each test closes its window as the operator does, so the next finds the site free.
        if (m_form && m_form->isVisible()) {
            // Closing releases the site, which needs a normal answer, so answers that a test made
            // late, silent or failing are undone first.
            QVERIFY(m_sim.command("answer 1 normal") && m_sim.command("answer 2 normal"));
            // The window is closed only once no cycle runs, and the test waits until it is hidden,
            // because the release runs after close() returns.
            QTRY_VERIFY_WITH_TIMEOUT(!m_form->exchange().cycleRunning(), kCycleMs);
            m_form->close();
            QTRY_VERIFY_WITH_TIMEOUT(!m_form->isVisible(), kCycleMs);
        }
        // Dropping the window makes the next test's open() build a new one.
        m_form.reset();
    }

    void controlsAndLoading()
    {
        // Built directly, without open() or Init_Form, so the checks below see the window as
        // constructed, before any request.
        m_form = std::make_unique<Form3>(m_state, [](auto done) { done(true); });
        QCOMPARE(m_form->windowTitle(), QString("VANTIX　ver3.11　カメラコントロ－ル"));
        QVERIFY(m_form->isWindow());
        QCOMPARE(find<QComboBox>("Combo1")->currentText(), QString("Sony EVI-D30"));
        QCOMPARE(find<QComboBox>("Combo3")->currentText(), QString("5"));
        QCOMPARE(find<QComboBox>("Combo4")->currentText(), QString("1"));
        QCOMPARE(find<QComboBox>("Combo4")->count(), 7);
        QCOMPARE(find<QComboBox>("Combo3")->count(), 14);
        QCOMPARE(m_state.Camera_type, QString("Sony EVI-D30"));
        QCOMPARE(m_state.Tilt_spdCnt, QString("5"));
        QCOMPARE(m_state.Pan_spdCnt, QString("5"));
        QCOMPARE(m_state.Camera_Addr, qint16(1));
        // Pan and tilt run from -10 to 10 and zoom from 0 to 10.
        const std::tuple<const char*, int, int> ranges[] = {
            {"VScroll1", -10, 10}, {"HScroll2", -10, 10}, {"HScroll1", 0, 10}};
        for (const auto& [name, minimum, maximum] : ranges) {
            QCOMPARE(bar(name)->minimum(), minimum);
            QCOMPARE(bar(name)->maximum(), maximum);
            QVERIFY(!bar(name)->accessibleName().isEmpty());
        }
        QCOMPARE(find<QProgressBar>("BrightBar")->value(), 7);
        QCOMPARE(text("Label10"), QString("±0"));
        QCOMPARE(text("Label9"), QString("±0"));
        QCOMPARE(text("Label16"), QString("0"));
        QCOMPARE(text("LblStatus"), QString("通信Status"));
        QCOMPARE(find<QLabel>("LblStatus")->textFormat(), Qt::PlainText);
        QVERIFY(find<QCheckBox>("Check1")->isChecked());
        const std::pair<const char*, QString> buttons[] = {{"Command1", "&HOME"},
                                                           {"CmdReset", "リセット"},
                                                           {"CmdCamInfo", "状態取得"},
                                                           {"CmdImage", "画像取込"},
                                                           {"Command2", "閉じる"}};
        for (const auto& [name, caption] : buttons)
            QCOMPARE(find<QPushButton>(name)->text(), caption);
        for (const char* arrow : {"Command5", "Command6", "Command7", "Command8", "Command9",
                                  "Command10", "Command11", "Command12"}) {
            QVERIFY(!find<QPushButton>(arrow)->icon().isNull());
            QVERIFY(!find<QPushButton>(arrow)->accessibleName().isEmpty());
        }
        QCOMPARE(find<OnOffSwitch>("OnOffSw")->accessibleName(), QString("電源 OFF"));
        // Tab goes down the window: lists, pan/tilt, zoom, exposure and power, buttons.
        QStringList order;
        // Walks the focus chain once round from the first list and keeps named widgets that take
        // Tab focus, so unnamed helper widgets do not count.
        QWidget* next = find<QComboBox>("Combo1");
        do {
            if ((next->focusPolicy() & Qt::TabFocus) && !next->objectName().isEmpty())
                order << next->objectName();
            next = next->nextInFocusChain();
        } while (next != find<QComboBox>("Combo1"));
        QCOMPARE(order, QStringList({"Combo1",   "Combo4",   "Combo3",   "Command7",   "VScroll1",
                                     "Command8", "Command6", "HScroll2", "Command5",   "Command10",
                                     "HScroll1", "Command9", "Check1",   "Command11",  "Command12",
                                     "OnOffSw",  "Command1", "CmdReset", "CmdCamInfo", "CmdImage",
                                     "Command2"}));
        // Loading chose the lists without asking the camera anything.
        QTest::qWait(300);
        // A short wait gives any request the constructor might have started time to reach a
        // journal.
        QVERIFY(commands(kInternet).isEmpty());
        QVERIFY(commands(kLan).isEmpty());
        QCOMPARE(m_state.Cam_Command, qint16(0));
    }

    // Runs the pan test once over each path: Internet and LAN.
    void panDragSendsOnceAndSpringsBackWhenRefused_data()
    {
        QTest::addColumn<int>("camera");
        QTest::newRow("internet") << kInternet;
        QTest::newRow("lan") << kLan;
    }
    void panDragSendsOnceAndSpringsBackWhenRefused()
    {
        QFETCH(int, camera);
        open(camera);
        QCOMPARE(commands(camera).size(), 1);
        // The status request carries code 10 and both default speeds of 5.
        QVERIFY(commands(camera).first().startsWith("10,5,5,"));
        QScrollBar* pan = bar("HScroll2");
        // The label shows a sign for non-zero positions: 7 shows "+7", -3 shows "-3" and 0 shows
        // "±0".
        drag(pan, 7);
        QCOMPARE(text("Label9"), QString("+7")); // the label follows the thumb
        QCOMPARE(m_state.Right_count, qint16(0));
        // Only the release sends; moving the thumb leaves the state and the site untouched.
        QCOMPARE(commands(camera).size(), 1); // nothing sent while dragging
        pan->setSliderDown(false);
        QVERIFY(idle());
        // Fields as journalled: 4 for this pan change, speeds 5 and 5, zoom 0, tilt 0, pan 7, AE
        // 1, power 1.
        QCOMPARE(commands(camera).mid(1), QStringList{"4,5,5,0,0,7,1,1"});
        QCOMPARE(pan->value(), 7);
        QCOMPARE(m_state.Right_count, qint16(7));
        QCOMPARE(text("LblStatus"),
                 QString(camera == kInternet ? "Receive data OK" : "Send Command OK"));
        // The Internet path captures once after each answered command: the status request and the
        // pan, hence 2. The LAN path never does.
        QCOMPARE(m_captures, camera == kInternet ? 2 : 0);

        // Another station holds the site, so the site refuses the next command and the window
        // warns.
        QVERIFY(m_sim.command(QStringLiteral("hold %1 555555555").arg(camera)));
        drag(pan, -3);
        QCOMPARE(text("Label9"), QString("-3"));
        pan->setSliderDown(false);
        QVERIFY(idle());
        QCOMPARE(m_warnings, QStringList{"他のユーザーが操作中です"});
        // The refused change springs back to the last accepted value, 7, in bar, label and state,
        // and the bar stays usable.
        QCOMPARE(pan->value(), 7);
        QCOMPARE(text("Label9"), QString("+7"));
        QCOMPARE(m_state.Right_count, qint16(7));
        QVERIFY(pan->isEnabled());
        // The refused pan is not in the journal because the site did not execute it.
        QCOMPARE(commands(camera).size(), 2);
        // One event log line per command with its outcome.
        const QString cam = QStringLiteral("camera %1: command ").arg(camera);
        // The number after "sent:" is 0 for answered, 1 for refused and, in later tests, 2 for
        // cancelled. The Internet path also notes the capture.
        const QString answered = camera == kInternet ? "answered, picture captured" : "answered";
        QCOMPARE(loggedCommands(),
                 QStringList({cam + "STATUS sent: 0 (" + answered + ")",
                              cam + "PAN 7 sent: 0 (" + answered + ")",
                              cam + "PAN -3 sent: 1 (refused: 他のユーザーが操作中です)"}));
        QVERIFY(m_sim.command(QStringLiteral("release %1").arg(camera)));
    }

    void tiltTopAndArrowButtonsAtTheEnds()
    {
        open(kLan);
        QScrollBar* tilt = bar("VScroll1");
        // The tilt bar runs opposite to the position: bar value -10 is tilt +10, stored as
        // Up_count 10.
        tilt->setValue(-10);
        QVERIFY(idle());
        QCOMPARE(text("Label10"), QString("+10"));
        QCOMPARE(m_state.Up_count, qint16(10));
        QCOMPARE(commands(kLan).last(), QString("5,5,5,0,10,0,1,1"));
        // The arrow buttons do nothing at the end of their range: up at tilt +10 and toward wide
        // at zoom 0. The journal still holds only the status request and the tilt.
        find<QPushButton>("Command7")->click(); // up at the top: nothing
        QCOMPARE(tilt->value(), -10);
        find<QPushButton>("Command10")->click(); // toward wide at the wide end: nothing
        QCOMPARE(commands(kLan).size(), 2);

        find<QPushButton>("Command8")->click(); // one step down
        QVERIFY(idle());
        QCOMPARE(tilt->value(), -9);
        QCOMPARE(text("Label10"), QString("+9"));
        find<QPushButton>("Command9")->click(); // one step toward tele
        QVERIFY(idle());
        QCOMPARE(bar("HScroll1")->value(), 1);
        QCOMPARE(text("Label16"), QString("1"));
        // Each command carries the whole current state, so the zoom step "3,..." still sends tilt
        // 9, and later commands keep zoom 1.
        QCOMPARE(commands(kLan).mid(2), QStringList({"5,5,5,0,9,0,1,1", "3,5,5,1,9,0,1,1"}));

        // The keyboard moves the focused bar, which sends like any change.
        bar("HScroll2")->setFocus();
        // One Left key moves the pan bar a single step, 0 to -1, and sends like a drag.
        QTest::keyClick(bar("HScroll2"), Qt::Key_Left);
        QVERIFY(idle());
        QCOMPARE(text("Label9"), QString("-1"));
        QCOMPARE(commands(kLan).last(), QString("4,5,5,1,9,-1,1,1"));
        QVERIFY(bar("HScroll2")->hasFocus());
    }

    void aeAndBrightness()
    {
        open(kLan);
        auto* ae = find<QCheckBox>("Check1");
        auto* darker = find<QPushButton>("Command11");
        auto* brighter = find<QPushButton>("Command12");
        auto* brightness = find<QProgressBar>("BrightBar");
        // With AE on, the manual brightness buttons are off.
        QVERIFY(!darker->isEnabled() && !brighter->isEnabled());
        // Unchecking AE sends code 6 with the AE field at 0 and turns the brightness buttons on.
        ae->click();
        QVERIFY(idle());
        QVERIFY(darker->isEnabled() && brighter->isEnabled());
        QCOMPARE(m_state.AE_EN, qint16(0));
        brighter->click();
        QVERIFY(idle());
        brighter->click();
        QVERIFY(idle());
        QCOMPARE(brightness->value(), 9);
        // Each brightness step sends code 7 with the same fields. The bar's value, here 7 + 2 = 9,
        // does not travel in the command.
        QCOMPARE(commands(kLan).mid(1),
                 QStringList({"6,5,5,0,0,0,0,1", "7,5,5,0,0,0,0,1", "7,5,5,0,0,0,0,1"}));

        QVERIFY(m_sim.command("answer 2 error"));
        // With the site answering errors, the AE change is undone and the manual buttons stay
        // enabled. Error answers raise no message box, so m_warnings stays empty.
        ae->click(); // the camera does not take it: the box is cleared again
        QVERIFY(idle());
        QVERIFY(!ae->isChecked());
        QVERIFY(darker->isEnabled() && brighter->isEnabled());
        QCOMPARE(m_state.AE_EN, qint16(0));
        // The first failed step is not checked. The second is compared against the value after the
        // first to show that a failed step leaves the bar alone.
        darker->click(); // a failed step leaves the indicator
        QVERIFY(idle());
        const int before = brightness->value();
        darker->click();
        QVERIFY(idle());
        QCOMPARE(brightness->value(), before);

        QVERIFY(m_sim.command("answer 2 normal"));
        ae->click();
        QVERIFY(idle());
        QVERIFY(ae->isChecked());
        QVERIFY(!darker->isEnabled() && !brighter->isEnabled());
        // Turning AE back on resets the brightness bar to its starting value, 7.
        QCOMPARE(brightness->value(), 7);
        QCOMPARE(m_state.AE_EN, qint16(1));
        QVERIFY(m_warnings.isEmpty());
    }

    void powerSwitch()
    {
        open(kInternet);
        auto* power = find<OnOffSwitch>("OnOffSw");
        QVERIFY(power->isOn());
        QCOMPARE(power->text(), QString("ON"));
        QCOMPARE(power->colour(), QColor(0, 0, 0));

        // A failed power change keeps the switch and POWER at on. The journal still shows the
        // command with power 0 because the site executed it and answered with an error.
        QVERIFY(m_sim.command("answer 1 error"));
        power->click();
        QVERIFY(idle());
        QVERIFY(power->isOn());
        QCOMPARE(power->text(), QString("ON"));
        QCOMPARE(power->colour(), QColor(0, 0, 0));
        QCOMPARE(m_state.POWER, qint16(1));
        // The switch showed the new state before the command went out.
        QCOMPARE(commands(kInternet).last(), QString("0,5,5,0,0,0,1,0"));

        QVERIFY(m_sim.command("answer 1 normal"));
        power->click();
        QVERIFY(idle());
        QVERIFY(!power->isOn());
        QCOMPARE(power->text(), QString("OFF"));
        // Off is drawn in light grey and on in black.
        QCOMPARE(power->colour(), QColor(224, 224, 224));
        QCOMPARE(m_state.POWER, qint16(0));
        QCOMPARE(commands(kInternet).last().section(" ", 0, 0), QString("0,5,5,0,0,0,1,0"));
        QVERIFY(m_warnings.isEmpty());
    }

    void speedGoesWithTheNextCommand()
    {
        open(kLan);
        // The speed list starts at 1, so index 8 is "9", and index 11 is "12" in
        // reopeningKeepsTheChoicesWithANewId. One list sets both the tilt and the pan speed.
        find<QComboBox>("Combo3")->setCurrentIndex(8);
        QCOMPARE(m_state.Tilt_spdCnt, QString("9"));
        QCOMPARE(m_state.Pan_spdCnt, QString("9"));
        QCOMPARE(commands(kLan).size(), 1);
        find<QPushButton>("Command5")->click();
        QVERIFY(idle());
        // Changing the speed sends nothing. The next command, a one-step pan, carries 9 for both
        // speeds.
        QCOMPARE(commands(kLan).mid(1), QStringList{"4,9,9,0,0,1,1,1"});
    }

    void modelAndAddressAskForTheState_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("index");
        QTest::newRow("model") << "Combo1" << 1;
        QTest::newRow("address") << "Combo4" << 2;
    }
    void modelAndAddressAskForTheState()
    {
        QFETCH(QString, list);
        QFETCH(int, index);
        // Camera 2 starts at zoom 3, tilt 0, pan -4, which the opening status request puts on the
        // bars.
        QVERIFY(m_sim.command("state 2 3 0 -4 1 1"));
        open(kLan);
        QCOMPARE(bar("HScroll2")->value(), -4);
        // The camera on the line is a D30 at address 1: another choice is not answered right.
        find<QComboBox>(qPrintable(list))->setCurrentIndex(index);
        QVERIFY(idle());
        const QStringList sent = commands(kLan);
        QCOMPARE(sent.size(), 2);
        QVERIFY(sent.last().startsWith("10,"));
        QCOMPARE(m_warnings, QStringList{"カメラの状態を読み込めませんでした"});
        QCOMPARE(bar("HScroll2")->value(), 0); // the defaults
        QCOMPARE(bar("HScroll1")->value(), 0);
        find<QComboBox>(qPrintable(list))->setCurrentIndex(0);
        QVERIFY(idle());
        QCOMPARE(bar("HScroll2")->value(), -4);
        QCOMPARE(text("Label9"), QString("-4"));
        QCOMPARE(commands(kLan).size(), 3);
    }

    void answerSetsTheControlsWithoutSending()
    {
        open(kInternet);
        // The site's state changes without a command from the window. Only the status request
        // brings it onto the controls.
        QVERIFY(m_sim.command("state 1 4 -2 3 0 1"));
        find<QPushButton>("CmdCamInfo")->click();
        QVERIFY(idle());
        QCOMPARE(bar("HScroll1")->value(), 4);
        // Tilt -2 sits on the inverted bar as 2 and shows as "-2" in the label.
        QCOMPARE(bar("VScroll1")->value(), 2);
        QCOMPARE(text("Label10"), QString("-2"));
        QCOMPARE(text("Label9"), QString("+3"));
        QCOMPARE(text("Label16"), QString("4"));
        QVERIFY(!find<QCheckBox>("Check1")->isChecked());
        QVERIFY(find<QPushButton>("Command11")->isEnabled());
        QVERIFY(find<OnOffSwitch>("OnOffSw")->isOn());
        QCOMPARE(find<OnOffSwitch>("OnOffSw")->text(), QString("ON"));
        // Setting the controls from the answer sends nothing back, so the journal holds only the
        // two code-10 requests.
        QCOMPARE(commands(kInternet).size(), 2); // the two status requests only
        QVERIFY(commands(kInternet).last().startsWith("10,"));

        // A site held by another station: the warning, then the defaults.
        QVERIFY(m_sim.command("hold 1 555555555"));
        // A refused status request resets the controls and the state to defaults: zoom, tilt and
        // pan 0, AE on, power off with POWER 0. It is not journalled.
        find<QPushButton>("CmdCamInfo")->click();
        QVERIFY(idle());
        QCOMPARE(m_warnings, QStringList{"他のユーザーが操作中です"});
        QCOMPARE(bar("HScroll1")->value(), 0);
        QCOMPARE(bar("VScroll1")->value(), 0);
        QCOMPARE(bar("HScroll2")->value(), 0);
        QCOMPARE(text("Label10"), QString("±0"));
        QVERIFY(find<QCheckBox>("Check1")->isChecked());
        QVERIFY(!find<OnOffSwitch>("OnOffSw")->isOn());
        QCOMPARE(find<OnOffSwitch>("OnOffSw")->text(), QString("OFF"));
        QCOMPARE(m_state.POWER, qint16(0));
        QCOMPARE(commands(kInternet).size(), 2);
        QVERIFY(m_sim.command("release 1"));
    }

    void homeAndReset()
    {
        // Camera 2 starts at zoom 5, tilt 3, pan -6, AE off, power on.
        QVERIFY(m_sim.command("state 2 5 3 -6 0 1"));
        open(kLan);
        find<QPushButton>("Command1")->click();
        QVERIFY(idle());
        QCOMPARE(bar("VScroll1")->value(), 0);
        QCOMPARE(bar("HScroll2")->value(), 0);
        QCOMPARE(bar("HScroll1")->value(), 5);
        // Home is sent with code 2 and the state read at opening. After it, tilt and pan are 0 and
        // zoom stays 5.
        QCOMPARE(commands(kLan).mid(1), QStringList{"2,5,5,5,3,-6,0,1"});

        QVERIFY(m_sim.command("state 2 5 3 -6 0 1"));
        QVERIFY(m_sim.command("answer 2 error"));
        // The failed reset leaves the stored counts as they were after home: tilt 0, pan 0, zoom
        // 5, AE 0.
        find<QPushButton>("CmdReset")->click();
        QVERIFY(idle());
        QCOMPARE(
            std::tuple(m_state.Up_count, m_state.Right_count, m_state.Wide_count, m_state.AE_EN),
            std::tuple(qint16(0), qint16(0), qint16(5), qint16(0)));
        QVERIFY(m_sim.command("answer 2 normal"));
        find<QPushButton>("CmdReset")->click();
        QVERIFY(idle());
        QCOMPARE(bar("HScroll1")->value(), 0);
        QCOMPARE(bar("HScroll2")->value(), 0);
        QVERIFY(find<QCheckBox>("Check1")->isChecked());
        // Status, home, the failed reset and the good reset: the site journals commands it
        // answered with an error, unlike refused ones.
        QCOMPARE(commands(kLan).size(), 4);
    }

    void secondChangeDuringAWaitSpringsBack()
    {
        open(kLan);
        // The site answers only after a delay, which gives the test time to act while the pan
        // command waits.
        QVERIFY(m_sim.command("answer 2 late 1.5"));
        bool beeped = false;
        // Runs while the pan command waits. A zoom change made during the cycle springs straight
        // back, with Wide_count still 0, and the capture button does nothing.
        whileWaiting([this, &beeped] {
            bar("HScroll1")->setValue(6); // its command meets the running cycle
            beeped = bar("HScroll1")->value() == 0 && m_state.Wide_count == 0;
            find<QPushButton>("CmdImage")->click(); // no capture while a command waits
        });
        bar("HScroll2")->setValue(2);
        QVERIFY(idle());
        QVERIFY(beeped);
        QCOMPARE(bar("HScroll2")->value(), 2);
        // Only the pan reached the site; the zoom change made during the wait was never sent.
        QCOMPARE(commands(kLan).mid(1), QStringList{"4,5,5,0,0,2,1,1"});
        QCOMPARE(m_captures, 0);
    }

    void closeCancelsDuringAWaitThenReleases()
    {
        open(kLan);
        // The site never answers, so the cycle can only end by cancelling.
        QVERIFY(m_sim.command("answer 2 silent"));
        auto* close = find<QPushButton>("Command2");
        QString captionWhileWaiting;
        // While a command waits, the close button becomes a cancel button; clicking it cancels the
        // command instead of closing.
        whileWaiting([&] {
            captionWhileWaiting = close->text();
            close->click();
        });
        bar("HScroll2")->setValue(4);
        QVERIFY(idle());
        QCOMPARE(captionWhileWaiting, QString("キャンセル"));
        QCOMPARE(text("LblStatus"), QString("Command Cancel OK"));
        QCOMPARE(bar("HScroll2")->value(), 0);
        QVERIFY(m_form->isVisible());
        QCOMPARE(close->text(), QString("閉じる"));
        // After the cancel, the window keeps the site: its user id is still in the command file.
        // The cancelled pan springs back to 0 and is logged with 2.
        QVERIFY(siteCommandFile(kLan).contains(m_form->exchange().userId()));
        QCOMPARE(loggedCommands().last(),
                 QString("camera 2: command PAN 4 sent: 2 (Command Cancel OK)"));

        QSignalSpy closed(m_form.get(), &Form3::closed);
        close->click();
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->isVisible(), kCycleMs);
        QVERIFY(!m_form->isVisible());
        QCOMPARE(closed.size(), 1);
        // The second click closes: it releases the site by writing "No Command", hides the window
        // and emits closed once.
        QVERIFY(siteCommandFile(kLan).startsWith("\"No Command\""));
        QVERIFY(m_warnings.isEmpty());
    }

    void terminationDuringAWaitEndsAfterTheCycle()
    {
        open(kLan);
        QVERIFY(m_sim.command("answer 2 silent"));
        // Routes SIGTERM to endForStation while the window waits on a silent site.
        TerminationSignals termination;
        connect(&termination, &TerminationSignals::received, m_form.get(), &Form3::endForStation);
        // The station deletes its windows once the control window is done, as its end does.
        bool cycleRanAtClose = true;
        // Disconnects the handler when the test function returns.
        QObject endOfTest; // a failed test leaves no handler behind
        // Records whether a cycle still ran when closed was emitted. The window is deleted through
        // a queued call because it cannot be destroyed inside its own signal.
        connect(m_form.get(), &Form3::closed, &endOfTest, [this, &cycleRanAtClose] {
            cycleRanAtClose = m_form->exchange().cycleRunning();
            QMetaObject::invokeMethod(
                this, [this] { m_form.reset(); }, Qt::QueuedConnection);
        });
        // The termination handler logs an info message, which the test expects instead of failing
        // on it.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^signal 15 \\(TERM\\) received"));
        whileWaiting([] { ::raise(SIGTERM); });
        bar("HScroll2")->setValue(4); // returns once the cancelled cycle has
        // Waits for the queued delete. cleanup then finds no window.
        QTRY_VERIFY_WITH_TIMEOUT(!m_form, kCycleMs);
        // The window emitted closed only after the cancelled cycle had ended, and it released the
        // site before going.
        QVERIFY(!cycleRanAtClose);
        QVERIFY(siteCommandFile(kLan).startsWith("\"No Command\""));
        QCOMPARE(loggedCommands().last(),
                 QString("camera 2: command PAN 4 sent: 2 (Command Cancel OK)"));
        QVERIFY(m_warnings.isEmpty());
    }

    void closeBoxTakesTheSameSteps()
    {
        open(kInternet);
        QSignalSpy closed(m_form.get(), &Form3::closed);
        m_form->close();
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->isVisible(), kCycleMs);
        QVERIFY(!m_form->isVisible());
        QCOMPARE(closed.size(), 1);
        // Closing by the window's close box also releases the site.
        QVERIFY(siteCommandFile(kInternet).startsWith("\"No Command\""));
    }

    void releaseThatFailsWarnsAndClosesAnyway()
    {
        open(kInternet);
        // Makes the simulator's web requests fail, so the Internet release cannot complete.
        QVERIFY(m_sim.command("http 404"));
        find<QPushButton>("Command2")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->isVisible(), kCycleMs);
        QVERIFY(m_sim.command("http normal"));
        QVERIFY(!m_form->isVisible());
        // The failed release raises a single warning and the window still closes. "http normal" is
        // restored before the checks so a failure here leaves the site usable.
        QCOMPARE(m_warnings, QStringList{"コマンドファイルの終了処理に失敗しました"});
    }

    void reopeningKeepsTheChoicesWithANewId()
    {
        open(kLan);
        // Index 11 is "12", so the second status request below carries speeds 12,12.
        find<QComboBox>("Combo3")->setCurrentIndex(11);
        const QString firstId = m_form->exchange().userId();
        find<QPushButton>("Command2")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->isVisible(), kCycleMs);
        QVERIFY(!m_form->isVisible());
        // Reopens the same window object; the journal is not cleared in between.
        open(kLan);
        QCOMPARE(find<QComboBox>("Combo3")->currentText(), QString("12"));
        QCOMPARE(find<QComboBox>("Combo1")->currentText(), QString("Sony EVI-D30"));
        // Each opening takes a new user id, while the list choices carry over.
        QVERIFY(m_form->exchange().userId() != firstId);
        QCOMPARE(commands(kLan), QStringList({"10,5,5,0,0,0,1,1", "10,12,12,0,0,0,1,1"}));
    }

    // What assistive technology reads is what the window shows.
    void accessibleTexts()
    {
        open(kLan);
        // The status label's accessible name is its text, and its description is the fixed
        // caption. The position labels' names add a prefix to the shown value.
        const auto name = [](QWidget* widget) {
            return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
        };
        const auto description = [](QWidget* widget) {
            return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Description);
        };
        auto* status = find<QLabel>("LblStatus");
        QCOMPARE(name(status), QString("Send Command OK"));
        QCOMPARE(description(status), QString("通信Status"));
        bar("HScroll2")->setValue(3);
        QVERIFY(idle());
        QCOMPARE(name(find<QLabel>("Label9")), QString("パン位置 +3"));
        QCOMPARE(name(find<QLabel>("Label10")), QString("チルト位置 ±0"));
        QCOMPARE(name(find<QLabel>("Label16")), QString("ズーム位置 0"));

        auto* power = find<OnOffSwitch>("OnOffSw");
        QAccessibleInterface* sw = QAccessible::queryAccessibleInterface(power);
        // The power switch reports itself as checkable, with checked following on/off and the name
        // following the caption.
        QVERIFY(sw->state().checkable);
        QVERIFY(sw->state().checked);
        QCOMPARE(sw->text(QAccessible::Name), QString("電源 ON"));
        power->click();
        QVERIFY(idle());
        QVERIFY(!sw->state().checked);
        QCOMPARE(sw->text(QAccessible::Name), QString("電源 OFF"));

        // A failure's reason is offered with the status.
        QVERIFY(m_sim.command("hold 2 555555555"));
        bar("HScroll2")->setValue(5);
        QVERIFY(idle());
        QCOMPARE(name(status), QString("Send Command Error"));
        // On a refusal the reason is added after the caption in the description and starts the
        // tooltip; one warning box was raised.
        QVERIFY(description(status).startsWith("通信Status: 他のユーザーが操作中です"));
        QVERIFY(status->toolTip().startsWith("他のユーザーが操作中です"));
        QCOMPARE(m_warnings.size(), 1);
        QVERIFY(m_sim.command("release 2"));
    }

    // The lists cannot change the model or address a running command is checked against.
    void listsAreDisabledDuringACycle()
    {
        open(kLan);
        // The delay keeps the pan command's cycle running while the lists are checked.
        QVERIFY(m_sim.command("answer 2 late 1.0"));
        auto* address = find<QComboBox>("Combo4");
        address->setFocus();
        QList<bool> enabledWhileWaiting;
        whileWaiting([&] {
            for (const char* list : {"Combo1", "Combo4", "Combo3"})
                enabledWhileWaiting << find<QComboBox>(list)->isEnabled();
        });
        // Re-selecting the current address changes nothing, so no status request is sent; the pan
        // that follows is the only command.
        address->setCurrentIndex(0); // unchanged: no status request
        bar("HScroll2")->setValue(2);
        QVERIFY(idle());
        // All three lists were disabled while the command waited and are enabled again once it
        // ended.
        QCOMPARE(enabledWhileWaiting, QList<bool>({false, false, false}));
        for (const char* list : {"Combo1", "Combo4", "Combo3"})
            QVERIFY(find<QComboBox>(list)->isEnabled());
        QCOMPARE(text("LblStatus"), QString("Send Command OK"));
        QCOMPARE(m_state.Right_count, qint16(2));
    }

    // Held arrow keys on a bar whose command runs: the focus stays on it, nothing else moves.
    void focusStaysOnTheSendingBar()
    {
        open(kLan);
        m_form->activateWindow();
        QTRY_VERIFY(m_form->isActiveWindow());
        QVERIFY(m_sim.command("answer 2 late 1.0"));
        QScrollBar* pan = bar("HScroll2");
        pan->setFocus();
        // One key step starts a cycle, checked right after the click, and the presses that follow
        // arrive while it runs.
        QTest::keyClick(pan, Qt::Key_Right);
        QVERIFY(m_form->exchange().cycleRunning());
        for (int repeat = 0; repeat < 5; ++repeat) {
            // Auto-repeat presses sent to whatever holds focus: they must neither move the pan bar
            // past 1 nor move focus to another control.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(QApplication::focusWidget(), &press);
        }
        QVERIFY(pan->hasFocus());
        // Only the first step counts: pan stays 1 and zoom stays 0, and after the cycle a single
        // pan command is journalled.
        QCOMPARE(pan->value(), 1);
        QCOMPARE(bar("HScroll1")->value(), 0);
        QVERIFY(idle());
        QVERIFY(pan->hasFocus());
        QCOMPARE(pan->value(), 1);
        QCOMPARE(commands(kLan).mid(1), QStringList{"4,5,5,0,0,1,1,1"});
    }

    void escapeCancelsThenCloses()
    {
        open(kLan);
        QVERIFY(m_sim.command("answer 2 silent"));
        // Escape during the wait cancels like the cancel button; a second Escape closes and
        // releases the site.
        whileWaiting([this] { QTest::keyClick(m_form.get(), Qt::Key_Escape); });
        bar("HScroll2")->setValue(4);
        QVERIFY(idle());
        QCOMPARE(text("LblStatus"), QString("Command Cancel OK"));
        QVERIFY(m_form->isVisible());
        QTest::keyClick(m_form.get(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->isVisible(), kCycleMs);
        QVERIFY(siteCommandFile(kLan).startsWith("\"No Command\""));
    }

    void imageCapture()
    {
        open(kInternet);
        auto* capture = find<QPushButton>("CmdImage");
        QVERIFY(capture->isVisible());
        m_captures = 0;
        capture->click();
        // The capture callback runs within the click, so the count is 1 without waiting, and the
        // window is enabled again at once.
        QCOMPARE(m_captures, 1);
        QCOMPARE(text("LblStatus"), QString("Receive data OK"));
        QVERIFY(m_form->isEnabled());
        find<QPushButton>("Command2")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->isVisible(), kCycleMs);
        open(kLan);
        // The same button object is reused after reopening for the LAN camera, which hides it.
        QVERIFY(!capture->isVisible());
    }
};

// The moc include is needed because the Q_OBJECT test class is defined in this .cpp file.
QTEST_MAIN(tst_form3)
#include "tst_form3.moc"
