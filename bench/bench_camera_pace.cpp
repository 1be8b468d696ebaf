// Each camera's own pace in the multi-camera window: cameras 1 and 2 on LAN shares, cameras 3
// and 4 on the site simulator's FTP server, every camera polled once a second, for a period
// given in seconds (default 60) in each of two phases:
//   healthy  every site answers;
//   stalled  the FTP server logs in but answers no command, so the Internet cameras wait on
//            their watchdogs and fail; the LAN cameras must not notice.
// Printed per camera and phase: the share of the phase's whole seconds in which a poll of that
// camera archived a picture. The goal is at least 95 % for every camera when healthy and for
// the LAN cameras while the FTP server stalls; the exit status is 0 when it is met.
//
//   bench_camera_pace [seconds]

#include "BenchSite.h"
#include "core/monitor/StationEventSource.h"
#include "core/platform/Paths.h"
#include "core/settings/SettingsFiles.h"
#include "gui/multi/Multi.h"
#include "gui/platform/MessageBoxes.h"
#include "gui/platform/StationLook.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTimer>
#include <array>
#include <cstdio>

namespace {

constexpr int kWarmUpSeconds = 5;
constexpr double kGoal = 0.95;

void waitSeconds(int seconds)
{
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

// The seconds (since the epoch) in which each camera archived a picture.
class ArchivedSeconds
{
public:
    ArchivedSeconds()
    {
        QObject::connect(
            &StationEventSource::instance(), &StationEventSource::event, &m_context,
            [this](const StationEvent& event) {
                if (event.kind == StationEvent::Kind::PollSucceeded &&
                    !event.archivedPicture.isEmpty() && event.camera >= 1 && event.camera <= 4)
                    m_seconds[size_t(event.camera)].insert(event.time.toSecsSinceEpoch());
            });
    }

    // The share of the whole seconds in [from, to) in which the camera archived a picture.
    double share(int camera, qint64 from, qint64 to) const
    {
        int covered = 0;
        for (qint64 second = from; second < to; ++second)
            covered += m_seconds[size_t(camera)].contains(second);
        return to > from ? double(covered) / double(to - from) : 0.0;
    }

private:
    QObject m_context;
    std::array<QSet<qint64>, 5> m_seconds;
};

// Runs the phase and prints its line; true when every camera that must keep its pace did.
bool phase(const char* name, int seconds, const ArchivedSeconds& archived, int firstToMeetGoal,
           int lastToMeetGoal)
{
    const qint64 from = QDateTime::currentSecsSinceEpoch() + 1;
    waitSeconds(seconds + 1);
    const qint64 to = QDateTime::currentSecsSinceEpoch();
    bool met = true;
    std::printf("%-8s", name);
    for (int camera = 1; camera <= 4; ++camera) {
        const double share = archived.share(camera, from, to);
        const bool needed = camera >= firstToMeetGoal && camera <= lastToMeetGoal;
        met = met && (!needed || share >= kGoal);
        std::printf(" %9.1f%%%s", 100.0 * share, needed ? " " : "*");
    }
    std::printf("\n");
    std::fflush(stdout);
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    StationLook::apply();
    MessageBoxes::setHandler([](MessageBoxes::Kind, const QString&, const QString&) {});
    const int seconds = argc > 1 ? std::max(10, atoi(argv[1])) : 60;

    QTemporaryDir root;
    Paths::setRoot(root.path());
    MonitorState state;
    Load_Settings(state);
    QJsonArray cameras;
    for (int camera = 1; camera <= 4; ++camera) {
        const CameraSettings& settings = state.camera(camera);
        if (camera <= 2) {
            const QString share = QFileInfo(Paths::toHost(settings.CAM_Addr)).absolutePath();
            QDir().mkpath(share);
            cameras.append(QJsonObject{{"no", camera},
                                       {"kind", "lan"},
                                       {"dir", share},
                                       {"image", settings.CAM_Addr.section('\\', -1)},
                                       {"point", settings.CAM_Point.section('\\', -1)},
                                       {"live", false}});
        } else {
            cameras.append(QJsonObject{{"no", camera},
                                       {"kind", "inet"},
                                       {"folder", QStringLiteral("cam%1").arg(camera)},
                                       {"user", BenchSite::kUser},
                                       {"password", BenchSite::kPassword},
                                       {"live", false}});
        }
    }
    BenchSite::Site site;
    if (!site.startCameras(cameras, 0.5)) {
        std::fprintf(stderr, "the site simulator did not start\n");
        return 2;
    }
    for (int camera = 1; camera <= 4; ++camera) {
        CameraSettings& settings = state.camera(camera);
        settings.Cycle_Time = 1000;
        settings.Point_en = 1;
        settings.Retry_limit = -1; // never reached: the stalled cameras go on failing
        if (camera >= 3) {
            site.reach(settings);
            settings.IjyouTutirmtDirFTP = QStringLiteral("cam%1").arg(camera);
            settings.WEBCAM_Addr = QStringLiteral("live%1.jpg").arg(camera);
            settings.WEBCAM_Point = QStringLiteral("point.txt");
        }
        Save_Camera_Settings(state, camera);
    }

    ArchivedSeconds archived;
    Multi multi(state);
    multi.show();
    for (int camera = 1; camera <= 4; ++camera)
        multi.Command2_Click(camera);
    waitSeconds(kWarmUpSeconds);

    std::printf("share of the seconds in which each camera archived a picture (goal %.0f %%; "
                "* not required)\n%-8s %10s %10s %10s %10s\n",
                100 * kGoal, "phase", "LAN 1", "LAN 2", "FTP 3", "FTP 4");
    bool met = phase("healthy", seconds, archived, 1, 4);
    site.command(QStringLiteral("ftp stall"));
    met = phase("stalled", seconds, archived, 1, 2) && met;
    return met ? 0 : 1;
}
