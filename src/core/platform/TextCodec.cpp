#include "core/platform/TextCodec.h"

#include <cerrno>
#include <iconv.h>

namespace TextCodec {
namespace {

// One conversion through iconv; a descriptor per direction and thread, reset before each use.
// A lenient conversion puts the replacement character (UTF-8) for each byte it cannot convert
// and goes on with the next byte; a strict one gives up.
std::optional<QByteArray> convert(iconv_t cd, const QByteArray& in, bool lenient = false)
{
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    QByteArray out;
    out.resize(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.constData());
    size_t srcLeft = static_cast<size_t>(in.size());
    char* dst = out.data();
    size_t dstLeft = static_cast<size_t>(out.size());
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1))
            continue;
        const int error = errno;
        if (error != E2BIG && !lenient)
            return std::nullopt; // invalid or incomplete sequence
        const qsizetype used = dst - out.data();
        if (error != E2BIG) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out.resize(used);
            out.append("\xEF\xBF\xBD");
            ++src;
            --srcLeft;
            out.resize(out.size() + static_cast<qsizetype>(srcLeft) * 2 + 16);
            dst = out.data() + used + 3;
            dstLeft = static_cast<size_t>(out.size() - used - 3);
            continue;
        }
        out.resize(out.size() * 2);
        dst = out.data() + used;
        dstLeft = static_cast<size_t>(out.size() - used);
    }
    out.resize(dst - out.data());
    return out;
}

struct Descriptors
{
    iconv_t toCp = iconv_open("CP932", "UTF-8");
    iconv_t fromCp = iconv_open("UTF-8", "CP932");
    ~Descriptors()
    {
        for (iconv_t cd : {toCp, fromCp})
            if (cd != reinterpret_cast<iconv_t>(-1))
                iconv_close(cd);
    }
};

Descriptors& descriptors()
{
    thread_local Descriptors d;
    return d;
}

} // namespace

std::optional<QByteArray> toCp932(const QString& text)
{
    return convert(descriptors().toCp, text.toUtf8());
}

std::optional<QString> fromCp932(const QByteArray& bytes)
{
    const auto utf8 = convert(descriptors().fromCp, bytes);
    if (!utf8)
        return std::nullopt;
    return QString::fromUtf8(*utf8);
}

QString fromCp932Lenient(const QByteArray& bytes)
{
    return QString::fromUtf8(convert(descriptors().fromCp, bytes, true).value_or(QByteArray()));
}

} // namespace TextCodec
