/*
 * Scales timeouts by one global percentage clamped to 1..100: at 50, scaled(10000) gives 5000,
 * never below 1.
 */
#include "core/platform/Timeouts.h"

#include <algorithm>

namespace Timeouts {
namespace {
int g_percent = 100;
}

void setScalePercent(int percent)
{
    g_percent = std::clamp(percent, 1, 100);
}

int scalePercent()
{
    return g_percent;
}

int scaled(int milliseconds)
{
    return std::max(1, milliseconds * g_percent / 100);
}

} // namespace Timeouts
