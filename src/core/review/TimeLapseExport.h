#pragma once

#include "core/review/ArchiveIndex.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QThread;

// What goes into a time-lapse clip.
struct TimeLapseRequest
{
    int camera = 1;
    QString folderHost;                 // where the pictures are
    std::vector<PictureStamp> pictures; // in order, one frame each
    QString targetHost;                 // the MP4 file
    int framesPerSecond = 30;
    bool burnTime = false; // the picture's date and time in the frame's corner
};

struct TimeLapseResult
{
    enum class Status { Written, Cancelled, Failed };
    Status status = Status::Failed;
    int frames = 0;  // pictures encoded
    int skipped = 0; // pictures that could not be decoded
    QString message; // for the operator, in Japanese
};

// Encodes archive pictures into an MP4 file (H.264 by libx264, yuv420p) with FFmpeg's
// libraries, in the process. The file is written under a temporary name beside the target
// and renamed into place when complete, so a cancel, a failure or a full disk leaves no file
// behind. Pictures that cannot be decoded are skipped and counted.
namespace TimeLapse {

// Runs the whole export on the calling thread. `progress` is told each picture done;
// `cancelled` is looked at before each picture, so a cancel ends within one picture's encoding.
TimeLapseResult encode(const TimeLapseRequest& request, const std::atomic<bool>& cancelled,
                       const std::function<void(int done)>& progress);

// True when FFmpeg's libraries here have the libx264 encoder.
bool encoderAvailable();

// What libavformat reads back from a clip: its one video stream and every packet of it.
struct ClipFacts
{
    bool opened = false;
    QString codec;       // "h264"
    QString pixelFormat; // "yuv420p"
    int width = 0;
    int height = 0;
    int frames = 0;       // packets read, one a frame
    double seconds = 0;   // the stream's duration
    double frameRate = 0; // its average frame rate
};
ClipFacts probe(const QString& path);

} // namespace TimeLapse

// One export on a thread of its own, reporting to the thread that started it.
class TimeLapseExport final : public QObject
{
    Q_OBJECT
public:
    explicit TimeLapseExport(TimeLapseRequest request, QObject* parent = nullptr);
    // Cancels a running export and waits for its thread, which ends within one picture.
    ~TimeLapseExport() override;

    void start();
    void cancel();
    bool running() const;
    int total() const { return int(m_request.pictures.size()); }

signals:
    // Pictures done so far, at most ten times a second.
    void progress(int done, int total);
    void finished(const TimeLapseResult& result);

private:
    TimeLapseRequest m_request;
    std::atomic<bool> m_cancelled{false};
    std::atomic<int> m_done{0};
    QThread* m_thread = nullptr;
};
