// Runs the station offscreen for a while, then saves a picture of every window it shows and
// reports what it polled and archived. The demo uses it on machines without a display.
//
//   vantix3_snapshot --root DIR [--run] [--multi] [--seconds N] [--out DIR]

#include "gui/app/Station.h"
#include "gui/monitor/frmMain.h"
#include "gui/platform/MessageBoxes.h"
#include "core/platform/Paths.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

struct Options
{
    QString root;
    QString out = QStringLiteral(".");
    bool run = false;
    bool multi = false;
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
        else if (a == QLatin1String("--out") && i + 1 < args.size())
            o.out = args[++i];
        else if (a == QLatin1String("--seconds") && i + 1 < args.size())
            o.seconds = args[++i].toInt();
    }
    return o;
}

int archivedFiles(const CameraSettings& camera, int number)
{
    return QDir(Paths::toHost(camera.SaveFilePass))
        .entryList({QStringLiteral("cam%1*.jpg").arg(number)}, QDir::Files)
        .size();
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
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
    station.start(options.run, options.multi);

    QTimer::singleShot(options.seconds * 1000, &app, [&] {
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
        app.quit();
    });
    return app.exec();
}
