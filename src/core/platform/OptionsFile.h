#pragma once

#include <QString>
#include <optional>

class QSettings;

// Reading the station's own INI file: every key the file lacks is added with its default, so an
// administrator finds each option to edit, and a value that is not understood keeps its default.
namespace OptionsFile {

// The value of key, written with its default when the file lacks it.
QString valueOrDefault(QSettings& file, const QString& key, const QString& fallback);

// "true"/"1" and "false"/"0" (in any case); nothing for anything else.
std::optional<bool> parseSwitch(const QString& text);

// A switch of the file: its default, written when missing, or kept with a warning naming the
// key when the value is neither true nor false.
bool readSwitch(QSettings& file, const QString& key, bool fallback);

} // namespace OptionsFile
