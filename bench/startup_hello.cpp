// The Qt Widgets hello world the station's start is judged against (bench_startup): one label
// in a window of its own, built with the same compiler, flags and Qt as the station, ending at
// its first idle moment under VANTIX_EXIT_AT_IDLE=1 exactly as the station does.

#include "core/platform/IdleExit.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    IdleExit::installFromEnvironment();
    QLabel hello(QStringLiteral("Hello, world"));
    hello.show();
    return app.exec();
}
