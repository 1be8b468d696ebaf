#pragma once

#include "core/settings/SettingsFiles.h"

class QWidget;

// Tells the operator once what start-up did with the settings files: which were created
// with example values, and which could not be read (file and line).
void showLoadReport(QWidget* parent, const LoadReport& report);
