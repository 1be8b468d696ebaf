#include "app/CommandLine.h"
#include "platform/Paths.h"
#include "settings/LoadReportMessages.h"
#include "settings/SettingsFiles.h"

#include <QApplication>
#include <QLabel>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("vantix3"));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = CommandLine::parse(arguments);
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "vantix3: %s\n\n%s", qPrintable(line.error), qPrintable(line.helpText));
        return 2;
    }
    if (line.help) {
        std::fputs(qPrintable(line.helpText), stdout);
        return 0;
    }
    Paths::setRoot(line.root);

    QApplication app(argc, argv);
    MonitorState state;
    const LoadReport report = Load_Settings(state);
    QLabel window(QStringLiteral("Station folder: %1").arg(Paths::stationFolder()));
    window.setWindowTitle(QStringLiteral("VANTIX ver3.11"));
    window.show();
    showLoadReport(&window, report);
    return app.exec();
}
