#pragma once

#include <QLoggingCategory>

// One logging category per subsystem, so a person can filter what the station says with
// QT_LOGGING_RULES (for example "vantix.transfer.debug=true" or "vantix.*.info=false").
// A failure is one line naming the camera, the step and the reason; never a password.
// Information and above are on by default; debug lines are off unless a rule turns them on.
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcTransfer)
Q_DECLARE_LOGGING_CATEGORY(lcMonitor)
Q_DECLARE_LOGGING_CATEGORY(lcMulti)
Q_DECLARE_LOGGING_CATEGORY(lcControl)
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
Q_DECLARE_LOGGING_CATEGORY(lcStation)
Q_DECLARE_LOGGING_CATEGORY(lcReview)
