/*
 * Lists the two supported camera models and checks names against them exactly.
 */
#include "core/control/ModEVI.h"

namespace Mod_EVI {

QStringList modelNames()
{
    return {kEviD30, kEviG20};
}

bool isKnownModel(const QString& model)
{
    return model == kEviD30 || model == kEviG20;
}

} // namespace Mod_EVI
