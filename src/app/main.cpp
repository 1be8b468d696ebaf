#include "core/app/CommandLine.h"
#include "core/platform/IdleExit.h"
#include "core/platform/Paths.h"
#include "core/platform/TerminationSignals.h"
#include "gui/app/Station.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("vantix3"));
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
    Paths::setRoot(line.root);

    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false); // the station decides when the program ends
    IdleExit::installFromEnvironment();   // start-up measurement only (bench_startup)
    // A session that ends or a service manager that stops the station is answered like the
    // operator's close box, so no poll is cut off and nothing is left half-written. Watched
    // from before the station touches a file.
    TerminationSignals termination;
    Station station;
    QObject::connect(&station, &Station::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&termination, &TerminationSignals::received, &station, &Station::requestEnd);
    station.start(line.run, line.multi);
    return app.exec();
}
