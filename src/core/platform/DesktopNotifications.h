#pragma once

#include <QString>

// Notices for the events that need a person (a communication-error stop, an alarm) through
// the desktop's notification service (org.freedesktop.Notifications on the session bus).
// The call is asynchronous, so a slow service never holds a poll; where no bus or no service
// is there, nothing is shown and nothing is reported as an error.
namespace DesktopNotifications {

void setEnabled(bool enabled);
bool enabled();

// Sends one critical notice; it stays until the person dismisses it.
void notify(const QString& summary, const QString& body);

} // namespace DesktopNotifications
