/*
 * Reads keys from a QSettings file, writing each missing key with its default so the file lists
 * it. It also parses switch text and falls back, with a warning, on text it does not recognise.
 */
#include "core/platform/OptionsFile.h"

#include "core/platform/Logging.h"

#include <QSettings>

namespace OptionsFile {

QString valueOrDefault(QSettings& file, const QString& key, const QString& fallback)
{
    if (!file.contains(key))
        file.setValue(key, fallback);
    // The stored value is trimmed, so spaces around an edited value such as " true " still parse.
    return file.value(key).toString().trimmed();
}

std::optional<bool> parseSwitch(const QString& text)
{
    if (text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0 ||
        text == QStringLiteral("1"))
        return true;
    if (text.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0 ||
        text == QStringLiteral("0"))
        return false;
    return std::nullopt;
}

bool readSwitch(QSettings& file, const QString& key, bool fallback)
{
    const QString text =
        valueOrDefault(file, key, fallback ? QStringLiteral("true") : QStringLiteral("false"));
    if (const std::optional<bool> value = parseSwitch(text))
        return *value;
    qCWarning(lcStation).noquote()
        << file.fileName() << key << "=" << text << "is neither true nor false: keeping"
        << (fallback ? "true" : "false");
    return fallback;
}

} // namespace OptionsFile
