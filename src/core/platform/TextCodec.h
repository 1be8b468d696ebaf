#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The station's text files are in the Japanese Windows code page (CP932). "SHIFT_JIS" is not
// used: it cannot encode the labels' "～" and maps the full-width "－" wrongly.
namespace TextCodec {

// Empty optional when a character has no CP932 form.
std::optional<QByteArray> toCp932(const QString& text);

// Empty optional when the bytes are not valid CP932.
std::optional<QString> fromCp932(const QByteArray& bytes);

// Every byte that is not valid CP932 becomes the replacement character U+FFFD.
QString fromCp932Lenient(const QByteArray& bytes);

} // namespace TextCodec
