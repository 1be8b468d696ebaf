#include "core/platform/DesktopNotifications.h"

#include "core/platform/Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <atomic>

namespace DesktopNotifications {
namespace {

std::atomic<bool> g_enabled{true};

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr uchar kCriticalUrgency = 2;

} // namespace

void setEnabled(bool enabled)
{
    g_enabled = enabled;
}

bool enabled()
{
    return g_enabled;
}

void notify(const QString& summary, const QString& body)
{
    if (!g_enabled)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCDebug(lcPlatform) << "notification not sent: no session bus";
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue(kCriticalUrgency)},
        {QStringLiteral("desktop-entry"), QStringLiteral("jp.zel.vantix3")},
    };
    call << QStringLiteral("VANTIX ver3.11") << uint(0) << QStringLiteral("jp.zel.vantix3")
         << summary << body << QStringList() << hints << int(0);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [](QDBusPendingCallWatcher* finished) {
                         if (finished->isError())
                             qCDebug(lcPlatform).noquote()
                                 << "notification not shown:" << finished->error().message();
                         finished->deleteLater();
                     });
}

} // namespace DesktopNotifications
