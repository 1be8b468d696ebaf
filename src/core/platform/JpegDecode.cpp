#include "core/platform/JpegDecode.h"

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

// Reads the header and sets the output. A JPEG the library cannot write straight into the
// display format (CMYK) is left to Qt's reader; one that cannot be read is no picture.
Header prepare(Decompressor& d, const QByteArray& bytes, const QSize& shown)
{
    d.info.err = jpeg_std_error(&d.error);
    d.error.error_exit = jumpBack;
    d.error.emit_message = ignoreMessage;
    d.info.client_data = &d;
    if (setjmp(d.jump))
        return Header::Refused;
    jpeg_create_decompress(&d.info);
    d.created = true;
    jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK)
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

} // namespace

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
