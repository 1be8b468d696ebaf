#include "core/platform/DesktopNotifications.h"

#include "core/platform/Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QVariantMap>
#include <atomic>
#include <optional>
#include <utility>

namespace DesktopNotifications {
namespace {

std::atomic<bool> g_enabled{true};

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr uchar kCriticalUrgency = 2;

// The notices shown by key, as the service numbered them. Used on the thread of the station's
// events only.
struct Shown
{
    uint id = 0;            // the service's number, once it has answered
    int unanswered = 0;     // Notify calls whose number has not come yet
    bool withdrawn = false; // close each of them as its number comes
    uint closed = 0;        // the number closed last (a replacing notice keeps its number)
    // The latest notice of the key told while a number was still to come: sent once it has
    // come, so that it replaces the notice shown instead of standing beside it.
    std::optional<std::pair<QString, QString>> waiting;
};
QHash<QString, Shown> g_shown;

void close(QDBusConnection bus, uint id)
{
    bus.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kService,
                                                 QStringLiteral("CloseNotification"))
                  << id);
}

// The service's answer to a Notify of key: the notice's number, or it is closed at once when
// its matter was over before the number came.
void answered(QDBusConnection bus, const QString& key, uint id)
{
    auto found = g_shown.find(key);
    if (found == g_shown.end())
        return;
    --found->unanswered;
    if (found->withdrawn) {
        if (id != 0 && id != found->closed)
            close(bus, id);
        found->closed = id;
    } else
        found->id = id;
    if (found->unanswered > 0)
        return;
    if (found->waiting) {
        const auto [summary, body] = *std::exchange(found->waiting, std::nullopt);
        notify(summary, body, key);
    } else if (found->withdrawn || found->id == 0)
        g_shown.erase(found);
}

} // namespace

void setEnabled(bool enabled)
{
    g_enabled = enabled;
}

bool enabled()
{
    return g_enabled;
}

void notify(const QString& summary, const QString& body, const QString& key)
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
    uint replaces = 0;
    if (!key.isEmpty()) {
        Shown& shown = g_shown[key];
        if (shown.unanswered > 0) {
            shown.waiting.emplace(summary, body);
            return;
        }
        replaces = shown.withdrawn ? 0 : shown.id;
        shown.withdrawn = false;
        shown.closed = 0;
        ++shown.unanswered;
    }
    call << QStringLiteral("VANTIX ver3.11") << replaces << QStringLiteral("jp.zel.vantix3")
         << summary << body << QStringList() << hints << int(0);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [bus, key](QDBusPendingCallWatcher* finished) {
                         const QDBusPendingReply<uint> reply = *finished;
                         if (reply.isError())
                             qCDebug(lcPlatform).noquote()
                                 << "notification not shown:" << reply.error().message();
                         if (!key.isEmpty())
                             answered(bus, key, reply.isError() ? 0 : reply.value());
                         finished->deleteLater();
                     });
}

void withdraw(const QString& key)
{
    auto found = g_shown.find(key);
    if (found == g_shown.end())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (found->id != 0 && bus.isConnected())
        close(bus, found->id);
    found->closed = found->id;
    found->id = 0;
    found->waiting.reset();
    if (found->unanswered > 0)
        found->withdrawn = true;
    else
        g_shown.erase(found);
}

} // namespace DesktopNotifications
