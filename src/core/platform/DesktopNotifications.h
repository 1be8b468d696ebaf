#pragma once

#include <QString>

// Notices for the events that need a person (a communication-error stop, an alarm) through
// the desktop's notification service (org.freedesktop.Notifications on the session bus).
// A notice is withdrawn when what it tells of is over.
// The call is asynchronous, so a slow service never holds a poll; where no bus or no service
// is there, nothing is shown and nothing is reported as an error.
namespace DesktopNotifications {

void setEnabled(bool enabled);
bool enabled();

// Sends one critical notice; it stays until the person dismisses it or it is withdrawn. key
// names what it is about ("camera 2 alarm"): a later notice with the same key replaces it.
void notify(const QString& summary, const QString& body, const QString& key = {});
// What the notice of key told is over: it is closed on the desktop (also when the service has
// not yet answered with its id). Nothing happens when no notice of key is shown.
void withdraw(const QString& key);

} // namespace DesktopNotifications
