// The archive step of every poll with 100 to 100,000 pictures in the archive folder, beside the
// least such a step can do: the oldest picture unlinked and the new one written under a
// temporary name and renamed into place (open, write, close, rename, unlink), both writing the
// picture from memory, where a poll holds it. The folder sits at its cap, as a station's does
// after its first days: each step deletes the first picture and writes the new one, so the
// folder keeps its size. The new pictures are camera 4's, whose names come last, so both delete
// the same pictures in the same order, the oldest first, as a station does whose pictures were
// written long before they go (camera 1's new names would come before camera 2's old ones and
// have the station delete pictures it wrote a moment ago, still being written out). The two
// run in turns in each iteration and each step is judged against the bare step beside it
// (Pairs.h), with the system calls of both.

#include "Pairs.h"
#include "ProcessCpu.h"
#include "SyscallCount.h"
#include "core/monitor/Archive.h"
#include "core/platform/Paths.h"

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

// One folder per size and user for the whole run: filling 100,000 files takes a while. The
// station root is the folder's whose step was made last.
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

// The station's step, as a LAN poll makes it: the cap decision with the deletion of the first
// picture, then the new picture written into the same folder the way the station writes it
// (put in place whole under its name). Each step
// is a second later, as polls are, its time read as a poll reads its clock: the local time of a
// moment (QDateTime::currentDateTime()).
class StationStep
{
public:
    explicit StationStep(int count) : m_archive(folder(count, User::Station)) {}
    bool operator()()
    {
        m_now = QDateTime::fromMSecsSinceEpoch(m_moment += 1000);
        const auto prepared = Module1::Prepare_Archive_File(kFolder, 4, m_archive.capMb(), m_now);
        return prepared.ok() && prepared.deleted == 1 &&
               Module1::writeArchivePicture(prepared, m_archive.picture()).ok();
    }

private:
    const ArchiveFolder& m_archive;
    qint64 m_moment = QDateTime(QDate(2026, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    QDateTime m_now;
};

// The least an archive step can do: the oldest picture unlinked, the new one written to a
// temporary file and renamed into place, as the folder's names come in order.
class BareStep
{
public:
    explicit BareStep(int count)
        : m_folder(QFile::encodeName(folder(count, User::Bare).host()) + '/'),
          m_picture(folder(count, User::Bare).picture()), m_temporary(m_folder + ".new.jpg")
    {
        for (int i = 0; i < count; ++i)
            m_names.push_back(
                m_folder +
                QStringLiteral("cam%1%2.jpg").arg(1 + i % 4).arg(200000000000LL + i).toLatin1());
        std::sort(m_names.begin(), m_names.end());
    }
    bool operator()()
    {
        const QByteArray name = m_folder + "cam4" + QByteArray::number(m_next++) + ".jpg";
        if (unlink(m_names.front().constData()) != 0)
            return false;
        m_names.pop_front();
        const int fd =
            open(m_temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const bool written =
            write(fd, m_picture.constData(), size_t(m_picture.size())) == m_picture.size();
        if (close(fd) != 0 || !written || rename(m_temporary.constData(), name.constData()) != 0)
            return false;
        m_names.push_back(name);
        return true;
    }

private:
    QByteArray m_folder;
    const QByteArray& m_picture;
    QByteArray m_temporary;
    std::deque<QByteArray> m_names;
    qint64 m_next = 300000000000LL;
};

void BM_ArchiveStep(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    // Kept for the whole run with their folders, so that a repetition goes on where the last
    // one stopped: the bare step's oldest names and the station's clock move on together.
    static std::map<int, std::pair<std::unique_ptr<BareStep>, std::unique_ptr<StationStep>>> steps;
    auto& [bare, station] = steps[count];
    if (!station) {
        bare = std::make_unique<BareStep>(count);
        station = std::make_unique<StationStep>(count);
    }
    folder(count, User::Station).use(); // the station root is its folder's
    if (!(*station)()) { // the first step lists the folder once, as a station's first poll does
        state.SkipWithError("the archive step failed");
        return;
    }
    Pairs pairs(state);
    for (auto _ : state)
        if (!pairs.run(*station, *bare))
            break;
}

} // namespace

BENCHMARK(BM_ArchiveStep)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Iterations(2000) // each writes a picture: enough for a steady figure, little disk traffic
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
                               std::string("BM_ArchiveStep/") + count + ":baseline_us"});
    comparisons.push_back(
        {"archive step, 100,000 vs 100 files", "BM_ArchiveStep/100000", "BM_ArchiveStep/100"});
    ProcessCpu::runAndCompare(comparisons);
    benchmark::Shutdown();
    return 0;
}
