// One LAN poll of the main window (copy to the display file, archive copy, decode, show)
// beside the bare work: the same two copies and one decode.

#include "gui/monitor/frmMain.h"
#include "core/platform/ControlTimer.h"
#include "gui/platform/MessageBoxes.h"
#include "core/platform/Paths.h"
#include "core/settings/SettingsFiles.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// A 640x480 camera picture with some detail, so decoding costs what a real one does.
QByteArray cameraPicture()
{
    QImage image(640, 480, QImage::Format_RGB32);
    QPainter painter(&image);
    for (int y = 0; y < 480; y += 16)
        for (int x = 0; x < 640; x += 16)
            painter.fillRect(x, y, 16, 16, QColor::fromHsv((x + y) % 360, 200, 80 + (x * y) % 170));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

void BM_StationLanPoll(benchmark::State& state)
{
    QTemporaryDir root;
    Paths::setRoot(root.path());
    MonitorState settings;
    Load_Settings(settings);
    settings.camera(1).Point_en = 0;
    Save_Camera_Settings(settings, 1);
    writeFile(Paths::toHost(settings.camera(1).CAM_Addr), cameraPicture());

    MonitorState live;
    frmMain window(live);
    window.Command15_Click();
    auto* poll = window.findChild<ControlTimer*>(QStringLiteral("Timer1"));
    for (auto _ : state)
        emit poll->timeout();
    if (live.camera(1).Retry_Count != 0)
        state.SkipWithError("the poll failed");
}

void BM_BareCopyCopyDecode(benchmark::State& state)
{
    QTemporaryDir root;
    const QString site = root.path() + QStringLiteral("/site.jpg");
    const QString display = root.path() + QStringLiteral("/display.jpg");
    const QString archive = root.path() + QStringLiteral("/archive.jpg");
    writeFile(site, cameraPicture());
    for (auto _ : state) {
        QFile::remove(display);
        QFile::copy(site, display);
        QFile::remove(archive);
        QFile::copy(display, archive);
        QImage image(display);
        benchmark::DoNotOptimize(image.bits());
    }
}

} // namespace

BENCHMARK(BM_StationLanPoll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCopyCopyDecode)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MessageBoxes::setHandler([](MessageBoxes::Kind, const QString&, const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
