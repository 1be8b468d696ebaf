#include "core/platform/JpegDecode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE declared first
#include <jpeglib.h>
#include <optional>
#include <vector>

#ifndef JCS_EXTENSIONS
#error "the station decodes with libjpeg-turbo's output formats"
#endif

namespace JpegDecode {
namespace {

// The most a picture decoded in full may take, as Qt's own readers allow by default.
constexpr qint64 kMaxDecodedBytes = 256LL * 1024 * 1024;

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to
// the step that called the library. Between setjmp and the jump only the library's own C frames
// run, so no destructor is ever skipped; the steps below keep no C++ objects of their own.
struct Decompressor
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    std::jmp_buf jump{};
    bool created = false;

    Decompressor() = default;
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    ~Decompressor()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

[[noreturn]] void jumpBack(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<Decompressor*>(info->client_data)->jump, 1);
}

// Warnings (a picture cut short, stray bytes) are no failure: the library fills in what is
// missing, as Qt's reader shows such a picture too.
void ignoreMessage(j_common_ptr, int) {}

// The library's scale (n/8) that reduces a picture most while it still covers `shown`. Only
// halving steps: the library has fast code for them, while its other scales cost more than
// decoding the picture in full.
unsigned int coveringScale(JDIMENSION width, JDIMENSION height, const QSize& shown)
{
    if (shown.isEmpty())
        return 8;
    for (unsigned int n = 1; n < 8; n *= 2) {
        const qint64 w = (static_cast<qint64>(width) * n + 7) / 8;
        const qint64 h = (static_cast<qint64>(height) * n + 7) / 8;
        if (w >= shown.width() && h >= shown.height())
            return n;
    }
    return 8;
}

enum class Header { Ready, Refused, LeaveToQt };

// Sets the library's error handling up and reads the header. Called under the caller's setjmp.
bool readHeader(Decompressor& d, const QByteArray& bytes)
{
    d.info.err = jpeg_std_error(&d.error);
    d.error.error_exit = jumpBack;
    d.error.emit_message = ignoreMessage;
    d.info.client_data = &d;
    jpeg_create_decompress(&d.info);
    d.created = true;
    jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    return jpeg_read_header(&d.info, TRUE) == JPEG_HEADER_OK;
}

// Reads the header and sets the output. A JPEG the library cannot write straight into the
// display format (CMYK) is left to Qt's reader; one that cannot be read is no picture.
Header prepare(Decompressor& d, const QByteArray& bytes, const QSize& shown)
{
    if (setjmp(d.jump))
        return Header::Refused;
    if (!readHeader(d, bytes))
        return Header::Refused;
    if (d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK)
        return Header::LeaveToQt;
    // QImage::Format_RGB32 as it lies in memory, the padding byte set to 0xFF.
    d.info.out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    d.info.scale_num = coveringScale(d.info.image_width, d.info.image_height, shown);
    d.info.scale_denom = 8;
    jpeg_calc_output_dimensions(&d.info);
    // A header may claim any size: a picture larger than a full decode may take is refused
    // before the library spends its time on it, however small it is shown.
    return static_cast<qint64>(d.info.image_width) * d.info.image_height * 4 <= kMaxDecodedBytes
               ? Header::Ready
               : Header::Refused;
}

// Which source column and row each pixel of a stretched picture takes: the nearest one, as a
// plain stretch shows a picture. Qt's own fast stretch goes through its general transformation
// and costs as much as decoding.
struct Nearest
{
    std::vector<int> columns;
    std::vector<int> rows;

    Nearest(const QSize& from, const QSize& to)
        : columns(static_cast<size_t>(to.width())), rows(static_cast<size_t>(to.height()))
    {
        for (size_t x = 0; x < columns.size(); ++x)
            columns[x] = sample(x, from.width(), to.width());
        for (size_t y = 0; y < rows.size(); ++y)
            rows[y] = sample(y, from.height(), to.height());
    }

    static int sample(size_t at, int from, int to)
    {
        return static_cast<int>((2 * static_cast<qint64>(at) + 1) * from / (2LL * to));
    }
};

// Where decoded rows go: straight into the picture's rows, or through one row buffer
// stretched into every picture row that samples it. Plain data, for the step below.
struct RowSink
{
    uchar* bits;
    qsizetype stride;
    int height;
    const Nearest* nearest; // null: the decoded size is the picture's size
    uchar* line;            // one decoded row, when stretching
};

void stretchRow(const quint32* in, const std::vector<int>& columns, quint32* out)
{
    const int* column = columns.data();
    for (size_t x = 0, width = columns.size(); x < width; ++x)
        out[x] = in[column[x]];
}

// Decodes the picture into the sink.
bool decodeInto(Decompressor& d, const RowSink& sink)
{
    if (setjmp(d.jump))
        return false;
    jpeg_start_decompress(&d.info);
    int y = 0; // the next picture row to fill
    while (d.info.output_scanline < d.info.output_height) {
        const int decoded = static_cast<int>(d.info.output_scanline);
        JSAMPROW row = sink.nearest ? sink.line : sink.bits + decoded * sink.stride;
        if (jpeg_read_scanlines(&d.info, &row, 1) != 1)
            return false;
        for (; sink.nearest && y < sink.height &&
               sink.nearest->rows[static_cast<size_t>(y)] == decoded;
             ++y)
            stretchRow(reinterpret_cast<const quint32*>(sink.line), sink.nearest->columns,
                       reinterpret_cast<quint32*>(sink.bits + y * sink.stride));
    }
    jpeg_finish_decompress(&d.info);
    return true;
}

// True when the picture is YCbCr 4:2:0 of exactly `size`, with rows the planes can take.
bool rawFits(const jpeg_decompress_struct& info, const QSize& size, const Planes& planes)
{
    if (info.num_components != 3 || info.jpeg_color_space != JCS_YCbCr ||
        int(info.image_width) != size.width() || int(info.image_height) != size.height())
        return false;
    const jpeg_component_info* c = info.comp_info;
    if (c[0].h_samp_factor != 2 || c[0].v_samp_factor != 2)
        return false;
    for (int i = 0; i < 3; ++i) {
        const int h = i == 0 ? 2 : 1;
        if (i > 0 && (c[i].h_samp_factor != 1 || c[i].v_samp_factor != 1))
            return false;
        // The library writes whole blocks of each row, up to a whole MCU.
        const qsizetype written = qsizetype((c[i].width_in_blocks + h - 1) / h * h) * DCTSIZE;
        if (planes.stride[i] < written)
            return false;
    }
    return true;
}

// Reads the planes a band of 16 luma rows (8 chroma rows) at a time; rows below the picture go
// to `spare`. Plain data only between setjmp and the library's jump.
bool readRaw(Decompressor& d, const Planes& planes, uchar* spare)
{
    if (setjmp(d.jump))
        return false;
    jpeg_start_decompress(&d.info);
    const int heights[3] = {int(d.info.output_height), int(d.info.output_height + 1) / 2,
                            int(d.info.output_height + 1) / 2};
    JSAMPROW rows[3][16];
    JSAMPARRAY bands[3] = {rows[0], rows[1], rows[2]};
    while (d.info.output_scanline < d.info.output_height) {
        const int band = int(d.info.output_scanline) / 16;
        for (int c = 0; c < 3; ++c) {
            const int count = c == 0 ? 16 : 8;
            for (int r = 0; r < count; ++r) {
                const int row = band * count + r;
                rows[c][r] = row < heights[c] ? planes.data[c] + row * planes.stride[c] : spare;
            }
        }
        if (jpeg_read_raw_data(&d.info, bands, 16) == 0)
            return false;
    }
    jpeg_finish_decompress(&d.info);
    return true;
}

} // namespace

QSize pictureSize(const QByteArray& bytes)
{
    Decompressor d;
    if (setjmp(d.jump) || !readHeader(d, bytes))
        return {};
    return QSize(int(d.info.image_width), int(d.info.image_height));
}

Status decodeYuv420(const QByteArray& bytes, const QSize& size, const Planes& planes)
{
    Decompressor d;
    if (setjmp(d.jump))
        return Status::Refused;
    if (!readHeader(d, bytes))
        return Status::Refused;
    if (!rawFits(d.info, size, planes))
        return Status::Unsupported;
    d.info.raw_data_out = TRUE;
    d.info.out_color_space = JCS_YCbCr;
    std::vector<uchar> spare(
        size_t(std::max({planes.stride[0], planes.stride[1], planes.stride[2]})));
    return readRaw(d, planes, spare.data()) ? Status::Decoded : Status::Refused;
}

Status decode(const QByteArray& bytes, const QSize& size,
              const std::function<Rows(const QSize&)>& allocate)
{
    Decompressor d;
    const Header header = prepare(d, bytes, size);
    if (header != Header::Ready)
        return header == Header::LeaveToQt ? Status::Unsupported : Status::Refused;
    const QSize decoded(static_cast<int>(d.info.output_width),
                        static_cast<int>(d.info.output_height));
    const QSize target = size.isEmpty() ? decoded : size;
    const Rows rows = allocate(target);
    if (!rows.bits)
        return Status::Refused;
    std::optional<Nearest> nearest;
    std::vector<quint32> line;
    if (decoded != target) {
        nearest.emplace(decoded, target);
        line.resize(static_cast<size_t>(decoded.width()));
    }
    const RowSink sink{rows.bits, rows.stride, target.height(), nearest ? &*nearest : nullptr,
                       reinterpret_cast<uchar*>(line.data())};
    return decodeInto(d, sink) ? Status::Decoded : Status::Refused;
}

} // namespace JpegDecode
