// The archive step of every poll beside the least any implementation must do: one readdir
// and one stat per file of the folder.

#include "core/monitor/Archive.h"
#include "core/platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// A station root whose archive folder c:\arc holds count archive files of 30 kB.
class ArchiveFolder
{
public:
    explicit ArchiveFolder(int count)
    {
        Paths::setRoot(m_root.path());
        m_host = Paths::toHost(QStringLiteral("c:\\arc"));
        QDir().mkpath(m_host);
        for (int i = 0; i < count; ++i) {
            QFile file(m_host +
                       QStringLiteral("/cam%1%2.jpg").arg(1 + i % 4).arg(200000000000LL + i));
            file.open(QIODevice::WriteOnly);
            file.resize(30000);
        }
    }
    QString host() const { return m_host; }

private:
    QTemporaryDir m_root;
    QString m_host;
};

void BM_PrepareArchiveFile(benchmark::State& state)
{
    ArchiveFolder folder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A cap far above the folder: the listing and the sum, no deletion.
        const auto prepared = Module1::Prepare_Archive_File(QStringLiteral("c:\\arc"), 1, 100000);
        benchmark::DoNotOptimize(prepared.name);
    }
}

void BM_BareReaddirStat(benchmark::State& state)
{
    ArchiveFolder folder(static_cast<int>(state.range(0)));
    const QByteArray path = QFile::encodeName(folder.host());
    for (auto _ : state) {
        DIR* dir = opendir(path.constData());
        long long total = 0;
        while (const dirent* entry = readdir(dir)) {
            struct stat info;
            if (fstatat(dirfd(dir), entry->d_name, &info, 0) == 0)
                total += info.st_size;
        }
        closedir(dir);
        benchmark::DoNotOptimize(total);
    }
}

} // namespace

BENCHMARK(BM_PrepareArchiveFile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareReaddirStat)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
