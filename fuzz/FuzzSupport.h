#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>

// What every fuzz target shares: the input as bytes, and a quiet log, since the station logs
// every file it cannot read and a fuzzer feeds it nothing else.
inline QByteArray fuzzInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    Q_UNUSED(quiet);
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}
