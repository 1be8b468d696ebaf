/*
 * Drives a whole Station, with its main window, multi view and settings window, through Qt Test on
 * a real application. It checks the icon's drawing, that opening Set1 disables the window it came
 * from until Set1 is deleted, and that captions follow camera settings. It also checks that
 * closing stops every ControlTimer, that the close box asks only while monitoring, and that window
 * places are kept in the options file between runs. Every test that starts a Station first creates
 * a TempStation, and the test that reopens the station does so on that same root.
 */
#include "TestSupport.h"
#include "core/platform/ControlTimer.h"
#include "core/platform/StationOptions.h"
#include "gui/app/Station.h"
#include "gui/monitor/frmMain.h"
#include "gui/multi/Multi.h"
#include "gui/platform/MessageBoxes.h"
#include "gui/platform/StationIcon.h"
#include "gui/platform/WindowPlaces.h"
#include "gui/settings/Set1.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {

// The settings window the station has open, if any.
Set1* openSettings()
{
    // Only a visible Set1 is returned, so a hidden one is skipped; nullptr means no settings
    // window is shown.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* settings = qobject_cast<Set1*>(window); settings && settings->isVisible())
            return settings;
    return nullptr;
}

} // namespace

// The ScopedMessageBoxes member lives as long as the test object, so it is in place for every slot
// below.
class tst_station : public QObject
{
    Q_OBJECT
    const ScopedMessageBoxes m_boxes;

private slots:

    // The icon is drawn sharp at each size the desktop may ask for, and greyed when disabled.
    void theIconIsDrawnAtEverySize()
    {
        const QIcon icon = StationIcon::icon();
        const QList<QSize> sizes = icon.availableSizes();
        // Eight sizes are expected; a size added to or removed from StationIcon changes this
        // count.
        QCOMPARE(sizes.size(), 8);
        for (const QSize& size : sizes) {
            const QImage drawn = icon.pixmap(size).toImage();
            QCOMPARE(drawn.size(), size);
            const QPoint middle(size.width() / 2, size.height() / 2);
            // The middle pixel must be fully opaque at every size, including the smallest, so the
            // drawing is scaled rather than cropped.
            QVERIFY2(qAlpha(drawn.pixel(middle)) == 255, "the drawing covers the middle");
            QCOMPARE(qAlpha(drawn.pixel(0, 0)), 0); // the corners stay clear
            // The disabled pixmap only has to differ from the normal one; its exact grey is not
            // checked.
            QVERIFY(icon.pixmap(size, QIcon::Disabled).toImage() != drawn);
        }
    }

    void settingsFromTheMainWindow()
    {
        TempStation root;
        Station station;
        // The close-box test below passes its running flag as the first argument and its multi
        // flag as the second; here both are false.
        station.start(false, false);
        frmMain* main = station.mainWindow();
        QTest::mouseClick(control<QPushButton>(main, "Command1_2"), Qt::LeftButton);
        // In the main window, Command1_2 selects camera 3 for editing, and the settings title
        // below names the same camera.
        QCOMPARE(station.state().Edit_Camera_No, qint16(3));
        QVERIFY(!main->isEnabled());
        QPointer<Set1> settings = openSettings();
        QVERIFY(settings);
        QVERIFY(settings->isEnabled()); // not a child of the disabled main window
        QCOMPARE(settings->windowTitle(), QStringLiteral("カメラ３の設定"));
        QTest::mouseClick(control<QPushButton>(settings.data(), "Command2"), Qt::LeftButton);
        // QPointer only becomes null when the Set1 is destroyed, so Command2 must delete the
        // window and not just hide it.
        QTRY_VERIFY(!settings);
        QVERIFY(main->isEnabled());
    }

    void savingFromTheMultiViewSetsItsCaptions()
    {
        TempStation root;
        Station station;
        for (CameraSettings& c : station.state().Cameras)
            c.Cycle_Time = 30000; // no poll during the test
        station.start(false, true);
        Multi* multi = station.multiWindow();
        QVERIFY(multi);
        // Camera 2's caption is visible before the save, so its disappearance afterwards comes
        // from unchecking Check6.
        QVERIFY(control<QLabel>(multi, "Label1_2")->isVisibleTo(multi));
        QTest::mouseClick(control<QPushButton>(multi, "Command1_2"), Qt::LeftButton);
        QVERIFY(!multi->isEnabled());
        QPointer<Set1> settings = openSettings();
        QVERIFY(settings);
        control<QCheckBox>(settings.data(), "Check6")->setChecked(false);
        QTest::mouseClick(control<QPushButton>(settings.data(), "Command1"), Qt::LeftButton);
        QTRY_VERIFY(!settings);
        QVERIFY(multi->isEnabled());
        // In the multi view, Command1_2 edits camera 2, and the save stores Point_en as 0 for it
        // alone; camera 1's Label1_1 stays shown.
        QCOMPARE(station.state().camera(2).Point_en, qint16(0));
        QVERIFY(!control<QLabel>(multi, "Label1_2")->isVisibleTo(multi));
        QVERIFY(!control<QLabel>(multi, "Label2_2")->isVisibleTo(multi));
        QVERIFY(control<QLabel>(multi, "Label1_1")->isVisibleTo(multi));
    }

    void captionsFollowTheStoredSwitchWhenTheViewIsFirstLoaded()
    {
        // The inner scope saves camera 4 with its own MonitorState before any Station exists, so
        // the multi view reads the switch from the files when it is first built.
        TempStation root;
        {
            MonitorState state;
            Load_Settings(state);
            state.camera(4).Point_en = 0;
            QVERIFY(Save_Camera_Settings(state, 4));
        }
        Station station;
        station.start(false, true);
        Multi* multi = station.multiWindow();
        QVERIFY(!control<QLabel>(multi, "Label1_4")->isVisibleTo(multi));
        QVERIFY(control<QLabel>(multi, "Label1_3")->isVisibleTo(multi));
    }

    void endingStopsEveryPoll()
    {
        TempStation root;
        {
            Station station;
            station.start(true, false);
            frmMain* main = station.mainWindow();
            QVERIFY(control<ControlTimer>(main, "Timer1")->isEnabled());
            // close() has to be accepted here, and the timers are checked before control returns
            // to the event loop.
            QVERIFY(main->close());
            // The quit is only queued: meanwhile no tick may start another poll.
            for (const char* name : {"Timer1", "Timer2", "Timer3", "Timer4"})
                QVERIFY2(!control<ControlTimer>(main, name)->isEnabled(), name);
        }
        Station station;
        station.start(false, true);
        Multi* multi = station.multiWindow();
        QVERIFY(multi->close());
        // The multi view has one timer per camera, Timer1_1 to Timer1_4; each must be off after
        // its close.
        for (int camera = 1; camera <= 4; ++camera)
            QVERIFY(!control<ControlTimer>(multi, QStringLiteral("Timer1_%1").arg(camera))
                         ->isEnabled());
    }

    // The operator's close box while the station monitors asks first; "no" keeps everything
    // running, "yes" ends the station. Stopped, it ends without a question. Either view.
    void theCloseBoxAsksWhileMonitoring_data()
    {
        // Each row gives the view, whether monitoring, the answer ScopedAnswers gives, whether a
        // question is expected and whether the station ends.
        QTest::addColumn<bool>("multi");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("ended");
        // This gives six rows, three per view. For example, "main, monitoring, keep on" is multi
        // false, running true, answer false, asked true, ended false.
        for (const bool multi : {false, true}) {
            const char* view = multi ? "multi" : "main";
            QTest::addRow("%s, stopped", view) << multi << false << false << false << true;
            QTest::addRow("%s, monitoring, keep on", view)
                << multi << true << false << true << false;
            QTest::addRow("%s, monitoring, quit", view) << multi << true << true << true << true;
        }
    }
    void theCloseBoxAsksWhileMonitoring()
    {
        QFETCH(bool, multi);
        QFETCH(bool, running);
        QFETCH(bool, answer);
        QFETCH(bool, asked);
        QFETCH(bool, ended);
        TempStation root;
        Station station;
        for (CameraSettings& c : station.state().Cameras)
            c.Cycle_Time = 30000; // no poll during the test
        QSignalSpy finished(&station, &Station::finished);
        // The multi view is always started with a false first flag. Its stopped rows reach that
        // state by clicking Command3_1 to Command3_4 before the close.
        station.start(running && !multi, multi);
        QWidget* window =
            multi ? static_cast<QWidget*>(station.multiWindow()) : station.mainWindow();
        if (multi && !running)
            for (int camera = 1; camera <= 4; ++camera)
                QTest::mouseClick(
                    control<QPushButton>(window, QStringLiteral("Command3_%1").arg(camera)),
                    Qt::LeftButton);
        // Closing only after the window is exposed makes close() act on a shown window, as the
        // operator's close box would.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        ScopedAnswers answers(answer);
        window->close(); // as the close box does
        QCOMPARE(answers.asked.size(), asked ? 1 : 0);
        // Station::finished counts the ends: once when the station ended, never when the operator
        // kept it running.
        QCOMPARE(finished.size(), ended ? 1 : 0);
        QCOMPARE(window->isVisible(), !ended);
        // A kept multi view must still have camera 1's timer running; a kept main view must still
        // have Monitor_Run set to 1.
        if (!ended && multi)
            QVERIFY(control<ControlTimer>(window, "Timer1_1")->isEnabled());
        if (!ended && !multi)
            QCOMPARE(station.state().Monitor_Run, qint16(1));
    }

    // A termination signal or the end of the desktop session ends a monitoring station without
    // a question: nobody may be there to answer it.
    void theStationsOwnEndNeverAsks()
    {
        TempStation root;
        Station station;
        QSignalSpy finished(&station, &Station::finished);
        station.start(true, false);
        // The answer is "no", so a question asked here would keep the station running, and
        // finished would never reach 1.
        ScopedAnswers answers(false);
        station.requestEnd();
        // QTRY is used because the end after requestEnd may only arrive through the event loop.
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(answers.asked.isEmpty());
    }

    // A window opens where the operator left it in the last run; a place no screen shows any
    // more (a second monitor taken away) is not used.
    void windowsOpenWhereTheyWereLeft_data()
    {
        QTest::addColumn<QPoint>("left");
        QTest::addColumn<bool>("restored");
        QTest::newRow("on the screen") << QPoint(40, 30) << true;
        // (5000, 4000) is taken to lie beyond every screen of the test display.
        QTest::newRow("on a screen taken away") << QPoint(5000, 4000) << false;
    }
    // The first Station moves its main window and is destroyed at the end of the scope. The
    // options file must then hold the left place as Windows/frmMain, and a second start on the
    // same root decides whether to use it.
    void windowsOpenWhereTheyWereLeft()
    {
        QFETCH(QPoint, left);
        QFETCH(bool, restored);
        TempStation root;
        {
            Station station;
            station.start(false, false);
            QVERIFY(QTest::qWaitForWindowExposed(station.mainWindow()));
            station.mainWindow()->move(left);
            QTRY_COMPARE(station.mainWindow()->pos(), left);
        }
        QSettings ini(StationOptions::filePath(), QSettings::IniFormat);
        QCOMPARE(ini.value("Windows/frmMain").toRect().topLeft(), left);
        Station station;
        station.start(false, false);
        QVERIFY(QTest::qWaitForWindowExposed(station.mainWindow()));
        // The position and WindowPlaces::restored must agree: both true for a place on screen,
        // both false for one no screen shows.
        QCOMPARE(station.mainWindow()->pos() == left, restored);
        QCOMPARE(WindowPlaces::restored(station.mainWindow()), restored);
    }

    // The start's windows take their places from the options the start read; a window first
    // shown later takes the place the file holds then, which an administrator may have edited.
    void aWindowShownLaterTakesThePlaceTheFileHoldsThen()
    {
        TempStation root;
        // The three places are distinct, so each assertion shows which value the window actually
        // took.
        const QPoint mainPlace(40, 30), startPlace(80, 60), editedPlace(120, 90);
        OptionsFile::edit([&](QSettings& ini) {
            ini.setValue("Windows/frmMain", QRect(mainPlace, QSize(600, 400)));
            ini.setValue("Windows/Multi", QRect(startPlace, QSize(600, 400)));
        });
        Station station;
        station.start(false, false);
        QVERIFY(QTest::qWaitForWindowExposed(station.mainWindow()));
        QCOMPARE(station.mainWindow()->pos(), mainPlace);
        // This edit is made after start has read the options, and before the multi view first
        // exists.
        OptionsFile::edit([&](QSettings& ini) {
            ini.setValue("Windows/Multi", QRect(editedPlace, QSize(600, 400)));
        });
        // selectCamera(0) opens the multi view. Its place must be editedPlace, not startPlace, so
        // the place is read when the window is first shown.
        station.mainWindow()->selectCamera(0);
        Multi* multi = station.multiWindow();
        QVERIFY(QTest::qWaitForWindowExposed(multi));
        QVERIFY(WindowPlaces::restored(multi));
        QCOMPARE(multi->pos(), editedPlace);
    }

    void statusTickRunsAgainAfterTheMultiView()
    {
        TempStation root;
        Station station;
        station.start(false, false);
        frmMain* main = station.mainWindow();
        auto* tick = control<ControlTimer>(main, "Timer2");
        // Timer2, the status tick, runs in the main view, stops while the multi view is in front,
        // and must run again once Command4 has deleted the multi view.
        QVERIFY(tick->isEnabled());
        main->selectCamera(0);
        QVERIFY(!tick->isEnabled());
        QPointer<Multi> multi = station.multiWindow();
        QTest::mouseClick(control<QPushButton>(multi.data(), "Command4"), Qt::LeftButton);
        QTRY_VERIFY(!multi);
        QVERIFY(main->isVisible());
        QVERIFY(tick->isEnabled());
        // Returning from the multi view leaves Option2_1 checked in the main window.
        QVERIFY(control<QRadioButton>(main, "Option2_1")->isChecked());
    }
};

// QTEST_MAIN, not the GUI-less form, because the tests create and show widgets.
QTEST_MAIN(tst_station)
#include "tst_station.moc"
