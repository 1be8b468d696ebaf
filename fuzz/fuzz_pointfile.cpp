// The shooting-information text a site publishes as point.txt, read as a poll reads it.
#include "FuzzSupport.h"
#include "core/monitor/PointFile.h"
#include "core/platform/Paths.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzInput(data, size);
    // The folder is made once per process and its point.txt is rewritten for each input, so every
    // read sees only this input's bytes.
    static QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("point.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    file.close();
    QString error;
    const auto info = PointFile::read(path, &error);
    // A read that gives no info must leave a reason in error, and an empty one aborts the run.
    if (!info && error.isEmpty())
        qFatal("a point file was refused without a reason");
    return 0;
}
