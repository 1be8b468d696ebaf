// The cost of reporting to a broker: four LAN cameras in the multi-camera window, each polled
// once a second, with the station reporting to a real Mosquitto broker on loopback (states and
// events, pictures off) and without, in alternating stretches of the same run. Each stretch is
// timed by the whole process's CPU (every thread, the reporter's network thread included; the
// broker is another process and not counted). Printed: each pair of stretches, the medians and
// the median of the paired ratios, which is to stay at most 1.05.
//
//   bench_mqtt_report [pairs] [seconds per stretch]     (default 6 pairs of 10 s)

#include "BenchPictures.h"
#include "MqttBroker.h"
#include "ProcessCpu.h"
#include "core/platform/Paths.h"
#include "core/platform/TextCodec.h"
#include "core/report/MqttClient.h"
#include "core/report/MqttReporter.h"
#include "core/settings/SettingsFiles.h"
#include "gui/multi/Multi.h"
#include "gui/platform/MessageBoxes.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

using namespace BenchPictures;

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MessageBoxes::setHandler([](MessageBoxes::Kind, const QString&, const QString&) {});
    const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 6;
    const int seconds = argc > 2 ? std::max(2, atoi(argv[2])) : 10;

    QTemporaryDir root;
    Paths::setRoot(root.path());
    MonitorState state;
    Load_Settings(state);
    for (int camera = 1; camera <= 4; ++camera) {
        CameraSettings& settings = state.camera(camera);
        settings.Cycle_Time = 1000;
        settings.Point_en = 1;
        Save_Camera_Settings(state, camera);
        writeFile(Paths::toHost(settings.CAM_Addr), cameraPicture(40 * camera));
        writeFile(Paths::toHost(settings.CAM_Point),
                  *TextCodec::toCp932(QStringLiteral("\"撮影場所\",\"cam%1, gate\"\r\n"
                                                     "\"撮影日時\",\"2026/12/12 10:00:00\"\r\n")
                                          .arg(camera)));
    }
    MqttBroker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    MqttOptions options;
    options.enabled = true;
    options.host = QStringLiteral("127.0.0.1");
    options.port = broker.port();
    options.stationId = QStringLiteral("bench");

    Multi multi(state);
    multi.show();
    multi.startClock();
    for (int camera = 1; camera <= 4; ++camera)
        multi.Command2_Click(camera);
    waitMs(5000);

    std::vector<double> off, on, ratios;
    std::printf("%6s %12s %12s %8s\n", "pair", "off_ms_cpu", "on_ms_cpu", "ratio");
    for (int pair = 1; pair <= pairs; ++pair) {
        // Which comes first alternates, so a machine growing busier favours neither.
        double cpu[2] = {0, 0};
        for (int turn = 0; turn < 2; ++turn) {
            const bool reporting = (turn == 0) == (pair % 2 == 0);
            std::unique_ptr<MqttReporter> reporter;
            if (reporting) {
                reporter = std::make_unique<MqttReporter>(options, state);
                while (!reporter->client().connected())
                    waitMs(50);
            }
            waitMs(1000); // the connection's first messages are not a poll's
            cpu[reporting] = ProcessCpu::cpuOf([&] { waitMs(seconds * 1000); });
        }
        off.push_back(cpu[0]);
        on.push_back(cpu[1]);
        ratios.push_back(cpu[1] / cpu[0]);
        std::printf("%6d %12.1f %12.1f %8.3f\n", pair, cpu[0] * 1e3, cpu[1] * 1e3, ratios.back());
        std::fflush(stdout);
    }
    const double ratio = ProcessCpu::median(ratios);
    std::printf("\nfour LAN cameras at 1 s, %d s stretches: off %.2f%% of one core, reporting "
                "%.2f%% (medians)\nreporting / off (median of pairs): %.3fx (goal: at most 1.05x)\n",
                seconds, 100.0 * ProcessCpu::median(off) / seconds,
                100.0 * ProcessCpu::median(on) / seconds, ratio);
    return 0;
}
