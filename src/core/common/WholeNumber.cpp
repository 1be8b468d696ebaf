#include "core/common/WholeNumber.h"

#include <cmath>
#include <limits>

namespace WholeNumber {
namespace {

// Written without the floating-point rounding mode, which a library may have changed.
double roundHalfToEven(double value)
{
    const double whole = std::floor(value);
    const double fraction = value - whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
        return whole + 1.0;
    return whole;
}

template <typename T> std::optional<T> toWhole(const QString& text)
{
    bool ok = false;
    // The compatibility form turns full-width digits, signs, points and spaces into ASCII.
    const double value = text.normalized(QString::NormalizationForm_KC).trimmed().toDouble(&ok);
    // Written so that "nan" and "inf", which the parser accepts, fall outside too.
    const double rounded = roundHalfToEven(value);
    if (!ok ||
        !(rounded >= std::numeric_limits<T>::min() && rounded <= std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(rounded);
}

} // namespace

std::optional<qint16> toInt16(const QString& text)
{
    return toWhole<qint16>(text);
}

std::optional<qint32> toInt32(const QString& text)
{
    return toWhole<qint32>(text);
}

} // namespace WholeNumber
