#include "gui/platform/StationLook.h"

#include "gui/platform/StationFont.h"
#include "gui/platform/StationStyle.h"

namespace StationLook {

void apply()
{
    StationFont::choose(); // every caption in one font
    StationStyle::install();
}

} // namespace StationLook
