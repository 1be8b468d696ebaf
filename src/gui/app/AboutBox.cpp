/*
 * Builds the about text from the station title, version text, station folder, options file and
 * event log folder, shows it in an information box, and gives a window an F1 key and a
 * context-menu entry that open it.
 */
#include "gui/app/AboutBox.h"

#include "core/app/CommandLine.h"
#include "core/platform/EventLog.h"
#include "core/platform/Paths.h"
#include "core/platform/StationOptions.h"
#include "gui/platform/ControlLook.h"
#include "gui/platform/MessageBoxes.h"

#include <QAction>
#include <QWidget>

namespace AboutBox {

QString text()
{
    return QStringLiteral("%1\n%2\n\n"
                          "Copyright 2026 VANTIX station team\n"
                          "ライセンス：プロプライエタリ。この組織の機器への導入と使用に限り、"
                          "再配布はできません。\n\n"
                          "ステーションフォルダ（設定ファイル）：%3\n"
                          "オプション：%4\n"
                          "イベントログ：%5")
        .arg(ControlLook::kStationTitle, CommandLine::versionText(), Paths::stationFolder(),
             StationOptions::filePath(), EventLog::folder());
}

void show(QWidget* window)
{
    MessageBoxes::information(window, QStringLiteral("VANTIX について"), text());
}

void attachTo(QWidget* window)
{
    auto* about = new QAction(QStringLiteral("VANTIX について"), window);
    about->setObjectName(QStringLiteral("actionAbout"));
    about->setShortcut(Qt::Key_F1);
    // F1 acts only while this window is active, so each window it is attached to answers its own
    // key.
    about->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(about, &QAction::triggered, window, [window] { show(window); });
    window->addAction(about);
    // The window's right-click menu now lists all its actions, this entry among them.
    window->setContextMenuPolicy(Qt::ActionsContextMenu);
}

} // namespace AboutBox
