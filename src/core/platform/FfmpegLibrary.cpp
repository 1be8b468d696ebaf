// FFmpeg's libraries loaded when the station first makes or reads a clip, not when it starts.
// Linked normally, libavformat and libavcodec bring some hundred libraries (every codec,
// container and network protocol FFmpeg knows, TLS, X11, VA-API) that the loader maps and
// relocates before the first window can show: about two fifths of a start's CPU and twenty of
// its megabytes, for an export most stations never run. So the station is not linked against
// them: the FFmpeg functions the time-lapse export calls are defined here, and the first call
// opens libavformat and libswscale (with the libraries they need) and forwards every call to
// them, as platform/CurlLibrary.cpp does for libcurl. Where they cannot be opened, each call
// fails as FFmpeg fails (no object, AVERROR(ENOSYS)) with one warning saying why, and the
// export says that it has no encoder.

#include "core/platform/Logging.h"

#include <array>
#include <cerrno>
#include <dlfcn.h>
#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// The versions the station was built with, as a linked program would ask for them.
constexpr std::array<const char*, 2> kLibraries = {
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR)};

// libavformat's handle finds libavcodec's and libavutil's functions too (its own needs).
struct Libraries
{
    std::array<void*, kLibraries.size()> handles{};
    bool loaded = false;
};

Libraries open()
{
    Libraries libraries;
    for (size_t i = 0; i < kLibraries.size(); ++i) {
        libraries.handles[i] = dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
        if (!libraries.handles[i]) {
            qCWarning(lcPlatform) << "FFmpeg cannot be loaded, no clip can be made:" << dlerror();
            return libraries;
        }
    }
    libraries.loaded = true;
    return libraries;
}

// Opened once, by whichever thread calls first.
const Libraries& ffmpeg()
{
    static const Libraries libraries = open();
    return libraries;
}

void* resolve(const char* name)
{
    if (!ffmpeg().loaded)
        return nullptr;
    for (void* library : ffmpeg().handles)
        if (void* function = dlsym(library, name))
            return function;
    qCWarning(lcPlatform) << "FFmpeg's libraries lack" << name;
    return nullptr;
}

// Calls FFmpeg's own `Function` (this file's definition of the same name gives its type),
// looked up once; without it, fails as FFmpeg would.
template <auto Function, typename... Args> auto forward(const char* name, Args... arguments)
{
    using Pointer = decltype(Function);
    static const auto real = reinterpret_cast<Pointer>(resolve(name));
    using Result = decltype(Function(arguments...));
    if (real)
        return real(arguments...);
    if constexpr (std::is_pointer_v<Result>)
        return Result(nullptr);
    else if constexpr (!std::is_void_v<Result>)
        return Result(AVERROR(ENOSYS));
}

} // namespace

// libavutil
AVFrame* av_frame_alloc()
{
    return forward<&av_frame_alloc>("av_frame_alloc");
}
void av_frame_free(AVFrame** frame)
{
    forward<&av_frame_free>("av_frame_free", frame);
}
int av_frame_get_buffer(AVFrame* frame, int align)
{
    return forward<&av_frame_get_buffer>("av_frame_get_buffer", frame, align);
}
int av_frame_make_writable(AVFrame* frame)
{
    return forward<&av_frame_make_writable>("av_frame_make_writable", frame);
}
void* av_malloc(size_t size)
{
    return forward<&av_malloc>("av_malloc", size);
}
void av_free(void* pointer)
{
    forward<&av_free>("av_free", pointer);
}
void av_freep(void* pointer)
{
    forward<&av_freep>("av_freep", pointer);
}
const char* av_get_pix_fmt_name(AVPixelFormat format)
{
    return forward<&av_get_pix_fmt_name>("av_get_pix_fmt_name", format);
}
void av_log_set_level(int level)
{
    forward<&av_log_set_level>("av_log_set_level", level);
}
int av_opt_set(void* object, const char* name, const char* value, int flags)
{
    return forward<&av_opt_set>("av_opt_set", object, name, value, flags);
}
int av_strerror(int error, char* text, size_t size)
{
    if (!ffmpeg().loaded && size > 0)
        text[0] = '\0'; // the caller prints it
    return forward<&av_strerror>("av_strerror", error, text, size);
}

// libavcodec
AVPacket* av_packet_alloc()
{
    return forward<&av_packet_alloc>("av_packet_alloc");
}
void av_packet_free(AVPacket** packet)
{
    forward<&av_packet_free>("av_packet_free", packet);
}
void av_packet_unref(AVPacket* packet)
{
    forward<&av_packet_unref>("av_packet_unref", packet);
}
void av_packet_rescale_ts(AVPacket* packet, AVRational from, AVRational to)
{
    forward<&av_packet_rescale_ts>("av_packet_rescale_ts", packet, from, to);
}
const AVCodec* avcodec_find_encoder_by_name(const char* name)
{
    return forward<&avcodec_find_encoder_by_name>("avcodec_find_encoder_by_name", name);
}
AVCodecContext* avcodec_alloc_context3(const AVCodec* codec)
{
    return forward<&avcodec_alloc_context3>("avcodec_alloc_context3", codec);
}
void avcodec_free_context(AVCodecContext** context)
{
    forward<&avcodec_free_context>("avcodec_free_context", context);
}
const char* avcodec_get_name(AVCodecID id)
{
    return forward<&avcodec_get_name>("avcodec_get_name", id);
}
int avcodec_open2(AVCodecContext* context, const AVCodec* codec, AVDictionary** options)
{
    return forward<&avcodec_open2>("avcodec_open2", context, codec, options);
}
int avcodec_parameters_from_context(AVCodecParameters* parameters, const AVCodecContext* context)
{
    return forward<&avcodec_parameters_from_context>("avcodec_parameters_from_context", parameters,
                                                     context);
}
int avcodec_send_frame(AVCodecContext* context, const AVFrame* frame)
{
    return forward<&avcodec_send_frame>("avcodec_send_frame", context, frame);
}
int avcodec_receive_packet(AVCodecContext* context, AVPacket* packet)
{
    return forward<&avcodec_receive_packet>("avcodec_receive_packet", context, packet);
}

// libavformat
int avformat_alloc_output_context2(AVFormatContext** context, const AVOutputFormat* format,
                                   const char* formatName, const char* fileName)
{
    return forward<&avformat_alloc_output_context2>("avformat_alloc_output_context2", context,
                                                    format, formatName, fileName);
}
void avformat_free_context(AVFormatContext* context)
{
    forward<&avformat_free_context>("avformat_free_context", context);
}
AVStream* avformat_new_stream(AVFormatContext* context, const AVCodec* codec)
{
    return forward<&avformat_new_stream>("avformat_new_stream", context, codec);
}
int avformat_write_header(AVFormatContext* context, AVDictionary** options)
{
    return forward<&avformat_write_header>("avformat_write_header", context, options);
}
int av_interleaved_write_frame(AVFormatContext* context, AVPacket* packet)
{
    return forward<&av_interleaved_write_frame>("av_interleaved_write_frame", context, packet);
}
int av_write_trailer(AVFormatContext* context)
{
    return forward<&av_write_trailer>("av_write_trailer", context);
}
int avformat_open_input(AVFormatContext** context, const char* url, const AVInputFormat* format,
                        AVDictionary** options)
{
    return forward<&avformat_open_input>("avformat_open_input", context, url, format, options);
}
int avformat_find_stream_info(AVFormatContext* context, AVDictionary** options)
{
    return forward<&avformat_find_stream_info>("avformat_find_stream_info", context, options);
}
void avformat_close_input(AVFormatContext** context)
{
    forward<&avformat_close_input>("avformat_close_input", context);
}
int av_read_frame(AVFormatContext* context, AVPacket* packet)
{
    return forward<&av_read_frame>("av_read_frame", context, packet);
}
AVIOContext* avio_alloc_context(unsigned char* buffer, int size, int writable, void* opaque,
                                int (*read)(void*, uint8_t*, int),
                                int (*write)(void*, uint8_t*, int),
                                int64_t (*seek)(void*, int64_t, int))
{
    return forward<&avio_alloc_context>("avio_alloc_context", buffer, size, writable, opaque, read,
                                        write, seek);
}
void avio_context_free(AVIOContext** context)
{
    forward<&avio_context_free>("avio_context_free", context);
}
void avio_flush(AVIOContext* context)
{
    forward<&avio_flush>("avio_flush", context);
}

// libswscale
SwsContext* sws_getContext(int sourceWidth, int sourceHeight, AVPixelFormat sourceFormat, int width,
                           int height, AVPixelFormat format, int flags, SwsFilter* sourceFilter,
                           SwsFilter* filter, const double* parameters)
{
    return forward<&sws_getContext>("sws_getContext", sourceWidth, sourceHeight, sourceFormat,
                                    width, height, format, flags, sourceFilter, filter, parameters);
}
int sws_scale(SwsContext* context, const uint8_t* const source[], const int sourceStride[],
              int sliceY, int sliceHeight, uint8_t* const target[], const int targetStride[])
{
    return forward<&sws_scale>("sws_scale", context, source, sourceStride, sliceY, sliceHeight,
                               target, targetStride);
}
void sws_freeContext(SwsContext* context)
{
    forward<&sws_freeContext>("sws_freeContext", context);
}
