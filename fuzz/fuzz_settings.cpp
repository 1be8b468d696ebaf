// The settings loader on a start-up file and a camera file with the fuzzer's bytes, in a
// station root of its own. Whatever the files hold, loading ends with a filled state.
#include "FuzzSupport.h"
#include "core/platform/Paths.h"
#include "core/settings/MonitorState.h"
#include "core/settings/SettingsFiles.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzInput(data, size);
    static QTemporaryDir root;
    static const bool created = [] {
        Paths::setRoot(root.path());
        MonitorState state;
        Load_Settings(state); // writes the example files once
        return true;
    }();
    Q_UNUSED(created);
    for (const QString& path : {startSettingsPath(), cameraSettingsPath(2)}) {
        QFile file(Paths::toHost(path));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
    }
    MonitorState state;
    Load_Settings(state);
    return 0;
}
