// Time-lapse clips of the archive: frames and duration as written (read back with
// libavformat), pictures that cannot be decoded skipped and counted, the time burnt in, and a
// cancel, a full disk or a read-only folder leaving no file behind.

#include "ReviewArchive.h"
#include "TestSupport.h"
#include "core/review/TimeLapseExport.h"
#include "core/review/TimeStampBurn.h"

#include <QSignalSpy>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Everything in a folder but the given names.
QStringList leftIn(const QString& folder, const QStringList& except = {})
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : except)
        names.removeAll(name);
    return names;
}

// A small tmpfs of the test's own, mounted while it lives (the station's user must be root).
class SmallTmpfs
{
public:
    SmallTmpfs(const QString& path, const char* options, unsigned long flags = 0) : m_path(path)
    {
        QDir().mkpath(path);
        m_mounted =
            ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", flags, options) == 0;
        m_error = m_mounted ? 0 : errno;
    }
    ~SmallTmpfs()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    QString why() const { return QString::fromLocal8Bit(std::strerror(m_error)); }

private:
    QString m_path;
    bool m_mounted = false;
    int m_error = 0;
};

} // namespace

class tst_timelapseexport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void writesTheClip_data();
    void writesTheClip();
    void cancelLeavesNothing();
    void cancelOfARunningExport();
    void fullDiskLeavesNothing();
    void readOnlyFolderLeavesNothing();
    void nothingToEncode();
    void burnsTheTime();
    void decodesStraightToPlanes();
    void picturesOfAnotherSizeAreScaled();

private:
    TimeLapseRequest request(PictureStamp from, PictureStamp to, const QString& target) const;

    QTemporaryDir m_dir;
    ArchiveIndex m_archive;
    QString folder() const { return m_dir.filePath(QStringLiteral("archive")); }
};

void tst_timelapseexport::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(TimeLapse::encoderAvailable(), "FFmpeg's libavcodec here has no libx264");
    ReviewArchive(folder(), m_dir.filePath(QStringLiteral("alarm")));
    m_archive = ArchiveIndex(folder(), 1);
    QVERIFY(m_archive.scan().ok());
}

TimeLapseRequest tst_timelapseexport::request(PictureStamp from, PictureStamp to,
                                              const QString& target) const
{
    TimeLapseRequest request;
    request.camera = 1;
    request.folderHost = folder();
    const auto [first, last] = m_archive.range(from, to);
    request.pictures.assign(m_archive.stamps().begin() + qsizetype(first),
                            m_archive.stamps().begin() + qsizetype(last));
    request.targetHost = target;
    return request;
}

void tst_timelapseexport::writesTheClip_data()
{
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<int>("fps");
    QTest::addColumn<bool>("burn");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("skipped");

    // Across midnight: the outage has no frames, the broken picture is skipped.
    QTest::newRow("whole archive, 30/s") << ReviewArchive::first() << ReviewArchive::last() + 1
                                         << 30 << true << ReviewArchive::pictures() - 1 << 1;
    QTest::newRow("alarm minute, 10/s, no time")
        << ReviewArchive::alarmFrom() << ReviewArchive::alarmFrom() + 60 << 10 << false << 60 << 0;
    QTest::newRow("one picture, 1/s")
        << ReviewArchive::first() << ReviewArchive::first() + 1 << 1 << true << 1 << 0;
    QTest::newRow("broken picture first")
        << ReviewArchive::corrupt() << ReviewArchive::corrupt() + 5 << 25 << true << 4 << 1;
}

void tst_timelapseexport::writesTheClip()
{
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(int, fps);
    QFETCH(bool, burn);
    QFETCH(int, frames);
    QFETCH(int, skipped);
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("clip.mp4"));
    TimeLapseRequest job = request(from, to, target);
    job.framesPerSecond = fps;
    job.burnTime = burn;
    std::atomic<bool> cancelled{false};
    int reported = 0;
    const TimeLapseResult result =
        TimeLapse::encode(job, cancelled, [&](int done) { reported = done; });
    QCOMPARE(int(result.status), int(TimeLapseResult::Status::Written));
    QCOMPARE(result.frames, frames);
    QCOMPARE(result.skipped, skipped);
    QCOMPARE(reported, int(job.pictures.size()));
    if (skipped > 0)
        QVERIFY2(result.message.contains(QStringLiteral("%1 枚は飛ばしました").arg(skipped)),
                 qPrintable(result.message));
    QCOMPARE(leftIn(out.path()), QStringList{QStringLiteral("clip.mp4")});

    const TimeLapse::ClipFacts clip = TimeLapse::probe(target);
    QVERIFY(clip.opened);
    QCOMPARE(clip.codec, QStringLiteral("h264"));
    QCOMPARE(clip.pixelFormat, QStringLiteral("yuv420p"));
    QCOMPARE(clip.width, 160);
    QCOMPARE(clip.height, 120);
    QCOMPARE(clip.frames, frames);
    QVERIFY2(qAbs(clip.seconds - double(frames) / fps) < 0.5 / fps,
             qPrintable(QString::number(clip.seconds)));
    QVERIFY(qAbs(clip.frameRate - fps) < 0.01);
}

void tst_timelapseexport::cancelLeavesNothing()
{
    QTemporaryDir out;
    const TimeLapseRequest job =
        request(ReviewArchive::first(), ReviewArchive::last() + 1, out.filePath("clip.mp4"));
    std::atomic<bool> cancelled{false};
    const TimeLapseResult result = TimeLapse::encode(job, cancelled, [&](int done) {
        if (done == 10)
            cancelled = true;
    });
    QCOMPARE(int(result.status), int(TimeLapseResult::Status::Cancelled));
    QVERIFY(result.frames <= 10);
    QVERIFY2(leftIn(out.path()).isEmpty(), qPrintable(leftIn(out.path()).join(' ')));
}

void tst_timelapseexport::cancelOfARunningExport()
{
    QTemporaryDir out;
    TimeLapseExport running(
        request(ReviewArchive::first(), ReviewArchive::last() + 1, out.filePath("clip.mp4")));
    QSignalSpy finished(&running, &TimeLapseExport::finished);
    running.start();
    running.cancel();
    QVERIFY(finished.wait(60'000));
    const auto result = finished.at(0).at(0).value<TimeLapseResult>();
    QCOMPARE(int(result.status), int(TimeLapseResult::Status::Cancelled));
    QVERIFY(leftIn(out.path()).isEmpty());
}

void tst_timelapseexport::fullDiskLeavesNothing()
{
    const QString where = m_dir.filePath(QStringLiteral("full"));
    const SmallTmpfs disk(where, "size=200k");
    if (!disk.mounted())
        QSKIP(qPrintable(QStringLiteral("a small tmpfs for a full disk cannot be mounted here "
                                        "(needs root): %1")
                             .arg(disk.why())));
    // Fill it, leaving less than a clip needs.
    QFile filler(where + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    const TimeLapseRequest job =
        request(ReviewArchive::first(), ReviewArchive::last() + 1, where + "/clip.mp4");
    std::atomic<bool> cancelled{false};
    const TimeLapseResult result = TimeLapse::encode(job, cancelled, [](int) {});
    QCOMPARE(int(result.status), int(TimeLapseResult::Status::Failed));
    QVERIFY2(result.message.contains(QStringLiteral("空き容量")), qPrintable(result.message));
    QCOMPARE(leftIn(where), QStringList{QStringLiteral("filler")});
}

void tst_timelapseexport::readOnlyFolderLeavesNothing()
{
    const QString where = m_dir.filePath(QStringLiteral("readonly"));
    const SmallTmpfs disk(where, "size=1m", MS_RDONLY);
    if (!disk.mounted())
        QSKIP(qPrintable(QStringLiteral("a read-only tmpfs cannot be mounted here (needs root): %1")
                             .arg(disk.why())));
    const TimeLapseRequest job =
        request(ReviewArchive::first(), ReviewArchive::first() + 60, where + "/clip.mp4");
    std::atomic<bool> cancelled{false};
    const TimeLapseResult result = TimeLapse::encode(job, cancelled, [](int) {});
    QCOMPARE(int(result.status), int(TimeLapseResult::Status::Failed));
    QVERIFY2(result.message.contains(QStringLiteral("書き込めない")), qPrintable(result.message));
    QVERIFY(leftIn(where).isEmpty());
}

void tst_timelapseexport::nothingToEncode()
{
    QTemporaryDir out;
    TimeLapseRequest job =
        request(ReviewArchive::corrupt(), ReviewArchive::corrupt() + 1, out.filePath("clip.mp4"));
    std::atomic<bool> cancelled{false};
    const TimeLapseResult result = TimeLapse::encode(job, cancelled, [](int) {});
    QCOMPARE(int(result.status), int(TimeLapseResult::Status::Failed));
    QCOMPARE(result.message, QStringLiteral("書き出せる画像がありません。"));
    QVERIFY(leftIn(out.path()).isEmpty());
}

void tst_timelapseexport::burnsTheTime()
{
    constexpr int width = 320, height = 240;
    std::vector<uchar> luma(size_t(width * height), 100), blue(size_t(width * height / 4), 200),
        red(size_t(width * height / 4), 60);
    const JpegDecode::Planes frame{{luma.data(), blue.data(), red.data()},
                                   {width, width / 2, width / 2}};
    TimeStampBurn::draw(frame, width, height, QStringLiteral("2026/12/13 00:05:00"));
    const int white = int(std::count(luma.begin(), luma.end(), uchar(235)));
    const int black = int(std::count(luma.begin(), luma.end(), uchar(16)));
    QVERIFY(white > 100);
    QVERIFY(black > white);
    QCOMPARE(luma.front(), uchar(100));                               // above the box: untouched
    QCOMPARE(luma.back(), uchar(100));                                // right of it too
    QCOMPARE(luma[size_t((height - 1) * width)], uchar(16));          // its lower left corner
    QCOMPARE(blue[size_t((height / 2 - 1) * width / 2)], uchar(128)); // no colour in the box
    QCOMPARE(red.front(), uchar(60));
    // A frame smaller than the text is drawn into without writing outside it.
    std::vector<uchar> tiny(16 * 8, 100), tinyColour(8 * 4, 128);
    TimeStampBurn::draw({{tiny.data(), tinyColour.data(), tinyColour.data()}, {16, 8, 8}}, 16, 8,
                        QStringLiteral("2026/12/13 00:05:00"));
}

void tst_timelapseexport::decodesStraightToPlanes()
{
    // A camera's 4:2:0 JPEG gives its planes as they are: red is luma 76, Cr 255 (full range).
    std::vector<uchar> y(160 * 120), cb(80 * 60), cr(80 * 60);
    const JpegDecode::Planes planes{{y.data(), cb.data(), cr.data()}, {160, 80, 80}};
    const QByteArray red = makeJpeg(160, 120, Qt::red);
    QCOMPARE(int(JpegDecode::decodeYuv420(red, QSize(160, 120), planes)),
             int(JpegDecode::Status::Decoded));
    QVERIFY(qAbs(int(y[160 * 60 + 80]) - 76) <= 3);
    QVERIFY(cr[80 * 30 + 40] >= 250);
    QVERIFY(qAbs(int(cb[80 * 30 + 40]) - 85) <= 4);
    // Another size, or no JPEG at all.
    QCOMPARE(int(JpegDecode::decodeYuv420(red, QSize(320, 240), planes)),
             int(JpegDecode::Status::Unsupported));
    QCOMPARE(int(JpegDecode::decodeYuv420("\xFF\xD8\xFF no picture", QSize(160, 120), planes)),
             int(JpegDecode::Status::Refused));
}

void tst_timelapseexport::picturesOfAnotherSizeAreScaled()
{
    // The first picture sets the clip's size; a larger one is decoded to it.
    QTemporaryDir dir;
    const PictureStamp first = ReviewArchive::first();
    ReviewArchive::write(dir.path(), PictureStamps::name(3, first), makeJpeg(160, 120, Qt::red));
    ReviewArchive::write(dir.path(), PictureStamps::name(3, first + 1),
                         makeJpeg(322, 242, Qt::blue));
    TimeLapseRequest job;
    job.camera = 3;
    job.folderHost = dir.path();
    job.pictures = {first, first + 1};
    job.targetHost = dir.filePath(QStringLiteral("clip.mp4"));
    job.burnTime = true;
    std::atomic<bool> cancelled{false};
    const TimeLapseResult result = TimeLapse::encode(job, cancelled, [](int) {});
    QCOMPARE(int(result.status), int(TimeLapseResult::Status::Written));
    QCOMPARE(result.frames, 2);
    const TimeLapse::ClipFacts clip = TimeLapse::probe(job.targetHost);
    QCOMPARE(clip.frames, 2);
    QCOMPARE(clip.width, 160);
}

QTEST_GUILESS_MAIN(tst_timelapseexport)
#include "tst_timelapseexport.moc"
