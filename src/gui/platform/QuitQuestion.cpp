/*
 * Decides whether a window's close may go on: a file-local ending flag, or a window that is not
 * monitoring, lets it through at once; otherwise the operator's answer to a question box decides.
 */
#include "gui/platform/QuitQuestion.h"

#include "core/platform/Logging.h"
#include "gui/platform/ControlLook.h"
#include "gui/platform/MessageBoxes.h"

namespace QuitQuestion {
namespace {

// Only setEnding changes it.
bool g_ending = false;

} // namespace

bool allowsClose(QWidget* window, bool monitoring)
{
    if (!monitoring || g_ending)
        return true;
    const bool quit = MessageBoxes::question(
        window, ControlLook::kStationTitle,
        QStringLiteral("監視中です。終了すると、すべてのカメラの監視が止まります。\n\n"
                       "VANTIX を終了しますか？"),
        QStringLiteral("終了"), QStringLiteral("監視を続ける"));
    if (!quit)
        qCInfo(lcStation) << "the operator chose to keep monitoring rather than quit";
    return quit;
}

void setEnding(bool ending)
{
    g_ending = ending;
}

} // namespace QuitQuestion
