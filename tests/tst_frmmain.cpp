#include "TestSupport.h"
#include "core/control/CommandExchange.h"
#include "core/platform/ControlTimer.h"
#include "core/platform/TextCodec.h"
#include "core/platform/Timeouts.h"
#include "gui/app/Station.h"
#include "gui/control/Form3.h"
#include "gui/monitor/frmMain.h"
#include "gui/platform/ControlLook.h"
#include "gui/platform/MessageBoxes.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kStart = "c:\\zel\\vantix3\\set.txt";

// A station with LAN cameras whose shares are folders under the root's unc/ tree.
class LanStation
{
public:
    LanStation()
    {
        MonitorState state;
        Load_Settings(state); // creates the example files and folders
        for (int n = 1; n <= 4; ++n) {
            CameraSettings& c = state.camera(n);
            c.Retry_limit = 3;
            c.SaveFileSize = "5";
            QVERIFY(Save_Camera_Settings(state, n));
            setPicture(n, Qt::green);
            setPoint(
                n, QStringLiteral(
                       "\"撮影場所\",\"cam%1, gate\"\r\n\"撮影日時\",\"2026/12/12 10:00:0%1\"\r\n")
                       .arg(n));
        }
    }
    void change(const std::function<void(MonitorState&)>& edit)
    {
        MonitorState state;
        Load_Settings(state);
        edit(state);
        for (int n = 1; n <= 4; ++n)
            QVERIFY(Save_Camera_Settings(state, n));
        QVERIFY(Save_Start_Settings(state));
    }
    void setPicture(int n, Qt::GlobalColor color) const
    {
        station.writeHost(QStringLiteral("\\\\cam%1\\live3\\live%1.jpg").arg(n),
                          makeJpeg(64, 48, color));
    }
    void setPictureBytes(int n, const QByteArray& bytes) const
    {
        station.writeHost(QStringLiteral("\\\\cam%1\\live3\\live%1.jpg").arg(n), bytes);
    }
    void removePicture(int n) const
    {
        QFile::remove(station.host(QStringLiteral("\\\\cam%1\\live3\\live%1.jpg").arg(n)));
    }
    void setPoint(int n, const QString& text) const { setPointBytes(n, *TextCodec::toCp932(text)); }
    void setPointBytes(int n, const QByteArray& bytes) const
    {
        station.writeHost(QStringLiteral("\\\\cam%1\\live3\\point.txt").arg(n), bytes);
    }
    QStringList archive(int n, const QString& sub = QString()) const
    {
        return QDir(station.host(QStringLiteral("c:\\zel\\vantex3\\cam%1").arg(n) + sub))
            .entryList({"cam*.jpg"}, QDir::Files, QDir::Name);
    }

    TempStation station;
};

QColor pixelOf(const QLabel* image)
{
    return image->pixmap().toImage().pixelColor(image->pixmap().width() / 2,
                                                image->pixmap().height() / 2);
}

bool isGreenish(const QColor& c)
{
    return c.green() > 200 && c.red() < 60 && c.blue() < 60;
}

// The LAN station with camera 1 on the Internet at the site simulator, whose live program also
// drives camera 2's pan/tilt/zoom camera on the LAN (command folder \\zel2\live3).
class ControlStation : public LanStation
{
public:
    ControlStation()
    {
        QVERIFY(sites.isValid());
        QVERIFY(sim.start(sites.path(),
                          {QJsonObject{{"no", 1},
                                       {"kind", "inet"},
                                       {"folder", "cam1"},
                                       {"user", "cam1user"},
                                       {"password", "pw"},
                                       {"place", "裏口"}},
                           QJsonObject{{"no", 2},
                                       {"kind", "lan"},
                                       {"dir", station.host("\\\\zel2\\pictures")},
                                       {"command_dir", station.host("\\\\zel2\\live3")}}},
                          0));
        QVERIFY(sim.command("frame 1"));
        change([this](MonitorState& state) {
            CameraSettings& c = state.camera(1);
            c.IT_select = 1;
            c.Cycle_Time = 200; // also the pause between a command's answer checks
            c.WEBCAM_Addr = "live1.jpg";
            c.WEBCAM_Point = "point.txt";
            c.IjyouTutirmtDirFTP = "cam1";
            c.IjyouTutiFTPName = sim.ftpHost();
            c.IjyouTutiFTPUser = "cam1user";
            c.IjyouTutiFTPPass = "pw";
            c.OpenURLPass = sim.webBase() + "/";
        });
    }
    QString siteCommandFile(int camera) const
    {
        QFile file(camera == 1 ? sites.filePath("cam1/command.txt")
                               : station.host("\\\\zel2\\live3\\command.txt"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir sites;
    SiteSimulator sim;
};

// Runs a check at the moment a window is shown.
class ShowWatch : public QObject
{
public:
    explicit ShowWatch(std::function<void()> check) : m_check(std::move(check)) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            m_check();
        return false;
    }

private:
    std::function<void()> m_check;
};

bool controlWindowShown(const frmMain& window)
{
    // Shown, and its status request at the opening has ended.
    return window.controlWindow() && window.controlWindow()->isVisible() &&
           !window.controlWindow()->exchange().cycleRunning();
}

// Every wait for a poll's end: generous, since a busy machine (or a sanitizer build) can make
// one poll take seconds; the wait ends as soon as the poll does.
constexpr int kPollBoundMs = 60000;

} // namespace

class tst_frmmain : public QObject
{
    Q_OBJECT
private:
    // A tick of one of the window's timers. A poll the tick starts runs on its own; the test
    // goes on once it has ended.
    static void tick(frmMain* w, const char* timer)
    {
        const bool busy = w->pollBusy();
        emit control<ControlTimer>(w, timer)->timeout();
        if (!busy)
            QTRY_VERIFY_WITH_TIMEOUT(!w->pollBusy(), kPollBoundMs);
    }
    // A click on the option's indicator, as the operator makes it.
    static void clickOption(QWidget* w, const char* name)
    {
        auto* option = control<QRadioButton>(w, name);
        QTest::mouseClick(option, Qt::LeftButton, {}, QPoint(6, option->height() / 2));
    }

    const ScopedMessageBoxes m_boxes{[](MessageBoxes::Kind, const QString&, const QString& text) {
        qWarning("message box: %s", qPrintable(text));
    }};

private slots:

    void startupWithCamera1KeepsInitialPicture()
    {
        LanStation lan;
        lan.station.writeHost("c:\\zel\\vantix3\\start.jpg", makeJpeg(32, 24, Qt::red));
        QByteArray handEdited = lan.station.readHost(kStart).replace("カメラ No.(1-4)", "number");
        lan.station.writeHost(kStart, handEdited);
        MonitorState state;
        frmMain window(state);
        QCOMPARE(lan.station.readHost(kStart), handEdited); // not rewritten
        QCOMPARE(pixelOf(control<QLabel>(&window, "Image1")).red() > 200, true);
        QCOMPARE(control<QLabel>(&window, "Label5")->text(), QString("Camera No=1"));
        QCOMPARE(control<QLineEdit>(&window, "Text5")->text(), QString("停止中"));
        QCOMPARE(state.Monitor_Run, qint16(0));
        QVERIFY(!control<ControlTimer>(&window, "Timer1")->isRunning());
        QVERIFY(control<QLabel>(&window, "Label4")->isHidden());
        QVERIFY(control<QLineEdit>(&window, "Text7")->isHidden());
    }

    void startupWithCamera3SelectsIt()
    {
        LanStation lan;
        lan.change([](MonitorState& s) {
            s.Camera_No = 3;
            s.camera(3).Cycle_Time = 1500;
        });
        lan.station.writeHost("c:\\zel\\vantix3\\cam3\\live3.jpg", makeJpeg(32, 24, Qt::blue));
        lan.station.writeHost(kStart, lan.station.readHost(kStart).replace("カメラ No.(1-4)", "n"));
        MonitorState state;
        frmMain window(state);
        QVERIFY(lan.station.readHost(kStart).contains(*TextCodec::toCp932("カメラ No.(1-4)")));
        QVERIFY(pixelOf(control<QLabel>(&window, "Image1")).blue() > 200);
        QCOMPARE(control<QLabel>(&window, "Label5")->text(), QString("Camera No=3"));
        QVERIFY(control<QRadioButton>(&window, "Option2_3")->isChecked());
        QCOMPARE(control<ControlTimer>(&window, "Timer1")->interval(), 1500);
        QCOMPARE(control<QLabel>(&window, "Label8")->text(), QString("--------"));
        QCOMPARE(control<QLineEdit>(&window, "Text4")->text(), QString("--/--/--  --:--:--"));
    }

    void runAndStopLooks()
    {
        LanStation lan;
        MonitorState state;
        frmMain window(state);
        auto* button = control<QPushButton>(&window, "Command15");
        state.camera(2).Retry_Count = 2;
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(state.Monitor_Run, qint16(1));
        QCOMPARE(control<QLineEdit>(&window, "Text5")->text(), QString("稼動中"));
        QCOMPARE(button->text(), QString("停止"));
        QVERIFY(control<ControlTimer>(&window, "Timer1")->isRunning());
        QCOMPARE(state.camera(2).Retry_Count, qint16(0));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(state.Monitor_Run, qint16(0));
        QCOMPARE(control<QLineEdit>(&window, "Text5")->text(), QString("停止中"));
        QCOMPARE(button->text(), QString("稼動"));
        QVERIFY(!control<ControlTimer>(&window, "Timer1")->isRunning());
    }

    void selectingACameraShowsItsStoredValues()
    {
        LanStation lan;
        lan.station.writeHost("c:\\zel\\vantix3\\cam4\\live4.jpg", makeJpeg(32, 24, Qt::blue));
        MonitorState state;
        frmMain window(state);
        window.show();
        state.camera(4).Shot_Point = "<b>north</b>";
        state.camera(4).Retry_Count = 2;
        clickOption(&window, "Option2_4");
        QCOMPARE(state.Camera_No, qint16(4));
        QCOMPARE(state.camera(4).Retry_Count, qint16(0));
        QCOMPARE(control<QLabel>(&window, "Label8")->text(), QString("<b>north</b>"));
        QCOMPARE(control<QLabel>(&window, "Label8")->textFormat(), Qt::PlainText);
        QVERIFY(pixelOf(control<QLabel>(&window, "Image1")).blue() > 200);
        // The picture is stretched to the control when loaded, and loaded again at a new size.
        const QLabel* image = control<QLabel>(&window, "Image1");
        QCOMPARE(image->pixmap().size(), image->size());
        QCOMPARE(state.camera(4).CAM_width, qint16(6400));
        QCOMPARE(control<QLabel>(&window, "Label5")->text(), QString("Camera No=4"));
        MonitorState reloaded;
        Load_Settings(reloaded);
        QCOMPARE(reloaded.Camera_No, qint16(4));

        clickOption(&window, "Option3_0");
        QCOMPARE(control<QLabel>(&window, "Image1")->size(), QSize(80, 60));
        QCOMPARE(image->pixmap().size(), QSize(80, 60));
        QVERIFY(pixelOf(image).blue() > 200);
        QCOMPARE(state.camera(4).CAM_width, qint16(1200));
        QCOMPARE(state.camera(4).CAM_height, qint16(900));
    }

    void rotationWrapsAndLocksTheButtons()
    {
        LanStation lan;
        MonitorState state;
        frmMain window(state);
        window.show();
        control<QCheckBox>(&window, "Check1")->setChecked(true);
        control<QLineEdit>(&window, "Text1")->setText("  1500x");
        window.selectCamera(4);
        window.Command15_Click();
        tick(&window, "Timer2");
        QVERIFY(control<ControlTimer>(&window, "Timer3")->isRunning());
        QCOMPARE(control<ControlTimer>(&window, "Timer3")->interval(), 1500);
        tick(&window, "Timer3");
        QCOMPARE(state.Camera_No, qint16(1));
        QVERIFY(control<QRadioButton>(&window, "Option2_1")->isChecked());
        QCOMPARE(control<QLabel>(&window, "Label5")->text(), QString("Camera No=1"));
        // The camera buttons take no clicks while rotating.
        clickOption(&window, "Option2_3");
        QCOMPARE(state.Camera_No, qint16(1));
        QVERIFY(control<QRadioButton>(&window, "Option2_1")->isChecked());
        tick(&window, "Timer3");
        QCOMPARE(state.Camera_No, qint16(2));
        // A period that is not a number keeps the previous one.
        control<QLineEdit>(&window, "Text1")->setText("abc");
        tick(&window, "Timer2");
        QCOMPARE(control<ControlTimer>(&window, "Timer3")->interval(), 1500);
        // Stopping frees the buttons.
        window.Command15_Click();
        QVERIFY(!control<ControlTimer>(&window, "Timer3")->isRunning());
        clickOption(&window, "Option2_3");
        QCOMPARE(state.Camera_No, qint16(3));
    }

    // The status tick sets the rotation's colours every second; a control is restyled only
    // when its colours change.
    // Rotation ticks that come while a poll waits on a slow share move the camera on only
    // once that poll has ended: every finished poll showed its own camera's picture under its
    // own number.
    void rotationDuringASlowSharePollKeepsCameraAndPictureTogether()
    {
        LanStation lan;
        lan.change([](MonitorState& s) {
            for (CameraSettings& c : s.Cameras)
                c.Cycle_Time = 50;
        });
        const std::array<Qt::GlobalColor, 4> colours{Qt::red, Qt::green, Qt::blue, Qt::yellow};
        for (int n = 2; n <= 4; ++n)
            lan.setPicture(n, colours[n - 1]);
        // Camera 1's share answers after 700 ms.
        HeldFile held;
        QVERIFY(
            held.hold(lan.station.host("\\\\cam1\\live3\\live1.jpg"), makeJpeg(64, 48, Qt::red)));
        MonitorState state;
        frmMain window(state);
        window.show();
        control<QCheckBox>(&window, "Check1")->setChecked(true);
        control<QLineEdit>(&window, "Text1")->setText("100");
        window.Command15_Click();
        tick(&window, "Timer2"); // the rotation starts
        QTimer::singleShot(700, &window, [&held] { held.release(); });

        QStringList mismatches;
        QList<int> shown;
        connect(&window, &frmMain::pollCompleted, this, [&](int camera, bool success) {
            if (!success)
                return;
            const QString number = control<QLabel>(&window, "Label5")->text();
            const QColor pixel = pixelOf(control<QLabel>(&window, "Image1"));
            const QColor expected(colours[camera - 1]);
            const bool sameColour = qAbs(pixel.red() - expected.red()) < 60 &&
                                    qAbs(pixel.green() - expected.green()) < 60 &&
                                    qAbs(pixel.blue() - expected.blue()) < 60;
            if (number != QStringLiteral("Camera No=%1").arg(camera) || state.Camera_No != camera ||
                !sameColour)
                mismatches << QStringLiteral("camera %1 polled, %2 shown").arg(camera).arg(number);
            shown << camera;
        });
        QTRY_VERIFY_WITH_TIMEOUT(shown.contains(1) && shown.contains(2) && shown.contains(3),
                                 kPollBoundMs);
        window.Command15_Click();
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QStringLiteral("; "))));
        QCOMPARE(shown.first(), 1); // the slow poll was not left for another camera
        QTRY_VERIFY_WITH_TIMEOUT(!window.pollBusy(), kPollBoundMs);
    }

    void statusTickRestylesOnlyOnAChange()
    {
        LanStation lan;
        MonitorState state;
        frmMain window(state);
        window.show();
        window.Command15_Click();
        struct LookChanges : QObject
        {
            int count = 0;
            bool eventFilter(QObject*, QEvent* event) override
            {
                count +=
                    event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange;
                return false;
            }
        } changes;
        for (const char* name : {"Label6", "Label7", "Text1"})
            control<QWidget>(&window, name)->installEventFilter(&changes);
        tick(&window, "Timer2");
        tick(&window, "Timer2");
        QCOMPARE(changes.count, 0);
        control<QCheckBox>(&window, "Check1")->setChecked(true);
        tick(&window, "Timer2");
        QVERIFY(changes.count >= 3);
        QCOMPARE(control<QLabel>(&window, "Label6")->palette().color(QPalette::Window),
                 QColor(255, 255, 192));
        const int afterChange = changes.count;
        tick(&window, "Timer2");
        QCOMPARE(changes.count, afterChange);
        window.Command15_Click();
    }

    void lanPollFetchesArchivesAndShows()
    {
        LanStation lan;
        MonitorState state;
        frmMain window(state);
        window.Command15_Click();
        tick(&window, "Timer1");
        QCOMPARE(lan.archive(1).size(), 1);
        QVERIFY(lan.archive(1).first().startsWith("cam1"));
        QVERIFY(isGreenish(pixelOf(control<QLabel>(&window, "Image1"))));
        QCOMPARE(lan.station.readHost("c:\\zel\\vantix3\\cam1\\live1.jpg"),
                 lan.station.readHost("\\\\cam1\\live3\\live1.jpg"));
        QCOMPARE(lan.station.readHost("c:\\zel\\vantix3\\cam1\\point.txt"),
                 lan.station.readHost("\\\\cam1\\live3\\point.txt"));
        QCOMPARE(control<QLabel>(&window, "Label8")->text(), QString("cam1, gate"));
        QCOMPARE(control<QLineEdit>(&window, "Text4")->text(), QString("2026/12/12 10:00:01"));
        QVERIFY(control<QLineEdit>(&window, "Text6")->isHidden());
        QVERIFY(!window.pollBusy());
    }

    // Links planted by whoever can write the station's folders, at every name a poll writes
    // (display file, local point file, this and the next seconds' archive names) and at the
    // temporary names earlier versions wrote through: the poll replaces the links, never
    // writes through them.
    void plantedLinksNeverRedirectAPoll()
    {
        LanStation lan;
        const QString outside = lan.station.root() + QStringLiteral("/outside.txt");
        lan.station.writeHost(outside, "precious");
        QStringList targets{lan.station.host("c:\\zel\\vantix3\\cam1\\live1.jpg"),
                            lan.station.host("c:\\zel\\vantix3\\cam1\\point.txt")};
        const QDateTime now = QDateTime::currentDateTime();
        for (int second = 0; second < 30; ++second)
            targets << lan.station.host(QStringLiteral("c:\\zel\\vantex3\\cam1\\cam1%1.jpg")
                                            .arg(now.addSecs(second).toString("yyMMddhhmmss")));
        // Earlier versions numbered their temporary files per process: the display and point
        // files, written by every poll of every test before this one, get more old names.
        for (const QString& target : targets) {
            const int oldNames = target == targets[0] || target == targets[1] ? 500 : 8;
            for (int n = 0; n <= oldNames; ++n)
                QVERIFY(QFile::link(
                    outside, n == 0 ? target : QStringLiteral("%1.%2.part").arg(target).arg(n)));
        }
        MonitorState state;
        frmMain window(state);
        window.Command15_Click();
        tick(&window, "Timer1");
        QCOMPARE(state.camera(1).Retry_Count, qint16(0));
        QCOMPARE(lan.station.readHost(outside), QByteArray("precious"));
        QVERIFY(!QFileInfo(targets[0]).isSymLink());
        QVERIFY(!QFileInfo(targets[1]).isSymLink());
        QCOMPARE(lan.station.readHost("c:\\zel\\vantix3\\cam1\\live1.jpg"),
                 lan.station.readHost("\\\\cam1\\live3\\live1.jpg"));
        int archived = 0;
        for (const QString& name : lan.archive(1))
            archived += !QFileInfo(lan.station.host("c:\\zel\\vantex3\\cam1\\" + name)).isSymLink();
        QCOMPARE(archived, 1);
    }

    void failuresAreCounted_data()
    {
        QTest::addColumn<QString>("outcomes"); // f: failed poll, s: good poll
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("fail fail succeed fail") << "ffsf" << 1 << false;
        QTest::newRow("two failures") << "ff" << 2 << false;
        QTest::newRow("limit reached") << "fff" << 0 << true;
    }
    void failuresAreCounted()
    {
        QFETCH(QString, outcomes);
        QFETCH(int, count);
        QFETCH(bool, stopped);
        LanStation lan;
        MonitorState state;
        frmMain window(state);
        window.Command15_Click();
        for (const QChar outcome : outcomes) {
            if (outcome == 'f')
                lan.removePicture(1);
            else
                lan.setPicture(1, Qt::green);
            tick(&window, "Timer1");
        }
        QCOMPARE(int(state.camera(1).Retry_Count), count);
        QCOMPARE(state.Monitor_Run, qint16(stopped ? 0 : 1));
        QCOMPARE(control<QLineEdit>(&window, "Text7")->isHidden(), !stopped);
        QCOMPARE(control<QLineEdit>(&window, "Text6")->isHidden(), stopped);
        if (stopped) {
            QCOMPARE(control<QLineEdit>(&window, "Text10")->text(), QString("3"));
            QCOMPARE(control<QLineEdit>(&window, "Text5")->text(), QString("停止中"));
            QVERIFY(!control<ControlTimer>(&window, "Timer1")->isRunning());
            QCOMPARE(control<QLabel>(&window, "Label8")->text(), QString("--------"));
            window.Command15_Click(); // running again clears the notice
            QVERIFY(control<QLineEdit>(&window, "Text7")->isHidden());
        } else {
            QCOMPARE(control<QLineEdit>(&window, "Text6")->text(), QString::number(count));
        }
    }

    void limitZeroOnAnotherCameraStopsAtOnce()
    {
        LanStation lan;
        lan.change([](MonitorState& s) { s.camera(2).Retry_limit = 0; });
        lan.removePicture(1);
        MonitorState state;
        frmMain window(state);
        window.Command15_Click();
        tick(&window, "Timer1");
        QCOMPARE(state.Monitor_Run, qint16(0));
        QCOMPARE(control<QLineEdit>(&window, "Text10")->text(),
                 QString("3")); // the polled camera's limit
    }

    void negativeLimitNeverOverflows()
    {
        LanStation lan;
        lan.change([](MonitorState& s) { s.camera(1).Retry_limit = -1; });
        lan.removePicture(1);
        MonitorState state;
        frmMain window(state);
        window.Command15_Click();
        state.camera(1).Retry_Count = 32766;
        for (int i = 0; i < 3; ++i)
            tick(&window, "Timer1");
        QCOMPARE(state.camera(1).Retry_Count, qint16(32767));
        QCOMPARE(state.Monitor_Run, qint16(1));
    }

    void pointFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("good");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("time");
        QTest::newRow("unquoted place cut at comma")
            << QByteArray("p,north, gate\r\nt,noon\r\n") << true << "north"
            << "t";
        QTest::newRow("extra fields ignored")
            << QByteArray("\"p\",\"a\",\"t\",\"b\",\"c\"\r\n") << true << "a"
            << "b";
        QTest::newRow("rich text stays plain")
            << QByteArray("p,\"<i>x</i>\"\r\nt,\"<b>y</b>\"\r\n") << true << "<i>x</i>"
            << "<b>y</b>";
        QTest::newRow("short file") << QByteArray("\"p\",\"a\"\r\n") << false << ""
                                    << "";
        // A site's stray byte shows as a replacement character; it is no communication error.
        QTest::newRow("not CP932") << QByteArray("p,\"a\xff\xfe\"\r\nt,\"b\"\r\n") << true
                                   << QStringLiteral("a\uFFFD\uFFFD") << "b";
        QTest::newRow("stray byte in a label")
            << QByteArray("\xa0p,north\r\nt,noon\r\n") << true << "north"
            << "noon";
        QTest::newRow("very large, fields first")
            << QByteArray("p,a\r\nt,b\r\n") + QByteArray(200000, 'x') << true << "a"
            << "b";
        QTest::newRow("fourth field beyond the first 64 KiB")
            << QByteArray("p,") + QByteArray(70000, 'x') + QByteArray("\r\nt,b\r\n") << false << ""
            << "";
    }
    void pointFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, good);
        QFETCH(QString, place);
        QFETCH(QString, time);
        LanStation lan;
        lan.setPointBytes(1, bytes);
        MonitorState state;
        frmMain window(state);
        window.Command15_Click();
        tick(&window, "Timer1");
        QCOMPARE(int(state.camera(1).Retry_Count), good ? 0 : 1);
        if (good) {
            QCOMPARE(control<QLabel>(&window, "Label8")->text(), place);
            QCOMPARE(control<QLineEdit>(&window, "Text4")->text(), time);
        }
    }

    void pointDisabledLeavesTheLabels()
    {
        LanStation lan;
        lan.change([](MonitorState& s) { s.camera(1).Point_en = 0; });
        MonitorState state;
        frmMain window(state);
        window.Command15_Click();
        tick(&window, "Timer1");
        QCOMPARE(state.camera(1).Retry_Count, qint16(0));
        QCOMPARE(control<QLabel>(&window, "Label8")->text(), QString("--------"));
        QCOMPARE(lan.archive(1).size(), 1);
    }

    // An empty or non-JPEG picture is a failed poll: neither shown nor archived, so the archive
    // keeps only pictures that can be shown and the display file keeps the last good one.
    void pictureThatIsNotAJpegIsAFailure_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not a picture") << QByteArray("not a picture");
        QTest::newRow("empty") << QByteArray();
    }
    void pictureThatIsNotAJpegIsAFailure()
    {
        QFETCH(QByteArray, bytes);
        LanStation lan;
        MonitorState state;
        frmMain window(state);
        window.Command15_Click();
        tick(&window, "Timer1");
        QCOMPARE(state.camera(1).Retry_Count, qint16(0));
        const QByteArray shown = lan.station.readHost("c:\\zel\\vantix3\\cam1\\live1.jpg");
        lan.setPictureBytes(1, bytes);
        tick(&window, "Timer1");
        QCOMPARE(state.camera(1).Retry_Count, qint16(1));
        QCOMPARE(lan.station.readHost("c:\\zel\\vantix3\\cam1\\live1.jpg"), shown);
        for (const QString& name : lan.archive(1))
            QVERIFY(lan.station.readHost("c:\\zel\\vantex3\\cam1\\" + name).startsWith("\xFF\xD8"));
    }

    // A named pipe placed as the marker or as the picture is no file: the poll answers at once,
    // the window goes on and so do the polls.
    void namedPipeFromTheSiteNeverHoldsThePoll_data()
    {
        QTest::addColumn<QString>("pipe");
        QTest::addColumn<qint16>("failures");
        QTest::newRow("marker") << QStringLiteral("c:\\zel\\vantex3\\cam1\\IjyouFile.txt")
                                << qint16(0);
        QTest::newRow("picture") << QStringLiteral("\\\\cam1\\live3\\live1.jpg") << qint16(2);
    }
    void namedPipeFromTheSiteNeverHoldsThePoll()
    {
        QFETCH(QString, pipe);
        QFETCH(qint16, failures);
        LanStation lan;
        const QString path = lan.station.host(pipe);
        QFile::remove(path);
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        MonitorState state;
        frmMain window(state);
        window.Command15_Click();
        for (int poll = 0; poll < 2; ++poll) // the retry limit is 3
            tick(&window, "Timer1");
        QCOMPARE(state.camera(1).Retry_Count, failures);
        QCOMPARE(control<QLabel>(&window, "Label4")->isHidden(), true); // a pipe is no marker
        QCOMPARE(lan.archive(1).isEmpty(), failures != 0);
    }

    // The poll cannot keep its picture: a counted failure, and nothing is fetched.
    void missingArchiveFolderIsACountedFailure()
    {
        LanStation lan;
        QDir(lan.station.host("c:\\zel\\vantex3\\cam1")).removeRecursively();
        MonitorState state;
        frmMain window(state);
        window.Command15_Click();
        tick(&window, "Timer1");
        QCOMPARE(state.camera(1).Retry_Count, qint16(1));
        QVERIFY(!control<QLineEdit>(&window, "Text6")->isHidden());
        QCOMPARE(control<QLineEdit>(&window, "Text6")->text(), QStringLiteral("1"));
        QVERIFY(!window.pollBusy());
        QVERIFY(!QFileInfo::exists(lan.station.host("c:\\zel\\vantix3\\cam1\\live1.jpg")));
    }

    // The alarm and the communication-error notice take their large type when first shown,
    // not at start; a control already shown takes it at once.
    void hiddenNoticesTakeTheirTypeWhenShown()
    {
        QWidget window;
        auto* notice = new QLabel(QStringLiteral("アラーム検知しました"), &window);
        auto* shown = new QLabel(QStringLiteral("撮影場所="), &window);
        notice->hide();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ControlLook::setTypeSizeWhenShown(notice, 14, true);
        ControlLook::setTypeSizeWhenShown(shown, 22, true);
        QCOMPARE(shown->font().pointSize(), 22);
        QVERIFY(shown->font().bold());
        QVERIFY(!notice->font().bold());
        notice->show();
        QCOMPARE(notice->font().pointSize(), 14);
        QVERIFY(notice->font().bold());
        notice->hide();
        notice->setFont(QFont()); // taken once: a later show keeps what is set since
        notice->show();
        QVERIFY(!notice->font().bold());

        // Fitting a caption to its control waits for its first showing the same way, and
        // gives what fitting at once gives.
        QLabel* fitted[2] = {};
        for (QLabel*& label : fitted) {
            label = new QLabel(QStringLiteral("アラーム検知しました"), &window);
            label->setGeometry(0, 0, 80, 20);
            label->hide();
        }
        const QFont before = fitted[0]->font();
        ControlLook::fitToWidthWhenShown(fitted[0], fitted[0]->text());
        QCOMPARE(fitted[0]->font(), before);
        fitted[0]->show();
        ControlLook::fitToWidth(fitted[1], fitted[1]->text());
        QVERIFY(fitted[0]->font().pointSizeF() < before.pointSizeF());
        QCOMPARE(fitted[0]->font(), fitted[1]->font());
    }

    void markerKeepsAlarmPicturesUntilTheFolderIsFull()
    {
        LanStation lan;
        lan.change([](MonitorState& s) { s.camera(1).SaveFileSize = "1"; });
        const QString marker = "c:\\zel\\vantex3\\cam1\\IjyouFile.txt";
        lan.station.writeHost(marker, "");
        MonitorState state;
        frmMain window(state);
        window.Command15_Click();
        tick(&window, "Timer1");
        QVERIFY(!control<QLabel>(&window, "Label4")->isHidden());
        QCOMPARE(lan.archive(1, "/ijyou").size(), 1);
        // Fill the abnormality folder to its cap of 1 MByte: the next poll takes the marker away.
        QFile big(lan.station.host("c:\\zel\\vantex3\\cam1\\ijyou\\cam1000000000000.jpg"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(1000000));
        big.close();
        tick(&window, "Timer1");
        QVERIFY(control<QLabel>(&window, "Label4")->isHidden());
        QVERIFY(!QFileInfo::exists(lan.station.host(marker)));
        QCOMPARE(lan.archive(1, "/ijyou").size(), 1); // the oldest went, no new one
        QCOMPARE(state.camera(1).Retry_Count, qint16(0));
    }

    // No cap without a number: the poll ends quietly before anything is fetched, and neither
    // the abnormality pictures nor the site's marker go, whatever cap another poll left.
    void sizeThatIsNotANumberKeepsTheEvidence()
    {
        LanStation lan;
        lan.change([](MonitorState& s) { s.camera(1).SaveFileSize = "5MB"; });
        const QString marker = "c:\\zel\\vantex3\\cam1\\IjyouFile.txt";
        lan.station.writeHost(marker, "");
        const QString evidence = "c:\\zel\\vantex3\\cam1\\ijyou\\cam1000000000000.jpg";
        lan.station.writeHost(evidence, "evidence");
        MonitorState state;
        frmMain window(state);
        state.Archive_Cap_MB = 0;
        window.Command15_Click();
        tick(&window, "Timer1");
        QVERIFY(!state.Archive_Cap_MB);
        QCOMPARE(state.camera(1).Retry_Count, qint16(0));
        QVERIFY(QFileInfo::exists(lan.station.host(marker)));
        QCOMPARE(lan.station.readHost(evidence), QByteArray("evidence"));
        QVERIFY(lan.archive(1).isEmpty());
    }

    void sizeWithFullWidthDigitsIsACap()
    {
        LanStation lan;
        lan.change([](MonitorState& s) { s.camera(1).SaveFileSize = QStringLiteral("１２"); });
        MonitorState state;
        frmMain window(state);
        window.Command15_Click();
        tick(&window, "Timer1");
        QCOMPARE(state.Archive_Cap_MB, std::optional<qint32>(12));
        QCOMPARE(lan.archive(1).size(), 1);
    }

    // A button is named by its caption, as the operator reads it; what it opens is its
    // description.
    void settingsButtonsAreNamedByTheirCaption()
    {
        LanStation lan;
        MonitorState state;
        frmMain window(state);
        for (int i = 0; i < 4; ++i) {
            auto* button = control<QPushButton>(&window, QStringLiteral("Command1_%1").arg(i));
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
            QVERIFY(accessible);
            QCOMPARE(accessible->text(QAccessible::Name), button->text());
            QVERIFY(accessible->text(QAccessible::Description).contains("settings"));
        }
    }

    void shareThatStopsAnsweringDoesNotHoldTheWindow()
    {
        LanStation lan;
        // The 10 s limit of a share copy becomes half a second while the share hangs.
        std::optional<ScopedTimeoutScale> shortLimit(std::in_place, 5);
        // A held file keeps whoever opens it waiting, as a hung network share does.
        const QString share = lan.station.host("\\\\cam1\\live3\\live1.jpg");
        HeldFile held;
        QVERIFY(held.hold(share, makeJpeg(64, 48, Qt::red)));
        MonitorState state;
        frmMain window(state);
        window.Command15_Click();
        bool ticked = false;
        QTimer::singleShot(50, &window, [&] { ticked = true; });
        tick(&window, "Timer1");
        QVERIFY(ticked); // the window's events went on during the copy
        QCOMPARE(state.camera(1).Retry_Count, qint16(1));
        tick(&window, "Timer1"); // the copy is still stuck: this poll fails at once
        QCOMPARE(state.camera(1).Retry_Count, qint16(2));
        // The share answers again: the stuck copy returns and polls work as before.
        held.release();
        QFile::remove(share);
        lan.setPicture(1, Qt::green);
        shortLimit.reset(); // a copy that works gets its whole time
        // Polls go on until one succeeds: the stuck copy returns in its own time, and a count
        // of 0 alone could also be the retry limit's reset.
        QSignalSpy polls(&window, &frmMain::pollCompleted);
        QTRY_VERIFY_WITH_TIMEOUT(
            (tick(&window, "Timer1"), !polls.isEmpty() && polls.last().at(1).toBool()), 60000);
        QCOMPARE(state.camera(1).Retry_Count, qint16(0));
    }

    void controlButtonSuspendsAnInternetCamera()
    {
        ControlStation site;
        MonitorState state;
        frmMain window(state);
        window.show();
        window.Command15_Click();
        auto* open = control<QPushButton>(&window, "Command2");
        QCOMPARE(open->text(), QString("カメラコントロ－ル"));
        QVERIFY(open->isEnabled());
        open->click();
        QVERIFY(!window.isEnabled());
        QVERIFY(!control<ControlTimer>(&window, "Timer1")->isEnabled());
        QCOMPARE(control<QLineEdit>(&window, "Text5")->text(), QString("停止中"));
        QCOMPARE(state.Monitor_Run, qint16(1));
        QTRY_VERIFY_WITH_TIMEOUT(controlWindowShown(window), 30000);
        Form3* form = window.controlWindow();
        QVERIFY(form->isWindow() && form->parentWidget() == nullptr);
        QVERIFY(control<QPushButton>(form, "CmdImage")->isVisible());
        // The status request holds the lock and brought a fresh picture into the main window.
        QVERIFY(site.siteCommandFile(1).contains(form->exchange().userId()));
        QCOMPARE(control<QLabel>(&window, "Label8")->text(), QString("裏口"));
        QCOMPARE(control<QLabel>(form, "LblStatus")->text(), QString("Receive data OK"));

        control<QPushButton>(form, "Command2")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 30000);
        QVERIFY(window.isEnabled());
        QVERIFY(control<ControlTimer>(&window, "Timer1")->isEnabled());
        QCOMPARE(control<QLineEdit>(&window, "Text5")->text(), QString("稼動中"));
        QCOMPARE(control<QPushButton>(&window, "Command15")->text(), QString("停止"));
        QVERIFY(site.siteCommandFile(1).startsWith("\"No Command\""));
        window.Command15_Click();
    }

    void controlButtonLeavesALanCameraPolled()
    {
        ControlStation site;
        MonitorState state;
        frmMain window(state);
        window.show();
        clickOption(&window, "Option2_2");
        window.Command15_Click();
        control<QPushButton>(&window, "Command2")->click();
        QVERIFY(control<ControlTimer>(&window, "Timer1")->isEnabled());
        QCOMPARE(control<QLineEdit>(&window, "Text5")->text(), QString("稼動中"));
        QTRY_VERIFY_WITH_TIMEOUT(controlWindowShown(window), 30000);
        Form3* form = window.controlWindow();
        QVERIFY(!control<QPushButton>(form, "CmdImage")->isVisible());
        QVERIFY(site.siteCommandFile(2).contains(form->exchange().userId()));
        control<QPushButton>(form, "Command2")->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.isEnabled(), 30000);
        QVERIFY(control<ControlTimer>(&window, "Timer1")->isEnabled());
        window.Command15_Click();
    }

    void controlWindowIsADialogOfTheMainWindow()
    {
        ControlStation site;
        MonitorState state;
        frmMain window(state);
        window.show();
        clickOption(&window, "Option2_2");
        control<QPushButton>(&window, "Command2")->click();
        QTRY_VERIFY_WITH_TIMEOUT(controlWindowShown(window), 30000);
        Form3* form = window.controlWindow();
        QVERIFY(form->parentWidget() == nullptr); // so that it stays enabled
        QCOMPARE(form->windowHandle()->transientParent(), window.windowHandle());
        // Centred over the main window.
        const QPoint offset = form->frameGeometry().center() - window.frameGeometry().center();
        QVERIFY2(offset.manhattanLength() < 40, qPrintable(QString::number(offset.x())));
        // A click into the disabled main window brings the control window up.
        window.activateWindow();
        QTRY_VERIFY(window.isActiveWindow());
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
        QTRY_VERIFY(form->isActiveWindow());
        control<QPushButton>(form, "Command2")->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.isEnabled(), 30000);
    }

    // The main window's close box while a command waits for a site that never answers: the
    // command is cancelled, the lock given back and the station ends, as on SIGTERM.
    void closeBoxDuringAWaitingCommand_data()
    {
        QTest::addColumn<int>("camera");
        QTest::addColumn<QString>("web");
        QTest::addColumn<QString>("ftp");
        QTest::newRow("lan, silent live program") << 2 << "normal"
                                                  << "normal";
        QTest::newRow("internet, silent live program") << 1 << "normal"
                                                       << "normal";
        QTest::newRow("internet, web server stops answering") << 1 << "stall"
                                                              << "normal";
        // The lock cannot be given back: the station still ends in its time.
        QTest::newRow("internet, FTP server stops answering") << 1 << "normal"
                                                              << "stall";
    }
    void closeBoxDuringAWaitingCommand()
    {
        QFETCH(int, camera);
        QFETCH(QString, web);
        QFETCH(QString, ftp);
        ControlStation site;
        const ScopedMessageBoxes boxes;
        Station station;
        station.start(false, false);
        frmMain* main = station.mainWindow();
        clickOption(main, camera == 1 ? "Option2_1" : "Option2_2");
        QSignalSpy finished(&station, &Station::finished);
        control<QPushButton>(main, "Command2")->click();
        QTRY_VERIFY_WITH_TIMEOUT(controlWindowShown(*main), 30000);
        Form3* form = main->controlWindow();
        const QString id = form->exchange().userId();
        QVERIFY(site.sim.command(QStringLiteral("answer %1 silent").arg(camera)));
        control<QScrollBar>(form, "HScroll2")->setValue(3);
        QTRY_VERIFY_WITH_TIMEOUT(
            control<QLabel>(form, "LblStatus")->text().startsWith("Send Command OK"), 30000);
        QVERIFY(site.sim.command("http " + web));
        QVERIFY(site.sim.command("ftp " + ftp));
        QElapsedTimer took;
        took.start();
        main->close();
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, 60000);
        qInfo("the station ended %lld ms after the close box", took.elapsed());
        QVERIFY(site.sim.command("http normal"));
        QVERIFY(site.sim.command("ftp normal"));
        if (ftp == "stall")
            return;
        // Given back even where the site's web server no longer lets it be read.
        QVERIFY2(site.siteCommandFile(camera).startsWith("\"No Command\""),
                 qPrintable(site.siteCommandFile(camera)));
        QVERIFY(!site.siteCommandFile(camera).contains(id));
    }

    void controlWindowOpensOnlyAfterThePoll()
    {
        const ScopedTimeoutScale shortWatchdog(20);
        ControlStation site;
        QVERIFY(site.sim.command("ftp stall"));
        MonitorState state;
        frmMain window(state);
        window.show();
        window.Command15_Click();
        bool pressed = false;
        bool openedDuringPoll = false;
        QTimer watcher;
        ShowWatch shown([&] {
            openedDuringPoll = window.pollBusy();
            QVERIFY(site.sim.command("ftp normal")); // for the window's commands
        });
        connect(&watcher, &QTimer::timeout, this, [&] {
            if (!pressed && window.pollBusy()) {
                pressed = true;
                control<QPushButton>(&window, "Command2")->click();
                window.controlWindow()->installEventFilter(&shown);
            }
        });
        watcher.start(10);
        tick(&window, "Timer1");
        QVERIFY(pressed);
        QTRY_VERIFY_WITH_TIMEOUT(controlWindowShown(window), 30000);
        QVERIFY(!openedDuringPoll);
        control<QPushButton>(window.controlWindow(), "Command2")->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.isEnabled(), 30000);
        window.Command15_Click();
    }

    void controlButtonOnlyWithoutRotation()
    {
        LanStation lan;
        MonitorState state;
        frmMain window(state);
        auto* rotation = control<QCheckBox>(&window, "Check1");
        rotation->click();
        QVERIFY(!control<QPushButton>(&window, "Command2")->isEnabled());
        rotation->click();
        QVERIFY(control<QPushButton>(&window, "Command2")->isEnabled());
    }

    // The clock in the caption: the title, sixteen blanks, "現在時刻： ", the date in the system's
    // short format and the local time, as Qt itself reads them (either side of a second).
    void captionShowsTheLocalDateAndTime()
    {
        MonitorState state;
        frmMain window(state);
        window.show();
        const auto expected = [] {
            const QDateTime now = QDateTime::currentDateTime();
            return QStringLiteral("VANTIX ver3.11") + QString(16, QLatin1Char(' ')) +
                   QStringLiteral("現在時刻： ") +
                   QLocale::system().toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                   now.time().toString(QStringLiteral("HH:mm:ss"));
        };
        QTRY_VERIFY_WITH_TIMEOUT(window.windowTitle().contains(QStringLiteral("現在時刻")), 10000);
        for (int i = 0; i < 3; ++i) {
            const QString before = expected();
            const QString caption = ControlLook::clockCaption(QStringLiteral("VANTIX ver3.11"));
            const QString after = expected();
            QVERIFY2(caption == before || caption == after, qPrintable(caption));
            QTest::qWait(400);
        }
    }

    // As the program ends no timer of the window runs on, not even the control window's opener
    // while it waits for a poll to finish.
    void endingStopsEveryTimer()
    {
        LanStation lan;
        MonitorState state;
        frmMain window(state);
        window.show();
        window.Command15_Click();
        control<QPushButton>(&window, "Command2")->click();
        window.stopTimers();
        const auto timers = window.findChildren<ControlTimer*>();
        QVERIFY(timers.size() >= 5);
        for (const ControlTimer* timer : timers)
            QVERIFY2(!timer->isEnabled(), qPrintable(timer->objectName()));
        QApplication::restoreOverrideCursor();
    }

    // Tab follows the screen: the run/stop button has the focus when the window opens, and Tab
    // goes down the side panel from there (into each option group once, as Tab does).
    void tabOrderFollowsTheScreen()
    {
        LanStation lan;
        MonitorState state;
        frmMain window(state);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QStringList order;
        for (int step = 0; step < 13 && QApplication::focusWidget(); ++step) {
            order << QApplication::focusWidget()->objectName().section(QLatin1Char('_'), 0, 0);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(order, QStringList({"Command15", "Option2", "Option3", "Check1", "Text1",
                                     "Command1", "Command1", "Command1", "Command1", "Command2",
                                     "CommandReview", "Command15", "Option2"}));
    }

    void closeOutsideAPollEndsTheProgram()
    {
        LanStation lan;
        MonitorState state;
        frmMain window(state);
        QSignalSpy ended(&window, &frmMain::endProgram);
        window.show();
        QVERIFY(window.close());
        QCOMPARE(ended.count(), 1);
    }
};

QTEST_MAIN(tst_frmmain)
#include "tst_frmmain.moc"
