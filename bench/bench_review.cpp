// The archive review window beside the bare work it cannot avoid, all measured as CPU of the
// whole process (its threads and reaped children) in the same run:
// - opening a camera's archive of 100,000 pictures (index by names, day timeline, the newest
//   picture and its thumbnails, painted) beside one bare readdir of the folder; and the peak
//   resident memory with 1,000,000 names indexed;
// - the next picture while scrubbing (the → key, painted) and while playing at 30 pictures a
//   second, beside the bare decode of the same pictures at the same size in the same iteration
//   (the median of the paired ratios); playback counts the pictures it passed over (none is the
//   goal);
// - a time-lapse export of 3,600 pictures (640x480) to H.264 beside ffmpeg's command line
//   making the same clip (libx264, preset veryfast, crf 23, yuv420p, 30 pictures a second),
//   both clips' frames and duration read back.
// The folders hold hard links to a few hundred distinct pictures, so a million names cost
// directory entries only.

#include "BenchPictures.h"
#include "ProcessCpu.h"
#include "core/review/TimeLapseExport.h"
#include "gui/monitor/PictureDecode.h"
#include "gui/platform/StationLook.h"
#include "gui/review/ArchiveReview.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <dirent.h>
#include <unistd.h>

namespace {

constexpr int kDistinct = 360;
constexpr int kSpacing = 2; // seconds between pictures: 60x plays 30 pictures a second

// A camera's archive folder with `count` names of camera 1, one every kSpacing seconds from
// 2026-12-01, each a hard link to one of kDistinct distinct 640x480 pictures.
class LinkedArchive
{
public:
    explicit LinkedArchive(int count, int spacing = kSpacing)
    {
        const QString pictures = m_root.filePath(QStringLiteral("pictures"));
        QDir().mkpath(pictures);
        QDir().mkpath(folder());
        std::vector<QByteArray> sources;
        for (int i = 0; i < kDistinct; ++i) {
            sources.push_back(QFile::encodeName(pictures + QStringLiteral("/%1.jpg").arg(i)));
            BenchPictures::writeFile(QFile::decodeName(sources.back()),
                                     BenchPictures::cameraPicture(i));
        }
        const PictureStamp start =
            PictureStamps::fromDateTime(QDateTime(QDate(2026, 12, 1), QTime(0, 0)));
        for (int i = 0; i < count; ++i) {
            const QByteArray name = QFile::encodeName(
                folder() + QLatin1Char('/') + PictureStamps::name(1, start + qint64(i) * spacing));
            if (::link(sources[size_t(i % kDistinct)].constData(), name.constData()) != 0)
                qFatal("cannot link %s", name.constData());
        }
        m_last = start + qint64(count - 1) * spacing;
    }
    QString folder() const { return m_root.filePath(QStringLiteral("archive")); }
    PictureStamp last() const { return m_last; }

private:
    QTemporaryDir m_root;
    PictureStamp m_last = 0;
};

const LinkedArchive& archive100k()
{
    static const LinkedArchive archive(100'000);
    return archive;
}

MonitorState stateFor(const LinkedArchive& archive, int cycleMs = kSpacing * 1000)
{
    MonitorState state;
    state.camera(1).SaveFilePass = archive.folder();
    state.camera(1).SaveIjyouFilePath = archive.folder() + QStringLiteral("-alarm");
    state.camera(1).Cycle_Time = qint16(cycleMs);
    return state;
}

struct Window
{
    explicit Window(const MonitorState& state) : review(state)
    {
        review.resize(1100, 800);
        review.show();
        QApplication::processEvents();
    }
    // What the window's changes asked to be painted, as the event loop paints it.
    void paint() { QApplication::processEvents(); }
    ArchiveReview review;
};

void BM_OpenArchive(benchmark::State& state)
{
    const MonitorState settings = stateFor(archive100k());
    Window window(settings);
    ProcessCpu::Laps laps(state);
    for (auto _ : state) {
        window.review.openCamera(1);
        window.paint();
        laps.lap();
    }
    state.counters["pictures"] = double(window.review.archive().size());
}

void BM_BareReaddir(benchmark::State& state)
{
    const QByteArray path = QFile::encodeName(archive100k().folder());
    ProcessCpu::Laps laps(state);
    for (auto _ : state) {
        DIR* dir = opendir(path.constData());
        long entries = 0;
        while (readdir(dir))
            ++entries;
        closedir(dir);
        benchmark::DoNotOptimize(entries);
        laps.lap();
    }
}

// A million names indexed: the process's peak resident memory with the window open on them.
void BM_MillionNames(benchmark::State& state)
{
    const LinkedArchive million(1'000'000, 1);
    const MonitorState settings = stateFor(million, 1000);
    for (auto _ : state) {
        Window window(settings);
        window.review.openCamera(1);
        window.paint();
        state.counters["names"] = double(window.review.archive().size());
    }
    state.counters["peak_MB"] = ProcessCpu::peakMegabytes();
}

// The shown picture's size: the camera's 640x480 fitted into the picture pane of the window.
QSize paneSize(const ArchiveReview& review)
{
    return QSize(640, 480).scaled(review.findChild<QWidget*>(QStringLiteral("picture"))->size(),
                                  Qt::KeepAspectRatio);
}

// Each step is judged against the bare decode of the same picture at the same size in the same
// iteration (the order of the two alternating), and the median of these ratios is reported.
void BM_ScrubNext(benchmark::State& state)
{
    const MonitorState settings = stateFor(archive100k());
    Window window(settings);
    window.review.openCamera(1);
    window.review.goToTime(0);
    const QSize size = paneSize(window.review);
    const auto bare = [&] {
        QFile file(window.review.archive().path(
            window.review.archive().lowerBound(*window.review.currentStamp() + kSpacing)));
        file.open(QIODevice::ReadOnly);
        const QImage image = PictureDecode::forDisplay(&file, size);
        benchmark::DoNotOptimize(image.constBits());
    };
    std::vector<double> baselineLaps, ratios;
    bool bareFirst = false;
    ProcessCpu::Laps laps(state);
    for (auto _ : state) {
        bareFirst = !bareFirst;
        const double first = bareFirst ? ProcessCpu::cpuOf(bare) : 0;
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(&window.review, &right);
        window.paint();
        const double spent = bareFirst ? first : ProcessCpu::cpuOf([&] {
            // the picture just shown, decoded bare
            QFile file(window.review.currentPath());
            file.open(QIODevice::ReadOnly);
            const QImage image = PictureDecode::forDisplay(&file, size);
            benchmark::DoNotOptimize(image.constBits());
        });
        baselineLaps.push_back(spent);
        ratios.push_back(laps.lap(spent) / spent);
    }
    state.counters[ProcessCpu::kBaselineCounter] = ProcessCpu::median(baselineLaps) * 1e6;
    state.counters[ProcessCpu::kPairedRatioCounter] = ProcessCpu::median(ratios);
    state.counters["pane_w"] = size.width();
}

void BM_BareDecode(benchmark::State& state)
{
    const MonitorState settings = stateFor(archive100k());
    Window window(settings);
    window.review.openCamera(1);
    const QSize size = paneSize(window.review);
    const ArchiveIndex& index = window.review.archive();
    size_t next = 0;
    ProcessCpu::Laps laps(state);
    for (auto _ : state) {
        QFile file(index.path(next++ % index.size()));
        file.open(QIODevice::ReadOnly);
        const QImage image = PictureDecode::forDisplay(&file, size);
        benchmark::DoNotOptimize(image.constBits());
        laps.lap();
    }
}

// The event loop run for `ms` milliseconds.
void runFor(int ms)
{
    QEventLoop run;
    QTimer::singleShot(ms, &run, &QEventLoop::quit);
    run.exec();
}

// Playback at 60x over pictures two seconds apart: 30 pictures a second through the event loop,
// in stretches of two seconds, each beside a stretch of the bare decode of the same pictures
// at the same size at the same pace (30 a second from a timer in the event loop, caches as cold
// as a picture shown every 33 ms finds them), the order of the two alternating. The figures are
// the CPU of one picture, and the median of the pairs' ratios; the pictures playback passed
// over are counted (none is the goal).
void BM_Playback30(benchmark::State& state)
{
    constexpr int kStretchMs = 2000;
    const MonitorState settings = stateFor(archive100k());
    Window window(settings);
    ArchiveReview& review = window.review;
    review.openCamera(1);
    auto* speed = review.findChild<QComboBox*>(QStringLiteral("speedBox"));
    speed->setCurrentIndex(speed->findData(60));
    review.goToTime(0);
    window.paint();
    const QSize size = paneSize(review);
    const ArchiveIndex& index = review.archive();
    int shown = 0, skipped = 0;
    PictureStamp previous = 0;
    bool playing = false;
    QObject::connect(&review, &ArchiveReview::pictureShown, [&](PictureStamp stamp) {
        if (!playing)
            return;
        ++shown;
        skipped += int((stamp - previous) / kSpacing) - 1;
        previous = stamp;
    });
    const auto play = [&] {
        shown = 0;
        previous = *review.currentStamp();
        playing = true;
        const double before = ProcessCpu::seconds();
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        QApplication::sendEvent(&review, &space);
        runFor(kStretchMs);
        QApplication::sendEvent(&review, &space); // pause
        window.paint(); // the thumbnails catching up with the paused picture count too
        const double spent = ProcessCpu::seconds() - before;
        playing = false;
        return spent / std::max(1, shown);
    };
    const auto decodeBare = [&](size_t from) {
        int decoded = 0;
        const double before = ProcessCpu::seconds();
        QTimer pace;
        pace.setTimerType(Qt::PreciseTimer);
        QObject::connect(&pace, &QTimer::timeout, [&] {
            QFile file(index.path(from + size_t(++decoded)));
            file.open(QIODevice::ReadOnly);
            const QImage image = PictureDecode::forDisplay(&file, size);
            benchmark::DoNotOptimize(image.constBits());
        });
        pace.start(1000 / 30);
        runFor(kStretchMs);
        return (ProcessCpu::seconds() - before) / std::max(1, decoded);
    };
    std::vector<double> station, baseline, ratios;
    bool playFirst = false;
    for (auto _ : state) {
        playFirst = !playFirst;
        const size_t from = index.lowerBound(*review.currentStamp()); // both go on from here
        double ours = 0, theirs = 0;
        if (playFirst) {
            ours = play();
            theirs = decodeBare(from);
        } else {
            theirs = decodeBare(from);
            review.goToTime(index.at(from)); // back where the bare decode began, painted
            window.paint();
            ours = play();
        }
        station.push_back(ours);
        baseline.push_back(theirs);
        ratios.push_back(ours / theirs);
        state.SetIterationTime(ours);
        state.counters["per_second"] = shown * 1000.0 / kStretchMs;
    }
    state.counters[ProcessCpu::kMedianCounter] = ProcessCpu::median(station) * 1e6;
    state.counters[ProcessCpu::kBaselineCounter] = ProcessCpu::median(baseline) * 1e6;
    state.counters[ProcessCpu::kPairedRatioCounter] = ProcessCpu::median(ratios);
    state.counters["skipped"] = skipped;
}

// 3,600 pictures of camera 1, one a second.
const LinkedArchive& archiveHour()
{
    static const LinkedArchive archive(3600, 1);
    return archive;
}

QString clipPath(const char* name)
{
    static QTemporaryDir out;
    return out.filePath(QLatin1String(name));
}

bool clipIsRight(benchmark::State& state, const QString& path)
{
    const TimeLapse::ClipFacts clip = TimeLapse::probe(path);
    state.counters["frames"] = clip.frames;
    state.counters["seconds"] = clip.seconds;
    return clip.frames == 3600 && qAbs(clip.seconds - 120.0) < 0.05 && clip.width == 640 &&
           clip.height == 480 && clip.pixelFormat == QStringLiteral("yuv420p");
}

void BM_ExportStation(benchmark::State& state)
{
    const LinkedArchive& hour = archiveHour();
    ArchiveIndex index(hour.folder(), 1);
    index.scan();
    TimeLapseRequest request;
    request.folderHost = hour.folder();
    request.pictures = index.stamps();
    request.targetHost = clipPath("station.mp4");
    const std::atomic<bool> cancelled{false};
    ProcessCpu::Laps laps(state);
    for (auto _ : state) {
        const TimeLapseResult result = TimeLapse::encode(request, cancelled, [](int) {});
        laps.lap();
        if (result.status != TimeLapseResult::Status::Written) {
            state.SkipWithError(result.message.toStdString().c_str());
            return;
        }
    }
    if (!clipIsRight(state, request.targetHost))
        state.SkipWithError("the station's clip is not 3600 frames of 120 s");
}

void BM_ExportFfmpegCommandLine(benchmark::State& state)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        state.SkipWithError("no ffmpeg command (Debian package ffmpeg)");
        return;
    }
    const QString target = clipPath("ffmpeg.mp4");
    const QStringList arguments{
        "-nostdin", "-loglevel",     "error",   "-y",       "-framerate",
        "30",       "-pattern_type", "glob",    "-i",       archiveHour().folder() + "/cam1*.jpg",
        "-c:v",     "libx264",       "-preset", "veryfast", "-crf",
        "23",       "-pix_fmt",      "yuv420p", "-r",       "30",
        target};
    ProcessCpu::Laps laps(state);
    for (auto _ : state) {
        QProcess process;
        process.start(ffmpeg, arguments);
        const bool ok = process.waitForFinished(600'000) && process.exitCode() == 0;
        laps.lap();
        if (!ok) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    if (!clipIsRight(state, target))
        state.SkipWithError("ffmpeg's clip is not 3600 frames of 120 s");
}

} // namespace

BENCHMARK(BM_OpenArchive)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareReaddir)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MillionNames)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrubNext)->Iterations(600)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareDecode)->Iterations(600)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Playback30)->Iterations(16)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExportStation)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportFfmpegCommandLine)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    StationLook::apply();
    benchmark::Initialize(&argc, argv);
    ProcessCpu::runAndCompare({
        {"Open 100,000 pictures vs bare readdir", "BM_OpenArchive", "BM_BareReaddir"},
        {"Next picture (scrub) vs bare decode, paired", "BM_ScrubNext",
         std::string("BM_ScrubNext:") + ProcessCpu::kBaselineCounter},
        {"  (vs bare decode in a tight loop)", "BM_ScrubNext", "BM_BareDecode"},
        {"Playback picture vs bare decode at its pace, paired", "BM_Playback30",
         std::string("BM_Playback30:") + ProcessCpu::kBaselineCounter},
        {"  (vs bare decode in a tight loop)", "BM_Playback30", "BM_BareDecode"},
        {"Export 3,600 pictures vs ffmpeg", "BM_ExportStation", "BM_ExportFfmpegCommandLine"},
    });
    return 0;
}
