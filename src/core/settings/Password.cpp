/*
 * Scrambles and restores the FTP password by shifting each character from space to tilde 18 places
 * within that 95-character range, wrapping at either end.
 */
#include "core/settings/Password.h"

namespace {

constexpr int kFirst = 32; // space
constexpr int kLast = 126; // "~"
constexpr int kShift = 18;
constexpr int kRange = kLast - kFirst + 1;

QString rotate(const QString& input, int shift)
{
    QString out;
    out.reserve(input.size());
    for (const QChar c : input) {
        const int code = c.unicode();
        if (code < kFirst || code > kLast) {
            out.append(c); // control, katakana and double-byte characters pass unchanged
            continue;
        }
        // Example: SET turns "!" (33) into 15, below the range, so it wraps to 110, "n"; RESET
        // gives 128, above it, and wraps back to 33.
        int rotated = code + shift;
        if (rotated < kFirst)
            rotated += kRange;
        else if (rotated > kLast)
            rotated -= kRange;
        out.append(QChar(rotated));
    }
    return out;
}

} // namespace

QString Convert_Password(const QString& mode, const QString& input)
{
    const QString upper = mode.toUpper();
    if (upper == QLatin1String("SET"))
        return rotate(input, -kShift);
    if (upper == QLatin1String("RESET"))
        return rotate(input, kShift);
    return QString();
}
