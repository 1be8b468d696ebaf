// Runs the station offscreen for a while, then saves a picture of every window it shows and
// reports what it polled and archived. The demo uses it on machines without a display.
//
// It ends the station as a service manager does, and like the operator's close box the station
// lets a cycle under way finish first; a cycle waiting on a silent server can take a minute,
// so the tool gives it kEndGraceSeconds and then leaves anyway, its report already written.
//
//   vantix3_snapshot --root DIR [--run] [--multi] [--control N] [--review N [--clip FILE]]
//                    [--seconds N] [--out DIR]
//
// --control N selects camera N, opens the camera control window from the main window and
// drives it through a few commands (pan, tilt, zoom, status request); the pictures are taken
// once they are done, with the control window open and the moved camera in the main window.
// --review N selects camera N and opens the archive review window from the main window; with
// --clip it also exports the day of the newest picture to FILE and waits for the clip.

#include "core/control/CommandExchange.h"
#include "core/platform/Paths.h"
#include "gui/app/Station.h"
#include "gui/control/Form3.h"
#include "gui/monitor/frmMain.h"
#include "gui/platform/MessageBoxes.h"
#include "gui/platform/StationLook.h"
#include "gui/review/ArchiveReview.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kEndGraceSeconds = 5;

struct Options
{
    QString root;
    QString out = QStringLiteral(".");
    bool run = false;
    bool multi = false;
    int control = 0;
    int review = 0;
    QString clip;
    int seconds = 20;
};

Options parse(const QStringList& args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--run"))
            o.run = true;
        else if (a == QLatin1String("--multi"))
            o.multi = true;
        else if (a == QLatin1String("--root") && i + 1 < args.size())
            o.root = args[++i];
        else if (a == QLatin1String("--control") && i + 1 < args.size())
            o.control = args[++i].toInt();
        else if (a == QLatin1String("--review") && i + 1 < args.size())
            o.review = args[++i].toInt();
        else if (a == QLatin1String("--clip") && i + 1 < args.size())
            o.clip = args[++i];
        else if (a == QLatin1String("--out") && i + 1 < args.size())
            o.out = args[++i];
        else if (a == QLatin1String("--seconds") && i + 1 < args.size())
            o.seconds = args[++i].toInt();
    }
    return o;
}

// Ends the process if the station has not ended kEndGraceSeconds after it was asked to. A
// thread of its own, so that nothing the window's thread waits on can hold it.
class EndDeadline
{
public:
    ~EndDeadline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    void start()
    {
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (m_changed.wait_for(lock, std::chrono::seconds(kEndGraceSeconds),
                                   [this] { return m_ended; }))
                return;
            std::fprintf(stderr,
                         "the station had not ended %d s after it was asked to (a cycle still "
                         "waits on a server); leaving\n",
                         kEndGraceSeconds);
            std::fflush(nullptr);
            ::_exit(0);
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false; // under m_mutex
    std::thread m_thread;
};

int archivedFiles(const CameraSettings& camera, int number)
{
    return QDir(Paths::toHost(camera.SaveFilePass))
        .entryList({QStringLiteral("cam%1*.jpg").arg(number)}, QDir::Files)
        .size();
}

// The operator's moves in the control window, each sent and answered before the next; done
// runs after the last.
void driveControlWindow(Form3& form, const std::function<void()>& done)
{
    struct Move
    {
        const char* what;
        std::function<void()> make;
    };
    const auto bar = [&form](const char* name) {
        return form.findChild<QScrollBar*>(QString::fromLatin1(name));
    };
    auto moves = std::make_shared<std::vector<Move>>(
        std::vector<Move>{{"pan to +6", [bar] { bar("HScroll2")->setValue(6); }},
                          {"tilt up to +3", [bar] { bar("VScroll1")->setValue(-3); }},
                          {"zoom to 5", [bar] { bar("HScroll1")->setValue(5); }},
                          {"status request", [&form] {
                               form.findChild<QPushButton*>(QStringLiteral("CmdCamInfo"))->click();
                           }}});
    auto next = std::make_shared<std::size_t>(0);
    auto* guard = new QObject(&form);
    QObject::connect(
        &form.exchange(), &CommandExchange::cycleEnded, guard, [&form, moves, next, guard, done] {
            std::printf("control window: %s -> %s\n", (*moves)[*next].what,
                        qPrintable(form.findChild<QLabel*>(QStringLiteral("LblStatus"))->text()));
            if (++*next == moves->size()) {
                guard->deleteLater();
                done();
                return;
            }
            QTimer::singleShot(0, guard, [moves, next] { (*moves)[*next].make(); });
        });
    (*moves)[0].make();
}

// Opens the control window for the camera in view and drives it once it has its first status.
void startControlDemo(frmMain& main, const std::function<void()>& done)
{
    main.findChild<QPushButton*>(QStringLiteral("Command2"))->click();
    auto* wait = new QTimer(&main);
    QObject::connect(wait, &QTimer::timeout, &main, [&main, wait, done] {
        Form3* form = main.controlWindow();
        if (!form || !form->isVisible() || form->exchange().cycleRunning())
            return;
        wait->stop();
        wait->deleteLater();
        driveControlWindow(*form, done);
    });
    wait->start(200);
}

// Opens the review window for the camera in view; exports the newest day when a clip is asked
// for and calls done once it is written (at once without a clip).
void startReviewDemo(Station& station, const QString& clip, const std::function<void()>& done)
{
    station.mainWindow()->findChild<QPushButton*>(QStringLiteral("CommandReview"))->click();
    ArchiveReview* review = station.reviewWindow();
    review->resize(1100, 760);
    // The hour of the newest pictures, where a short demo run has put them.
    auto* span = review->findChild<QComboBox*>(QStringLiteral("spanBox"));
    span->setCurrentIndex(span->findData(1));
    std::printf("review window: camera %d, %zu pictures, showing %s\n",
                int(station.state().Camera_No), review->archive().size(),
                qPrintable(QFileInfo(review->currentPath()).fileName()));
    if (clip.isEmpty() || review->archive().empty()) {
        done();
        return;
    }
    QObject::connect(review, &ArchiveReview::exportFinished, review,
                     [done, clip](const TimeLapseResult& result) {
                         std::printf("clip %s: %s\n", qPrintable(clip), qPrintable(result.message));
                         done();
                     });
    if (!review->startExport(ArchiveReview::Range::Day, clip))
        done();
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false); // the station decides when the program ends
    StationLook::apply();                 // the windows pictured as an operator sees them
    const Options options = parse(app.arguments());
    if (options.root.isEmpty()) {
        std::fprintf(
            stderr,
            "usage: vantix3_snapshot --root DIR [--run] [--multi] [--seconds N] [--out DIR]\n");
        return 2;
    }
    Paths::setRoot(options.root);
    MessageBoxes::setHandler([](MessageBoxes::Kind, const QString&, const QString& text) {
        std::printf("[message] %s\n", qPrintable(text));
    });

    Station station;
    int before[5] = {};
    for (int n = 1; n <= 4; ++n)
        before[n] = archivedFiles(station.state().camera(n), n);
    int good[5] = {};
    int failed[5] = {};
    QObject::connect(station.mainWindow(), &frmMain::pollCompleted,
                     [&](int camera, bool ok) { ++(ok ? good : failed)[camera]; });
    QObject::connect(&station, &Station::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    const bool control = options.control >= 1 && options.control <= 4;
    const bool review = options.review >= 1 && options.review <= 4;
    if (control)
        station.mainWindow()->selectCamera(options.control);
    if (review)
        station.mainWindow()->selectCamera(options.review);
    station.start(options.run, options.multi);

    EndDeadline deadline;

    bool finished = false;
    const std::function<void()> finish = [&] {
        if (finished)
            return;
        finished = true;
        QDir().mkpath(options.out);
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            const QString file =
                QDir(options.out).filePath(window->objectName() + QStringLiteral(".png"));
            window->grab().save(file);
            std::printf("saved %s\n", qPrintable(file));
        }
        for (int n = 1; n <= 4; ++n) {
            const CameraSettings& camera = station.state().camera(n);
            std::printf("camera %d (%s): %d pictures archived in %s, %d failed polls in a row", n,
                        camera.IT_select ? "Internet" : "LAN", archivedFiles(camera, n) - before[n],
                        qPrintable(Paths::toHost(camera.SaveFilePass)), camera.Retry_Count);
            if (!options.multi)
                std::printf("; main-window polls: %d good, %d failed", good[n], failed[n]);
            std::printf("\n");
        }
        std::fflush(stdout);
        deadline.start();
        station.requestEnd();
    };
    QTimer::singleShot(options.seconds * 1000, &app, finish);
    if (control)
        QTimer::singleShot(1000, &app, [&] { startControlDemo(*station.mainWindow(), finish); });
    if (review)
        QTimer::singleShot(500, &app, [&] { startReviewDemo(station, options.clip, finish); });
    return app.exec();
}
