// An archived picture decoded into a time-lapse clip's frame: straight into the YUV 4:2:0
// planes when it is a 4:2:0 JPEG of the frame's size. The picture's header gives the frame's
// size (bounded), so the planes' path is what runs; the planes are sized as the encoder sizes
// them, and the decoder must write inside them.
#include "FuzzSupport.h"
#include "core/platform/JpegDecode.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray picture = fuzzInput(data, size);
    if (!picture.startsWith(QByteArrayLiteral("\xFF\xD8\xFF")))
        picture.prepend(QByteArrayLiteral("\xFF\xD8\xFF"));
    const QSize frame = JpegDecode::pictureSize(picture);
    if (frame.isEmpty() || frame.width() > 2048 || frame.height() > 2048)
        return 0;
    // Rows of whole 32-byte lines, as FFmpeg's frame buffers have them.
    const auto aligned = [](int width) { return qsizetype((width + 31) / 32 * 32); };
    const qsizetype strides[3] = {aligned(frame.width()), aligned((frame.width() + 1) / 2),
                                  aligned((frame.width() + 1) / 2)};
    const int heights[3] = {frame.height(), (frame.height() + 1) / 2, (frame.height() + 1) / 2};
    std::vector<uchar> planes[3];
    JpegDecode::Planes target;
    for (int c = 0; c < 3; ++c) {
        planes[c].resize(size_t(strides[c] * heights[c]));
        target.data[c] = planes[c].data();
        target.stride[c] = strides[c];
    }
    JpegDecode::decodeYuv420(picture, frame, target);
    return 0;
}
