// The archive step of every poll with 100 to 100,000 pictures in the archive folder, beside the
// least such a step can do: the oldest picture unlinked and the new one written under a
// temporary name and renamed into place (open, write, close, rename, unlink), both writing the
// picture from memory, where a poll holds it. The folder sits at its cap, as a station's does
// after its first days: each step deletes the first picture and writes the new one, so the
// folder keeps its size. Both report their system calls per step (counter syscalls, the whole
// process, see SyscallCount.h).

#include "ProcessCpu.h"
#include "SyscallCount.h"
#include "core/monitor/Archive.h"
#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kPictureBytes = 30000;
const QString kFolder = QStringLiteral("c:\\arc");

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
    }
    void use() const { Paths::setRoot(m_root.path()); }
    QString host() const { return Paths::toHost(kFolder); }
    qint32 capMb() const { return static_cast<qint32>(m_count * kPictureBytes / 1000000); }
    // The new picture, in memory as a poll has it.
    const QByteArray& picture() const { return m_picture; }

private:
    QTemporaryDir m_root;
    int m_count;
    QByteArray m_picture = QByteArray(kPictureBytes, 'p');
};

// One folder per size and user for the whole run: filling 100,000 files takes a while.
enum class User { Station, Bare };
const ArchiveFolder& folder(int count, User user)
{
    static std::map<std::pair<int, User>, std::unique_ptr<ArchiveFolder>> folders;
    auto& made = folders[{count, user}];
    if (!made)
        made = std::make_unique<ArchiveFolder>(count);
    made->use();
    return *made;
}

void BM_ArchiveStep(benchmark::State& state)
{
    const ArchiveFolder& archive = folder(static_cast<int>(state.range(0)), User::Station);
    // Each step a second later, as polls are; the first step lists the folder once.
    static QDateTime now(QDate(2026, 1, 1), QTime(0, 0));
    const auto step = [&] {
        now = now.addSecs(1);
        const auto prepared = Module1::Prepare_Archive_File(kFolder, 1, archive.capMb(), now);
        return prepared.ok() && prepared.deleted == 1 &&
               SafeFile::save(Paths::toHost(prepared.name), archive.picture(), false,
                              SafeFile::Flush::Lazy)
                   .ok();
    };
    if (!step()) {
        state.SkipWithError("the archive step failed");
        return;
    }
    std::vector<double> calls;
    ProcessCpu::Laps laps(state);
    SyscallCount::Laps counted(ProcessCpu::kSystemCallsPerReading);
    for (auto _ : state) {
        if (!step()) {
            state.SkipWithError("the archive step failed");
            break;
        }
        calls.push_back(double(counted.lap()));
        laps.lap();
    }
    SyscallCount::report(state, calls);
}

// The least an archive step can do: the oldest picture unlinked, the new one written to a
// temporary file and renamed into place, as the folder's names come in order.
void BM_BareUnlinkWriteRename(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const QByteArray folderPath = QFile::encodeName(folder(count, User::Bare).host()) + '/';
    std::deque<QByteArray> names;
    for (int i = 0; i < count; ++i)
        names.push_back(
            folderPath +
            QStringLiteral("cam%1%2.jpg").arg(1 + i % 4).arg(200000000000LL + i).toLatin1());
    std::sort(names.begin(), names.end());
    const QByteArray& picture = folder(count, User::Bare).picture();
    const QByteArray temporary = folderPath + ".new.jpg";
    qint64 next = 300000000000LL;
    std::vector<double> calls;
    ProcessCpu::Laps laps(state);
    SyscallCount::Laps counted(ProcessCpu::kSystemCallsPerReading);
    for (auto _ : state) {
        const QByteArray name = folderPath + "cam1" + QByteArray::number(next++) + ".jpg";
        const int fd = open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool ok = unlink(names.front().constData()) == 0 && fd >= 0 &&
                        write(fd, picture.constData(), size_t(picture.size())) == picture.size() &&
                        close(fd) == 0 && rename(temporary.constData(), name.constData()) == 0;
        if (!ok) {
            state.SkipWithError("the bare step failed");
            break;
        }
        names.pop_front();
        names.push_back(name);
        calls.push_back(double(counted.lap()));
        laps.lap();
    }
    SyscallCount::report(state, calls);
}

} // namespace

BENCHMARK(BM_ArchiveStep)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Iterations(2000) // each writes a picture: enough for a steady figure, little disk traffic
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareUnlinkWriteRename)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Iterations(2000)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    SyscallCount::start();
    benchmark::Initialize(&argc, argv);
    std::vector<ProcessCpu::Comparison> comparisons;
    for (const char* count : {"100", "1000", "10000", "100000"})
        comparisons.push_back({std::string("archive step vs bare unlink+write+rename, ") + count,
                               std::string("BM_ArchiveStep/") + count,
                               std::string("BM_BareUnlinkWriteRename/") + count});
    comparisons.push_back(
        {"archive step, 100,000 vs 100 files", "BM_ArchiveStep/100000", "BM_ArchiveStep/100"});
    ProcessCpu::runAndCompare(comparisons);
    benchmark::Shutdown();
    return 0;
}
