#include "gui/app/Station.h"

#include "core/app/Leftovers.h"
#include "core/monitor/StationEvents.h"
#include "core/platform/EventLog.h"
#include "core/platform/Logging.h"
#include "core/platform/Paths.h"
#include "core/platform/StationOptions.h"
#include "core/report/MqttReporter.h"
#include "gui/app/AboutBox.h"
#include "gui/control/Form3.h"
#include "gui/monitor/frmMain.h"
#include "gui/multi/Multi.h"
#include "gui/platform/QuitQuestion.h"
#include "gui/platform/WindowPlaces.h"
#include "gui/review/ArchiveReview.h"
#include "gui/settings/Set1.h"

#include <QApplication>

Station::Station() : m_main(std::make_unique<frmMain>(m_state))
{
    connect(m_main.get(), &frmMain::endProgram, this, &Station::endProgram);
    connect(m_main.get(), &frmMain::endRequested, this, &Station::requestEnd);
    connect(m_main.get(), &frmMain::activated, this, &Station::hideMulti);
    connect(m_main.get(), &frmMain::multiScreenRequested, this, &Station::showMulti);
    connect(m_main.get(), &frmMain::settingsRequested, this, &Station::openSettings);
    connect(m_main.get(), &frmMain::reviewRequested, this, &Station::openReview);
    AboutBox::attachTo(m_main.get());
    // The close box asks before monitoring ends; at log-out nobody may be there to answer.
    QuitQuestion::setEnding(false);
    connect(qApp, &QGuiApplication::commitDataRequest, this, [] { QuitQuestion::setEnding(true); });
}

Station::~Station() = default;

void Station::start(bool run, bool multi)
{
    // The station's own INI file, written with defaults on first start.
    const StationOptions options = StationOptions::apply();
    Leftovers::removeAll(m_state);
    m_places = std::make_unique<WindowPlaces>(options.windowPlaces);
    m_reporter = MqttReporter::start(options.mqtt, m_state);
    EventLog::note(lcStation(), QStringLiteral("station started (%1) in %2")
                                    .arg(run     ? QStringLiteral("--run")
                                         : multi ? QStringLiteral("--multi")
                                                 : QStringLiteral("waiting for the run button"),
                                         Paths::root()));
    // The clicks below are the command line's, not the operator's.
    const StationEvents::CommandLineStart fromCommandLine;
    if (multi) {
        // The main window is never shown first, so its activation cannot hide this view.
        m_main->selectCamera(0);
        Multi& view = loadMulti();
        for (int camera = 1; camera <= 4; ++camera)
            view.Command2_Click(camera);
    } else {
        m_main->show();
        if (run)
            m_main->Command15_Click();
    }
    m_main->reportSettings(); // a box shown now still lets the timers run
}

Multi& Station::loadMulti()
{
    if (!m_multi) {
        m_multi = std::make_unique<Multi>(m_state);
        connect(m_multi.get(), &Multi::singleScreenRequested, this, &Station::returnToSingleScreen);
        connect(m_multi.get(), &Multi::endProgram, this, &Station::endProgram);
        connect(m_multi.get(), &Multi::settingsRequested, this, &Station::openSettings);
        connect(m_multi.get(), &Multi::reviewRequested, this, &Station::openReview);
        AboutBox::attachTo(m_multi.get());
    }
    return *m_multi;
}

void Station::hideMulti()
{
    loadMulti().hide();
}

void Station::showMulti()
{
    Multi& multi = loadMulti();
    multi.startClock();
    multi.show();
    m_main->hide();
}

void Station::returnToSingleScreen()
{
    // A camera number outside 1-4 (a hand-edited start-up file) comes back as camera 1.
    const bool valid = MonitorState::isCameraNumber(m_state.Camera_No);
    m_main->selectCamera(valid ? m_state.Camera_No : 1);
    if (!m_multi->unload())
        return; // a cycle is running: the window stays, the request is not remembered
    // The request comes from the window's own button: it is deleted once that click is done.
    // It is let go first, so the main window's activation loads a fresh one.
    m_multi.release()->deleteLater();
    m_main->show();
}

void Station::openSettings()
{
    // The opener has set Edit_Camera_No and disabled itself; the window deletes itself on
    // closing, after saving or cancelling gives both windows back.
    auto* settings = new Set1(m_state);
    connect(settings, &Set1::finished, this, [this] {
        m_main->setEnabled(true);
        if (m_multi)
            m_multi->setEnabled(true);
    });
    connect(settings, &Set1::captionVisibilityChanged, this, [this](int camera, bool visible) {
        if (m_multi)
            m_multi->setShootingInfoVisible(camera, visible);
    });
    settings->show();
    settings->activateWindow();
}

void Station::openReview(int camera)
{
    // One review window, kept between openings; it reads the archive and leaves the windows
    // that monitor alone.
    if (!m_review)
        m_review = std::make_unique<ArchiveReview>(m_state);
    m_review->openCamera(camera);
    m_review->show();
    m_review->raise();
    m_review->activateWindow();
}

void Station::requestEnd()
{
    QuitQuestion::setEnding(true); // a signal or the station itself: nobody is asked
    // The camera control window ends first: a command waiting there is cancelled, and the
    // windows close only after its wait has returned and the lock has been given back.
    Form3* control = m_main->controlWindow();
    if (control && control->isVisible()) {
        if (!m_endAfterControl) {
            m_endAfterControl = true;
            connect(control, &Form3::closed, this, &Station::requestEnd,
                    Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        }
        control->endForStation();
        return;
    }
    if (m_multi && m_multi->isVisible())
        m_multi->close();
    else
        m_main->close();
}

void Station::endProgram()
{
    if (m_ending)
        return; // closing the windows below asks again
    m_ending = true;
    QuitQuestion::setEnding(true); // the windows closed below ask nobody
    EventLog::note(lcStation(), QStringLiteral("station ended; monitoring stops"));
    // The quit is queued: until it runs, no timer may start another poll.
    m_main->stopTimers();
    if (m_multi)
        m_multi->unload();
    QApplication::closeAllWindows();
    emit finished();
}
