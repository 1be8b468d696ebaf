// The archive step of every poll with 100 to 100,000 pictures in the archive folder, beside a
// bare readdir of the same folder (the least a fresh listing must do, without even a stat per
// file). The folder sits at its cap, as a station's does after its first days: each step
// deletes the first picture and the station writes the new one, so the folder keeps its size.

#include "ProcessCpu.h"
#include "core/monitor/Archive.h"
#include "core/platform/Paths.h"
#include "core/platform/ShareCopy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace {

constexpr qint64 kPictureBytes = 30000;
const QString kFolder = QStringLiteral("c:\\arc");
const QString kPicture = QStringLiteral("c:\\picture.jpg");

// A station root whose archive folder holds count pictures of all four cameras from long ago
// (sparse, so a large folder costs no disk), adding up to exactly capMb().
class ArchiveFolder
{
public:
    explicit ArchiveFolder(int count) : m_count(count)
    {
        use();
        QDir().mkpath(host());
        for (int i = 0; i < count; ++i) {
            QFile file(host() +
                       QStringLiteral("/cam%1%2.jpg").arg(1 + i % 4).arg(200000000000LL + i));
            file.open(QIODevice::WriteOnly);
            file.resize(kPictureBytes);
        }
        QFile picture(Paths::toHost(kPicture));
        picture.open(QIODevice::WriteOnly);
        picture.write(QByteArray(kPictureBytes, 'p'));
    }
    void use() const { Paths::setRoot(m_root.path()); }
    QString host() const { return Paths::toHost(kFolder); }
    qint32 capMb() const { return static_cast<qint32>(m_count * kPictureBytes / 1000000); }

private:
    QTemporaryDir m_root;
    int m_count;
};

// One folder per size for the whole run: filling 100,000 files takes a while.
const ArchiveFolder& folder(int count)
{
    static std::map<int, std::unique_ptr<ArchiveFolder>> folders;
    auto& made = folders[count];
    if (!made)
        made = std::make_unique<ArchiveFolder>(count);
    made->use();
    return *made;
}

void BM_ArchiveStep(benchmark::State& state)
{
    const ArchiveFolder& archive = folder(static_cast<int>(state.range(0)));
    // Each step a second later, as polls are; the first step lists the folder once.
    static QDateTime now(QDate(2026, 1, 1), QTime(0, 0));
    const auto step = [&] {
        now = now.addSecs(1);
        const auto prepared = Module1::Prepare_Archive_File(kFolder, 1, archive.capMb(), now);
        return prepared.ok() && prepared.deleted == 1 &&
               ShareCopy::copyWithinStation(kPicture, prepared.name).ok();
    };
    if (!step()) {
        state.SkipWithError("the archive step failed");
        return;
    }
    ProcessCpu::Laps laps(state);
    for (auto _ : state) {
        if (!step()) {
            state.SkipWithError("the archive step failed");
            break;
        }
        laps.lap();
    }
}

void BM_BareReaddir(benchmark::State& state)
{
    const QByteArray path = QFile::encodeName(folder(static_cast<int>(state.range(0))).host());
    ProcessCpu::Laps laps(state);
    for (auto _ : state) {
        DIR* dir = opendir(path.constData());
        long entries = 0;
        while (readdir(dir))
            ++entries;
        closedir(dir);
        benchmark::DoNotOptimize(entries);
        laps.lap();
    }
}

} // namespace

BENCHMARK(BM_ArchiveStep)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Iterations(2000) // each writes a picture: enough for a steady figure, little disk traffic
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareReaddir)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::vector<ProcessCpu::Comparison> comparisons;
    for (const char* count : {"100", "1000", "10000", "100000"})
        comparisons.push_back({std::string("archive step vs bare readdir, ") + count + " files",
                               std::string("BM_ArchiveStep/") + count,
                               std::string("BM_BareReaddir/") + count});
    comparisons.push_back(
        {"archive step, 100,000 vs 100 files", "BM_ArchiveStep/100000", "BM_ArchiveStep/100"});
    ProcessCpu::runAndCompare(comparisons);
    benchmark::Shutdown();
    return 0;
}
