#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// Whole numbers as operators write them in the settings: blanks around the digits are
// ignored, full-width digits (as a Japanese input method types them) count as digits, and a
// fraction rounds to the nearest whole number, an exact half to the even neighbour (1.5 and
// 2.5 both give 2). A text that is no number, or whose rounded value does not fit, gives
// nothing.
namespace WholeNumber {

std::optional<qint16> toInt16(const QString& text);
std::optional<qint32> toInt32(const QString& text);

} // namespace WholeNumber
