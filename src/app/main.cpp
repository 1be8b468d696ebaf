#include "core/app/CommandLine.h"
#include "core/platform/IdleExit.h"
#include "core/platform/InstanceLock.h"
#include "core/platform/Logging.h"
#include "core/platform/Paths.h"
#include "core/platform/TerminationSignals.h"
#include "gui/app/Station.h"
#include "gui/platform/ControlLook.h"
#include "gui/platform/MessageBoxes.h"
#include "gui/platform/StationIcon.h"
#include "gui/platform/StationLook.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <malloc.h>

namespace {

// The exit status of a station that did not start because another one runs on its root.
constexpr int kAnotherStationRuns = 3;

void refuseSecondStation(const InstanceLock& lock)
{
    qCCritical(lcStation).noquote() << lock.refusal() << "- this station does not start";
    const QString text =
        lock.holder() > 0
            ? QStringLiteral("このステーションフォルダでは、別の VANTIX（プロセス番号 %1）が"
                             "すでに動いています。\n%2\n\n"
                             "同じフォルダを二つのステーションが使うと、設定や画像を互いに"
                             "壊してしまうため、このステーションは起動しません。")
                  .arg(lock.holder())
                  .arg(Paths::stationFolder())
            : QStringLiteral("ステーションフォルダを使えないため、起動できません。\n%1")
                  .arg(lock.refusal());
    MessageBoxes::warning(nullptr, ControlLook::kStationTitle, text);
}

} // namespace

int main(int argc, char* argv[])
{
    // One malloc arena for every thread: the station's threads (file copies, transfers, Qt's
    // blending) allocate little, and an arena of its own for each kept a few hundred KB more
    // resident for the program's life.
    mallopt(M_ARENA_MAX, 1);
    QCoreApplication::setApplicationName(QStringLiteral("vantix3"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTIX_VERSION));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = CommandLine::parse(arguments);
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "vantix3: %s\n\n%s", qPrintable(line.error),
                     qPrintable(line.helpText));
        return 2;
    }
    if (line.help) {
        std::fputs(qPrintable(line.helpText), stdout);
        return 0;
    }
    if (line.version) {
        std::puts(qPrintable(CommandLine::versionText()));
        return 0;
    }
    Paths::setRoot(line.root);

    QApplication app(argc, argv);         // reads Qt's own options (-style, -platform, ...)
    app.setQuitOnLastWindowClosed(false); // the station decides when the program ends
    IdleExit::installFromEnvironment();   // start-up measurement only (bench_startup)
    // The desktop matches the windows to the menu entry by this name (Wayland's app id; on X11
    // the window class is the application name, the entry's StartupWMClass).
    QGuiApplication::setDesktopFileName(QStringLiteral("jp.zel.vantix3"));
    QApplication::setWindowIcon(StationIcon::icon());
    StationLook::apply(); // before the first window
    // A session that ends or a service manager that stops the station is answered like the
    // operator's close box, so no poll is cut off and nothing is left half-written. Watched
    // from before the station touches a file.
    TerminationSignals termination;
    const InstanceLock lock(Paths::stationFolder());
    if (!lock.held()) {
        // A signal while the refusal is shown ends it with the same status.
        QObject::connect(&termination, &TerminationSignals::received, &app,
                         [] { QCoreApplication::exit(kAnotherStationRuns); });
        refuseSecondStation(lock);
        return kAnotherStationRuns;
    }
    Station station;
    QObject::connect(&station, &Station::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&termination, &TerminationSignals::received, &station, &Station::requestEnd);
    station.start(line.run, line.multi);
    return app.exec();
}
