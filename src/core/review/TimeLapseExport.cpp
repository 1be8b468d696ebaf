/*
 * Encodes archive JPEGs into an H.264 MP4 with FFmpeg's libraries and runs that export on a worker
 * thread. encode checks the frame rate and libx264, sizes the clip from the first decodable
 * picture, then opens a SafeFile::Replacement that the Encoder's AVIO callbacks write into. Each
 * picture is read and decoded into one reused yuv420p frame, directly or through BGR0 and
 * libswscale. It may be stamped with its time before it is sent to the encoder. finish drains the
 * encoder and writes the trailer before the replacement is committed; TimeLapseExport runs encode
 * in a QThread and posts progress and the result back through queued calls.
 */
#include "core/review/TimeLapseExport.h"

#include "core/platform/JpegDecode.h"
#include "core/platform/Logging.h"
#include "core/platform/SafeFile.h"
#include "core/review/TimeStampBurn.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <array>
#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace TimeLapse {
namespace {

// The largest frame a clip takes; larger pictures are halved until they fit.
constexpr int kMaxWidth = 1920;
constexpr int kMaxHeight = 1080;
// Size of the AVIO buffer that the muxer fills before it calls writePacket.
constexpr int kIoBufferBytes = 64 * 1024;

// The encoder's settings, as the command line would give them (-preset veryfast -crf 23).
constexpr const char* kPreset = "veryfast";
constexpr const char* kQuality = "23";

// Adapts FFmpeg free functions that take a pointer to the pointer into unique_ptr deleters, which
// hand over the pointer itself.
template <typename T, void (*Free)(T**)> struct Freed
{
    void operator()(T* p) const { Free(&p); }
};
using CodecContext = std::unique_ptr<AVCodecContext, Freed<AVCodecContext, avcodec_free_context>>;
using Frame = std::unique_ptr<AVFrame, Freed<AVFrame, av_frame_free>>;
using Packet = std::unique_ptr<AVPacket, Freed<AVPacket, av_packet_free>>;

struct ScaleFree
{
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The MP4 muxer writes through the station's replacement file: a temporary name, renamed
// into place at the end, removed otherwise.
int writePacket(void* opaque, uint8_t* data, int size)
{
    auto* file = static_cast<SafeFile::Replacement*>(opaque);
    // AVIO expects the full size back on success; a failure returns the file's errno as a negative
    // AVERROR, or EIO when the file holds none.
    return file->write(reinterpret_cast<const char*>(data), size)
               ? size
               : AVERROR(file->errorNumber() ? file->errorNumber() : EIO);
}

int64_t seekFile(void* opaque, int64_t offset, int whence)
{
    auto* file = static_cast<SafeFile::Replacement*>(opaque);
    // Only absolute seeks are served; any other whence, including FFmpeg's AVSEEK_SIZE query, is
    // refused with ENOSYS.
    if (whence != SEEK_SET)
        return AVERROR(ENOSYS);
    return file->seek(offset) ? offset : AVERROR(file->errorNumber() ? file->errorNumber() : EIO);
}

// Frees io->buffer rather than the buffer first handed over, because libavformat may have replaced
// it, and because avio_context_free does not free the buffer.
struct Output
{
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    ~Output()
    {
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        avformat_free_context(format);
    }
};

QString errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// What the operator reads when the file could not be written.
QString writeFailure(int error)
{
    // Maps an errno from the replacement file to the operator's text: full disk or quota,
    // read-only or denied, and otherwise the system's wording of the number.
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("保存先の空き容量が足りないため、動画を書き出せませんでした。");
    case EROFS:
    case EACCES:
    case EPERM:
        return QStringLiteral("保存先のフォルダに書き込めないため（読み取り専用か、書き込みが"
                              "許可されていません）、動画を書き出せませんでした。");
    default:
        return QStringLiteral("動画を書き出せませんでした（%1）。").arg(qt_error_string(error));
    }
}

// The size of the first picture that can be decoded, halved to fit and made even for yuv420p.
QSize clipSize(const TimeLapseRequest& request, size_t* first)
{
    // Tries pictures in order until a JPEG header gives a size; encode counts the pictures before
    // that one as skipped through *first.
    for (size_t i = 0; i < request.pictures.size(); ++i) {
        QByteArray bytes;
        const QString path = request.folderHost + QLatin1Char('/') +
                             PictureStamps::name(request.camera, request.pictures[i]);
        if (!SafeFile::read(path, SafeFile::kMaxCopyBytes, &bytes))
            continue;
        QSize size;
        std::vector<uchar> rows;
        const auto status = JpegDecode::decode(bytes, QSize(), [&](const QSize& decoded) {
            size = decoded;
            return JpegDecode::Rows{}; // the header is all that is needed
        });
        // Any status but Unsupported is accepted once the header has given a size.
        if (status == JpegDecode::Status::Unsupported || size.isEmpty())
            continue;
        // Halving keeps the aspect: 2592x1944 becomes 1296x972 after one step, which fits.
        while (size.width() > kMaxWidth || size.height() > kMaxHeight)
            size /= 2;
        *first = i;
        // Rounds down to even, at least 2, because yuv420p colour planes are half size in both
        // directions; 1295x971 becomes 1294x970.
        return QSize(std::max(2, size.width() & ~1), std::max(2, size.height() & ~1));
    }
    return {};
}

// Holds one clip's encoder, muxer and frames. open must succeed before frame and encode, and
// finish is called once after the last frame. Every frame reuses m_yuv, so a returned frame must
// be encoded before frame is called again.
class Encoder
{
public:
    Encoder(const TimeLapseRequest& request, SafeFile::Replacement& file)
        : m_request(request), m_file(file)
    {
    }

    // Sets the encoder and the file up for frames of `size`; the reason when it cannot.
    QString open(const QSize& size);
    // The picture as the next frame, burnt with `time` unless empty; null when it cannot be
    // decoded.
    AVFrame* frame(const QByteArray& jpeg, const QString& time);
    // Encodes a frame or, with null, flushes.
    QString encode(AVFrame* frame);
    QString finish();
    int writeError() const { return m_writeError; }

private:
    QString fail(const char* step, int error);
    bool decodeThroughRgb(const QByteArray& jpeg);

    const TimeLapseRequest& m_request;
    SafeFile::Replacement& m_file;
    Output m_output;
    AVStream* m_stream = nullptr;
    CodecContext m_codec;
    Frame m_rgb;
    Frame m_yuv;
    Packet m_packet;
    std::unique_ptr<SwsContext, ScaleFree> m_scale;
    // Presentation timestamp in codec units of 1/fps, so frame n shows at n/fps seconds.
    int64_t m_next = 0;
    // The errno the replacement file reported when a step failed; zero when the failure was not a
    // write.
    int m_writeError = 0;
};

// Keeps the file's errno, when there is one, so that callers can pick a disk message through
// writeError instead of FFmpeg's wording.
QString Encoder::fail(const char* step, int error)
{
    if (m_file.errorNumber())
        m_writeError = m_file.errorNumber();
    return QStringLiteral("%1: %2").arg(QLatin1String(step), errorText(error));
}

QString Encoder::open(const QSize& size)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return QStringLiteral("no libx264 encoder");
    int error = avformat_alloc_output_context2(&m_output.format, nullptr, "mp4", nullptr);
    if (error < 0)
        return fail("mp4 muxer", error);
    // The AVIO context owns the buffer from here on; the buffer is freed here only when that
    // context cannot be made.
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    m_output.io =
        avio_alloc_context(buffer, kIoBufferBytes, 1, &m_file, nullptr, writePacket, seekFile);
    if (!m_output.io) {
        av_free(buffer);
        return QStringLiteral("no memory for the output");
    }
    // With pb set, the muxer writes through writePacket and seekFile instead of opening a file by
    // name.
    m_output.format->pb = m_output.io;
    m_stream = avformat_new_stream(m_output.format, nullptr);
    m_codec.reset(avcodec_alloc_context3(codec));
    if (!m_stream || !m_codec)
        return QStringLiteral("no memory for the encoder");
    const int fps = m_request.framesPerSecond;
    m_codec->width = size.width();
    m_codec->height = size.height();
    m_codec->pix_fmt = AV_PIX_FMT_YUV420P;
    m_codec->time_base = AVRational{1, fps};
    m_codec->framerate = AVRational{fps, 1};
    // When the container flags call for global headers, the encoder puts its headers in extradata;
    // the flag must be set before avcodec_open2.
    if (m_output.format->oformat->flags & AVFMT_GLOBALHEADER)
        m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(m_codec->priv_data, "preset", kPreset, 0);
    av_opt_set(m_codec->priv_data, "crf", kQuality, 0);
    if ((error = avcodec_open2(m_codec.get(), codec, nullptr)) < 0)
        return fail("libx264", error);
    if ((error = avcodec_parameters_from_context(m_stream->codecpar, m_codec.get())) < 0)
        return fail("stream parameters", error);
    // avformat_write_header may change the stream's time base, which is why encode rescales each
    // packet from the codec's time base.
    m_stream->time_base = m_codec->time_base;
    m_stream->avg_frame_rate = m_codec->framerate;
    if ((error = avformat_write_header(m_output.format, nullptr)) < 0)
        return fail("mp4 header", error);

    // Allocated once at the clip size; frame() decodes every picture into this buffer.
    m_yuv.reset(av_frame_alloc());
    m_packet.reset(av_packet_alloc());
    if (!m_yuv || !m_packet)
        return QStringLiteral("no memory for the frames");
    m_yuv->width = size.width();
    m_yuv->height = size.height();
    m_yuv->format = AV_PIX_FMT_YUV420P;
    if ((error = av_frame_get_buffer(m_yuv.get(), 0)) < 0)
        return fail("frame buffer", error);
    return {};
}

// Hands the frame's plane pointers and strides to the decoder in its own form, so the JPEG decodes
// straight into the encoder's frame.
JpegDecode::Planes planesOf(AVFrame* frame)
{
    JpegDecode::Planes planes;
    for (int c = 0; c < 3; ++c) {
        planes.data[c] = frame->data[c];
        planes.stride[c] = frame->linesize[c];
    }
    return planes;
}

// JPEG's YCbCr spans 0-255; the clip's, as every player reads yuv420p, 16-235 (16-240 for
// colour): the same rescaling the command line's conversion from yuvj420p makes.
void toLimitedRange(const JpegDecode::Planes& planes, int width, int height)
{
    // Example: with span 219, 0 maps to 16, 255 to 235, and 128 to 16 + (28032 + 127) / 255 = 126;
    // the +127 rounds to the nearest value.
    static const auto table = [](int span) {
        std::array<uchar, 256> values{};
        for (int v = 0; v < 256; ++v)
            values[size_t(v)] = uchar(16 + (v * span + 127) / 255);
        return values;
    };
    static const std::array<uchar, 256> luma = table(219), colour = table(224);
    for (int c = 0; c < 3; ++c) {
        const std::array<uchar, 256>& map = c == 0 ? luma : colour;
        // Colour planes are half size rounded up, so a width of 5 gives 3 colour columns.
        const int w = c == 0 ? width : (width + 1) / 2;
        const int h = c == 0 ? height : (height + 1) / 2;
        for (int y = 0; y < h; ++y)
            for (uchar *p = planes.data[c] + y * planes.stride[c], *end = p + w; p < end; ++p)
                *p = map[*p];
    }
}

// A picture that is no 4:2:0 JPEG of the clip's size (another camera model, another size)
// goes through 32-bit rows at the clip's size and the colour conversion of libswscale.
bool Encoder::decodeThroughRgb(const QByteArray& jpeg)
{
    const int width = m_yuv->width, height = m_yuv->height;
    // The BGR0 frame and the scaler are made on the first picture that needs them and then reused;
    // on failure m_rgb is dropped so that the next picture tries again.
    if (!m_rgb) {
        m_rgb.reset(av_frame_alloc());
        if (!m_rgb)
            return false;
        m_rgb->width = width;
        m_rgb->height = height;
        m_rgb->format = AV_PIX_FMT_BGR0; // the decoder's rows on a little-endian host
        static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "frames are decoded as BGR0");
        m_scale.reset(sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height,
                                     AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (av_frame_get_buffer(m_rgb.get(), 0) < 0 || !m_scale) {
            m_rgb.reset();
            return false;
        }
    }
    AVFrame* rgb = m_rgb.get();
    // The callback returns the BGR0 frame's own rows and stride, so the decoder writes into the
    // buffer that sws_scale reads.
    const auto status = JpegDecode::decode(jpeg, QSize(width, height), [rgb](const QSize&) {
        return JpegDecode::Rows{rgb->data[0], rgb->linesize[0]};
    });
    if (status != JpegDecode::Status::Decoded)
        return false;
    sws_scale(m_scale.get(), rgb->data, rgb->linesize, 0, height, m_yuv->data, m_yuv->linesize);
    return true;
}

AVFrame* Encoder::frame(const QByteArray& jpeg, const QString& time)
{
    // The encoder may still hold a reference to the last frame's buffers; making the frame
    // writable gives it fresh buffers instead of overwriting data still in use.
    if (av_frame_make_writable(m_yuv.get()) < 0)
        return nullptr;
    const JpegDecode::Planes planes = planesOf(m_yuv.get());
    const int width = m_yuv->width, height = m_yuv->height;
    // Decoded planes need range conversion. Unsupported layouts or sizes take the RGB path, which
    // skips toLimitedRange. Refused skips the picture outright.
    switch (JpegDecode::decodeYuv420(jpeg, QSize(width, height), planes)) {
    case JpegDecode::Status::Decoded:
        toLimitedRange(planes, width, height);
        break;
    case JpegDecode::Status::Unsupported:
        if (!decodeThroughRgb(jpeg))
            return nullptr;
        break;
    case JpegDecode::Status::Refused:
        return nullptr;
    }
    // The time is burnt after the planes are final, so that TimeStampBurn's limited-range black
    // and white are not rescaled.
    if (!time.isEmpty())
        TimeStampBurn::draw(planes, width, height, time);
    // Only frames that are returned take a timestamp, so skipped pictures leave no holes in the
    // clip's timing.
    m_yuv->pts = m_next++;
    return m_yuv.get();
}

QString Encoder::encode(AVFrame* frame)
{
    int error = avcodec_send_frame(m_codec.get(), frame);
    if (error < 0)
        return fail("encode", error);
    // Packets are moved from 1/fps to the stream's time base; av_interleaved_write_frame takes
    // each packet's data and leaves the packet blank for the next receive.
    while ((error = avcodec_receive_packet(m_codec.get(), m_packet.get())) >= 0) {
        av_packet_rescale_ts(m_packet.get(), m_codec->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        error = av_interleaved_write_frame(m_output.format, m_packet.get());
        if (error < 0)
            return fail("write", error);
    }
    // EAGAIN means the encoder wants more frames and EOF means a drain has ended; both count as
    // success.
    return error == AVERROR(EAGAIN) || error == AVERROR_EOF ? QString() : fail("encode", error);
}

QString Encoder::finish()
{
    if (QString reason = encode(nullptr); !reason.isEmpty())
        return reason;
    if (const int error = av_write_trailer(m_output.format); error < 0)
        return fail("mp4 trailer", error);
    // The trailer can leave bytes in the AVIO buffer. The flush pushes them through writePacket,
    // so a write error shows in io->error before the commit.
    avio_flush(m_output.io);
    if (m_output.io->error < 0)
        return fail("write", m_output.io->error);
    return {};
}

// Logs the technical step and reason, and returns a Failed result that carries only the operator's
// message and zero counts.
TimeLapseResult failed(const TimeLapseRequest& request, const QString& step, const QString& reason,
                       QString message)
{
    qCWarning(lcReview).noquote() << QStringLiteral("camera %1: time-lapse %2: %3: %4")
                                         .arg(request.camera)
                                         .arg(request.targetHost, step, reason);
    return {TimeLapseResult::Status::Failed, 0, 0, std::move(message)};
}

} // namespace

bool encoderAvailable()
{
    return avcodec_find_encoder_by_name("libx264") != nullptr;
}

// Reports opened only for a clip with exactly one stream; the frame count is the number of packets
// read to the end.
ClipFacts probe(const QString& path)
{
    ClipFacts clip;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return clip;
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1) {
        const AVStream* stream = format->streams[0];
        clip.opened = true;
        clip.codec = QString::fromLatin1(avcodec_get_name(stream->codecpar->codec_id));
        clip.pixelFormat =
            QString::fromLatin1(av_get_pix_fmt_name(AVPixelFormat(stream->codecpar->format)));
        clip.width = stream->codecpar->width;
        clip.height = stream->codecpar->height;
        clip.seconds = double(stream->duration) * av_q2d(stream->time_base);
        clip.frameRate = av_q2d(stream->avg_frame_rate);
        if (const Packet packet{av_packet_alloc()})
            while (av_read_frame(format, packet.get()) >= 0) {
                ++clip.frames;
                av_packet_unref(packet.get());
            }
    }
    avformat_close_input(&format);
    return clip;
}

TimeLapseResult encode(const TimeLapseRequest& request, const std::atomic<bool>& cancelled,
                       const std::function<void(int done)>& progress)
{
    // A rate outside 1 to 120 fails before any file is created.
    if (request.framesPerSecond < 1 || request.framesPerSecond > 120)
        return failed(request, QStringLiteral("settings"),
                      QStringLiteral("frame rate %1").arg(request.framesPerSecond),
                      QStringLiteral("フレームレートは 1 から 120 の間で指定してください。"));
    // The libraries' own chatter (x264's settings line) stays out of the journal; their
    // errors reach it through the failure line below.
    av_log_set_level(AV_LOG_ERROR);
    if (!encoderAvailable())
        return failed(request, QStringLiteral("encoder"), QStringLiteral("no libx264"),
                      QStringLiteral("H.264 エンコーダ (libx264) が見つかりません。"));
    size_t first = 0;
    const QSize size = clipSize(request, &first);
    if (size.isEmpty())
        return failed(request, QStringLiteral("pictures"), QStringLiteral("none can be decoded"),
                      QStringLiteral("書き出せる画像がありません。"));

    // The file is created only once some picture decodes, so a request with no usable pictures
    // leaves nothing on disk.
    SafeFile::Replacement file(request.targetHost, false);
    if (!file.status())
        return failed(request, QStringLiteral("create"), file.status().error,
                      writeFailure(file.errorNumber()));
    Encoder encoder(request, file);
    if (const QString reason = encoder.open(size); !reason.isEmpty())
        return failed(request, QStringLiteral("open"), reason,
                      encoder.writeError() ? writeFailure(encoder.writeError())
                                           : QStringLiteral("動画の書き出しを始められません"
                                                            "でした（%1）。")
                                                 .arg(reason));
    TimeLapseResult result;
    // Pictures before the first decodable one count as skipped, and their progress is reported at
    // once.
    result.skipped = int(first);
    for (size_t i = 0; i < first; ++i)
        progress(int(i + 1));
    for (size_t i = first; i < request.pictures.size(); ++i) {
        // A cancel returns before finish and commit, so the replacement is never renamed into
        // place.
        if (cancelled.load())
            return {TimeLapseResult::Status::Cancelled, result.frames, result.skipped,
                    QStringLiteral("動画の書き出しを中止しました。")};
        const PictureStamp stamp = request.pictures[i];
        QByteArray jpeg;
        AVFrame* frame = nullptr;
        // A picture that cannot be read or decoded is skipped and counted; only an encoder or
        // write error ends the export.
        if (SafeFile::read(request.folderHost + QLatin1Char('/') +
                               PictureStamps::name(request.camera, stamp),
                           SafeFile::kMaxCopyBytes, &jpeg))
            frame = encoder.frame(jpeg, request.burnTime ? PictureStamps::text(stamp) : QString());
        if (!frame) {
            ++result.skipped;
        } else {
            if (const QString reason = encoder.encode(frame); !reason.isEmpty())
                return failed(request, QStringLiteral("encode"), reason,
                              encoder.writeError() ? writeFailure(encoder.writeError())
                                                   : QStringLiteral("動画を書き出せませんでした"
                                                                    "（%1）。")
                                                         .arg(reason));
            ++result.frames;
        }
        // Counts pictures tried, skipped or not, so the last call reports request.pictures.size().
        progress(int(i + 1));
    }
    if (const QString reason = encoder.finish(); !reason.isEmpty())
        return failed(request, QStringLiteral("finish"), reason,
                      encoder.writeError()
                          ? writeFailure(encoder.writeError())
                          : QStringLiteral("動画を書き出せませんでした（%1）。").arg(reason));
    // The file is renamed into place only after the trailer and the flush have succeeded.
    if (const Outcome committed = file.commit(SafeFile::Flush::ToDisk); !committed)
        return failed(request, QStringLiteral("commit"), committed.error,
                      writeFailure(file.errorNumber() ? file.errorNumber() : EIO));
    result.status = TimeLapseResult::Status::Written;
    result.message =
        result.skipped > 0
            ? QStringLiteral("動画を書き出しました（%1 枚、読めない画像 %2 枚は飛ばしました）。")
                  .arg(result.frames)
                  .arg(result.skipped)
            : QStringLiteral("動画を書き出しました（%1 枚）。").arg(result.frames);
    return result;
}

} // namespace TimeLapse

// Registration lets TimeLapseResult travel through queued signal connections to other threads.
TimeLapseExport::TimeLapseExport(TimeLapseRequest request, QObject* parent)
    : QObject(parent), m_request(std::move(request))
{
    qRegisterMetaType<TimeLapseResult>();
}

// Setting the flag first ends encode within one picture, so the wait is short; the thread is
// deleted only after it has finished.
TimeLapseExport::~TimeLapseExport()
{
    cancel();
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

void TimeLapseExport::start()
{
    // A second call is ignored, so an export object runs at most once.
    if (m_thread)
        return;
    m_thread = QThread::create([this] {
        QElapsedTimer sinceReport;
        sinceReport.start();
        const TimeLapseResult result =
            TimeLapse::encode(m_request, m_cancelled, [this, &sinceReport](int done) {
                m_done = done;
                // Throttles reports to one per 100 ms, except the final picture, which always
                // reports. Example: done 250 of 250 reports even 40 ms after the last report.
                if (sinceReport.elapsed() < 100 && done < total())
                    return;
                sinceReport.restart();
                // The queued lambda reads m_done when it runs, so it shows the latest count, not
                // the count at posting.
                QMetaObject::invokeMethod(
                    this, [this] { emit progress(m_done, total()); }, Qt::QueuedConnection);
            });
        // The result is captured by value because the worker's stack is gone by the time the
        // queued call runs.
        QMetaObject::invokeMethod(
            this, [this, result] { emit finished(result); }, Qt::QueuedConnection);
    });
    m_thread->start();
}

void TimeLapseExport::cancel()
{
    m_cancelled = true;
}

bool TimeLapseExport::running() const
{
    return m_thread && !m_thread->isFinished();
}
