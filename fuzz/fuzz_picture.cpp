// A picture a site publishes, decoded for a picture control as a poll shows it. The first four
// bytes choose the control's size; the rest is the picture, made to begin as a JPEG does so
// that the station's own decoding is what runs.
#include "FuzzSupport.h"
#include "gui/monitor/PictureDecode.h"

#include <QBuffer>
#include <QImage>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);
    if (input.size() < 4)
        return 0;
    const auto byte = [&](int at) { return static_cast<uchar>(input[at]); };
    const QSize shown(1 + (byte(0) << 8 | byte(1)) % 1024, 1 + (byte(2) << 8 | byte(3)) % 1024);
    QByteArray picture = input.mid(4);
    if (!picture.startsWith(QByteArrayLiteral("\xFF\xD8\xFF")))
        picture.prepend(QByteArrayLiteral("\xFF\xD8\xFF"));
    QBuffer buffer(&picture);
    buffer.open(QIODevice::ReadOnly);
    const QImage shownPicture = PictureDecode::forDisplay(&buffer, shown);
    if (!shownPicture.isNull() && shownPicture.size() != shown)
        qFatal("a picture was decoded at %dx%d for a %dx%d control", shownPicture.width(),
               shownPicture.height(), shown.width(), shown.height());
    return 0;
}
