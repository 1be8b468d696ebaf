/*
 * Defines each subsystem's logging category under the "vantix." prefix; QtInfoMsg is the lowest
 * level a category shows when no logging rule overrides it.
 */
#include "core/platform/Logging.h"

Q_LOGGING_CATEGORY(lcSettings, "vantix.settings", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTransfer, "vantix.transfer", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMonitor, "vantix.monitor", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMulti, "vantix.multi", QtInfoMsg)
Q_LOGGING_CATEGORY(lcControl, "vantix.control", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlatform, "vantix.platform", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStation, "vantix.station", QtInfoMsg)
Q_LOGGING_CATEGORY(lcReview, "vantix.review", QtInfoMsg)
