/*
 * Tests the archive side of Module1: the archive file name, the size cap that deletes the first
 * archive file in name order, parsing of the cap text, event-log reporting of a full folder, and
 * refusals for missing or linked folders. Each test builds its own TempStation, so c:\arc maps
 * into a fresh folder. The central test is a seeded random walk. It interleaves cap decisions with
 * changes made by hand and compares each result of Prepare_Archive_File with freshDecision, an
 * independent model built from a new listing. Files are sized with resize, so caps in gigabytes
 * cost no disk.
 */
#include "TestSupport.h"
#include "core/monitor/Archive.h"
#include "core/platform/EventLog.h"
#include "core/platform/ShareCopy.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kFolder = "c:\\arc";

// A failing QVERIFY here records the failure and returns from this helper only.
void makeFile(const TempStation& station, const QString& name, qint64 size)
{
    QDir().mkpath(station.host(kFolder));
    QFile file(station.host(kFolder) + "/" + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size)); // sparse: large folders cost no disk
}

QStringList files(const TempStation& station)
{
    // Files only, sorted by name, for comparison with the sorted expected list in cap().
    return QDir(station.host(kFolder)).entryList(QDir::Files, QDir::Name);
}

// What a fresh listing of the folder decides for the cap: the first archive file in order when
// the folder's archive files add up to at least the cap, else nothing.
QString freshDecision(const QString& hostFolder, int capMb)
{
    // Without QDir::CaseSensitive the pattern matches any letter case. Hidden files and folders
    // are not listed, so .cam12.jpg, cam12.png, cam12.jpg.part and folders neither count nor go.
    QFileInfoList listed = QDir(hostFolder).entryInfoList({"cam*.jpg"}, QDir::Files, QDir::NoSort);
    if (listed.isEmpty())
        return {};
    // Names compare without regard to case, and an exact comparison breaks ties. "cam1.jpg" comes
    // before "Cam2.jpg", and two names that differ only in case still have a fixed order.
    std::sort(listed.begin(), listed.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const int order = a.fileName().compare(b.fileName(), Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a.fileName() < b.fileName();
    });
    qint64 total = 0;
    for (const QFileInfo& file : std::as_const(listed))
        total += file.size();
    // Megabytes here are 1,000,000 bytes, rounded down. For example, 5,000,000 + 4,999,999 =
    // 9,999,999 gives 9, which is below a cap of 10, so nothing goes. Cap 0 deletes whenever the
    // total is nonzero, but files that are all empty delete nothing.
    return total != 0 && total / 1000000 >= capMb ? listed.first().fileName() : QString();
}

// Names an operator or another program may leave in an archive folder: archive names in any
// letter case and others that the listing must leave out.
QString randomName(QRandomGenerator& random)
{
    // Only the first three shapes are archive names. The png, hidden, x-prefixed and .part shapes
    // must be left out.
    static const QStringList shapes = {"cam%1%2.jpg",     "CAM%1%2.JPG",  "Cam%1%2.jpg",
                                       "cam%1%2.png",     ".cam%1%2.jpg", "x%1%2.jpg",
                                       "cam%1%2.jpg.part"};
    // The first argument fills %1 with camera 1 to 4, and the second fills %2 with 0 to 19.
    return shapes[random.bounded(shapes.size())]
        .arg(1 + random.bounded(4))
        .arg(random.bounded(20)); // few names, so that they meet again
}

} // namespace

class tst_archive : public QObject
{
    Q_OBJECT
private slots:
    void name()
    {
        // Expected name: cam, camera 2, then yyMMddhhmmss, which gives 021207143005.
        const QDateTime when(QDate(2002, 12, 7), QTime(14, 30, 5));
        QCOMPARE(Module1::archiveFileName("D:\\arc", 2, when),
                 QString("D:\\arc\\cam2021207143005.jpg"));
    }

    void cap_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<int>("capMb");
        QTest::addColumn<QString>("deleted"); // empty: nothing deleted
        QTest::newRow("empty folder, cap 0") << QStringList{} << QList<qint64>{} << 0 << "";
        // With cap 0, any nonzero total deletes.
        QTest::newRow("cap 0 deletes the first")
            << QStringList{"cam1a.jpg", "cam1b.jpg"} << QList<qint64>{10, 10} << 0 << "cam1a.jpg";
        // 10,000,000 bytes is exactly 10 MB, which meets the cap.
        QTest::newRow("exactly at the cap") << QStringList{"cam1a.jpg", "cam1b.jpg"}
                                            << QList<qint64>{5000000, 5000000} << 10 << "cam1a.jpg";
        QTest::newRow("one byte below the cap")
            << QStringList{"cam1a.jpg", "cam1b.jpg"} << QList<qint64>{5000000, 4999999} << 10 << "";
        QTest::newRow("cam1 goes before cam2")
            << QStringList{"cam2021207000000.jpg", "cam1991231000000.jpg"}
            << QList<qint64>{3000000, 3000000} << 5 << "cam1991231000000.jpg";
        QTest::newRow("name order ignores letter case")
            << QStringList{"Cam2.jpg", "cam1.jpg"} << QList<qint64>{1, 1} << 0 << "cam1.jpg";
        QTest::newRow("other files neither count nor go")
            << QStringList{"a.jpg", "cam1.png", "cam3x.jpg"}
            << QList<qint64>{50000000, 50000000, 100} << 1 << "";
        // 3,000,000,000 bytes does not fit a 32-bit int. It is 3000 MB, which is at least 2999.
        QTest::newRow("above 2 GB in 64 bits")
            << QStringList{"cam1a.jpg", "cam1b.jpg"} << QList<qint64>{1500000000, 1500000000}
            << 2999 << "cam1a.jpg";
        QTest::newRow("above 2 GB, below the cap")
            << QStringList{"cam1a.jpg", "cam1b.jpg"} << QList<qint64>{1500000000, 1500000000}
            << 3001 << "";
    }
    void cap()
    {
        QFETCH(QStringList, names);
        QFETCH(QList<qint64>, sizes);
        QFETCH(int, capMb);
        QFETCH(QString, deleted);
        TempStation station;
        QDir().mkpath(station.host(kFolder));
        for (int i = 0; i < names.size(); ++i)
            makeFile(station, names[i], sizes[i]);
        // Camera 3, so the prepared name must start with cam3. Each call deletes at most one file.
        const Module1::PreparedArchive result = Module1::Prepare_Archive_File(kFolder, 3, capMb);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QVERIFY(result.name.startsWith("c:\\arc\\cam3"));
        QCOMPARE(result.deleted, deleted.isEmpty() ? 0 : 1);
        QStringList expected = names;
        // removeAll("") removes nothing when no deletion is expected.
        expected.removeAll(deleted);
        expected.sort();
        QCOMPARE(files(station), expected);
    }

    // The kept listing decides exactly as a fresh listing of the folder would, whatever the
    // station and others do in the folder between polls.
    void keptListingDecidesAsAFreshListing()
    {
        // A failing run names its seed; VANTIX_ARCHIVE_SEED=<seed> runs the same steps again.
        const QByteArray given = qgetenv("VANTIX_ARCHIVE_SEED");
        bool numeric = true;
        // A given seed must be all digits. An empty variable picks a new seed.
        const quint32 seed =
            given.isEmpty() ? QRandomGenerator::global()->generate() : given.toUInt(&numeric);
        QVERIFY2(numeric, "VANTIX_ARCHIVE_SEED is not a number");
        qInfo("seed %u (VANTIX_ARCHIVE_SEED=%u repeats this run)", seed, seed);
        QRandomGenerator random(seed);
        TempStation station;
        const QString folder = station.host(kFolder);
        QDir().mkpath(folder);
        // The picture to copy lives outside the archive folder, so the walk never deletes or
        // renames it.
        station.writeHost("c:\\picture.jpg", QByteArray(1000, 'p'));
        // Picks any entry, hidden files and folders included, or returns an empty string when the
        // folder is empty.
        const auto someFile = [&] {
            const QStringList all =
                QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            return all.isEmpty() ? QString() : folder + "/" + all[random.bounded(all.size())];
        };
        for (int step = 0; step < 3000; ++step) {
            const QString context = QStringLiteral("seed %1, step %2").arg(seed).arg(step);
            // Cases 0 and 1 make polls a quarter of all steps. The other six kinds of change share
            // the rest.
            switch (random.bounded(8)) {
            case 0:
            case 1: { // a poll: the cap decision, then the station's own copy into the archive
                const int capMb = random.bounded(4);
                // The model is computed before the call, because the call itself deletes.
                const QString expected = freshDecision(folder, capMb);
                // Both listings include . and .., so the difference between them is the deletion
                // count.
                const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden);
                // Seconds stay within 0 to 29, so prepared names often meet existing files and
                // folders.
                const QDateTime when(QDate(2026, 1, 1), QTime(0, 0, random.bounded(30)));
                const auto prepared =
                    Module1::Prepare_Archive_File(kFolder, 1 + random.bounded(4), capMb, when);
                QVERIFY2(prepared.ok(), qPrintable(context + ": " + prepared.error));
                QVERIFY2(prepared.deleted == (expected.isEmpty() ? 0 : 1), qPrintable(context));
                if (!expected.isEmpty())
                    QVERIFY2(!QFile::exists(folder + "/" + expected), qPrintable(context));
                QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden).size(),
                         before.size() - prepared.deleted);
                // A folder made by case 6 may carry the prepared name, and then no copy is made.
                if (!QFileInfo(station.host(prepared.name)).isDir())
                    QVERIFY(ShareCopy::copyWithinStation("c:\\picture.jpg", prepared.name).ok());
                break;
            }
            case 2: { // a file deleted by hand
                const QString victim = someFile();
                // Removing a folder as a file fails, so a failed remove falls back to
                // removeRecursively.
                if (!victim.isEmpty() && !QFile::remove(victim))
                    QDir(victim).removeRecursively();
                break;
            }
            case 3: { // a file added by hand, of 0 to 3 MB (sparse)
                const QString name = randomName(random);
                if (!QFileInfo(folder + "/" + name).isDir())
                    makeFile(station, name, random.bounded(3000000));
                break;
            }
            case 4: { // a file grown or shrunk in place
                const QString changed = someFile();
                QFile file(changed);
                if (!changed.isEmpty() && QFileInfo(changed).isFile())
                    QVERIFY(file.open(QIODevice::ReadWrite) &&
                            file.resize(random.bounded(3000000)));
                break;
            }
            case 5: { // a file renamed by hand, over another name or not
                const QString from = someFile();
                const QString to = folder + "/" + randomName(random);
                // The result is ignored: renames that fail, such as a file over a folder, simply
                // leave the folder as it was.
                if (!from.isEmpty())
                    std::rename(QFile::encodeName(from).constData(),
                                QFile::encodeName(to).constData());
                break;
            }
            case 6: // a folder that merely has an archive name
                QDir().mkpath(folder + "/" + randomName(random));
                break;
            case 7: // now and then the whole folder is replaced
                // Only one case-7 step in 20 replaces the folder.
                if (random.bounded(20) == 0) {
                    QDir(folder).removeRecursively();
                    QDir().mkpath(folder);
                }
                break;
            }
        }
    }

    // A folder held at its cap is one event-log line when a camera first finds it full (and
    // again at a new cap), then one line an hour with the count, never a line per picture.
    void aFullFolderIsLoggedOnceThenHourly()
    {
        TempStation station;
        EventLog::open(EventLog::kDefaultRetentionDays);
        for (int i = 0; i < 20; ++i)
            makeFile(station, QStringLiteral("cam1%1.jpg").arg(100 + i), 1000000);
        struct Poll
        {
            int camera;
            QTime time;
            int capMb;
        };
        const QDate day(2026, 1, 1);
        // Trace: 10:00:00 logs "reached"; 10:00:00, 10:00:01 and 10:30 make the 10:00 summary of
        // 3, written at 11:00:00. Then 11:00:00 and 11:59:59 make the 11:00 summary of 2, written
        // at 13:05. Camera 2 gets its own "reached". The cap change at 13:06 writes the 13:00
        // summary of 1, then "reached its cap of 1 MB". The 13:07 poll adds no line.
        const QList<Poll> polls = {
            {1, QTime(10, 0, 0), 0}, {1, QTime(10, 0, 1), 0},   {1, QTime(10, 30, 0), 0},
            {1, QTime(11, 0, 0), 0}, {1, QTime(11, 59, 59), 0}, {1, QTime(13, 5, 0), 0},
            {2, QTime(13, 5, 1), 0}, {1, QTime(13, 6, 0), 1},   {1, QTime(13, 7, 0), 1}};
        for (const Poll& poll : polls) {
            const auto prepared = Module1::Prepare_Archive_File(kFolder, poll.camera, poll.capMb,
                                                                QDateTime(day, poll.time));
            QVERIFY2(prepared.ok() && prepared.deleted == 1, qPrintable(prepared.error));
        }
        const QString folder = station.host(kFolder);
        const QString hours = QStringLiteral(" deleted from 2026-01-01 %1 to 2026-01-01 %2");
        const QStringList expected = {
            "camera 1: " + folder + " reached its cap of 0 MB",
            "camera 1: " + folder + " at its cap of 0 MB: 3 pictures" + hours.arg("10:00", "11:00"),
            "camera 1: " + folder + " at its cap of 0 MB: 2 pictures" + hours.arg("11:00", "12:00"),
            "camera 2: " + folder + " reached its cap of 0 MB",
            "camera 1: " + folder + " at its cap of 0 MB: 1 picture" + hours.arg("13:00", "14:00"),
            "camera 1: " + folder + " reached its cap of 1 MB"};
        QStringList lines;
        const QDir log(EventLog::folder());
        for (const QString& name : log.entryList({"*.log"}, QDir::Files, QDir::Name)) {
            QFile file(log.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            lines += QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        }
        QCOMPARE(lines.size(), expected.size());
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(lines[i].section(' ', 1).startsWith(expected[i]), qPrintable(lines[i]));
        // cam1100.jpg is first in name order, so it is the first file deleted.
        QVERIFY(lines[0].contains("first deleted " + folder + "/cam1100.jpg"));
    }

    void missingFolderIsAnError()
    {
        TempStation station;
        const Module1::PreparedArchive result = Module1::Prepare_Archive_File("c:\\nowhere", 1, 5);
        QVERIFY(!result.ok());
        QVERIFY(result.error.contains("nowhere"));
    }

    // An archive folder swapped for a link to somewhere else (a site that can write above it):
    // the cap deletes nothing there.
    void aLinkedFolderLosesNothingToTheCap()
    {
        TempStation station;
        QTemporaryDir outside;
        QFile theirs(outside.filePath("cam1000101000000.jpg"));
        // 2,000,000 bytes is above the 1 MB cap, so only the refusal of the link keeps the file.
        QVERIFY(theirs.open(QIODevice::WriteOnly) && theirs.resize(2'000'000));
        theirs.close();
        // QFile::link does not create parent folders, so the parent of the link is made first.
        QVERIFY(QDir().mkpath(station.root() + "/c"));
        QVERIFY(QFile::link(outside.path(), station.host(kFolder)));
        const Module1::PreparedArchive result = Module1::Prepare_Archive_File(kFolder, 1, 1);
        QVERIFY(!result.ok());
        QVERIFY2(result.error.contains("link"), qPrintable(result.error));
        QCOMPARE(result.deleted, 0);
        QVERIFY(theirs.exists());
    }

    // Without a cap (a size that is no number) a folder is listed but never thinned.
    void noCapNeverDeletes()
    {
        TempStation station;
        // 2,000,000 bytes would exceed a cap of 1 MB, so a surviving file shows that no cap
        // applied.
        station.writeHost("c:\\arc\\cam1000101000000.jpg", QByteArray(2'000'000, 'x'));
        const Module1::PreparedArchive result =
            Module1::Prepare_Archive_File("c:\\arc", 1, std::nullopt);
        QVERIFY(result.ok());
        QCOMPARE(result.deleted, 0);
        QVERIFY(result.name.startsWith("c:\\arc\\cam1"));
        QVERIFY(QFile::exists(station.host("c:\\arc\\cam1000101000000.jpg")));
        // Even without a cap the folder is still listed, so a missing folder still fails.
        QVERIFY(!Module1::Prepare_Archive_File("c:\\nowhere", 1, std::nullopt).ok());
    }

    void capText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cap"); // -1: not a number
        QTest::newRow("digits") << "5" << 5;
        QTest::newRow("spaces") << " 12 " << 12;
        // 2.5 rounds half to even, giving 2, while 2.6 gives 3.
        QTest::newRow("half to even") << "2.5" << 2;
        QTest::newRow("fraction") << "2.6" << 3;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("full-width digits") << QStringLiteral("５") << 5;
        QTest::newRow("full-width with a full-width space") << QStringLiteral("　１２　") << 12;
        QTest::newRow("unit typed") << "5MB" << -1;
        QTest::newRow("word") << "five" << -1;
        QTest::newRow("empty") << "" << -1;
        // Too large for an int, so it counts as no number.
        QTest::newRow("too large") << "99999999999" << -1;
    }
    void capText()
    {
        QFETCH(QString, text);
        QFETCH(int, cap);
        const auto result = Module1::archiveCapMb(text);
        // A value is expected exactly when the row's cap is 0 or more.
        QCOMPARE(result.has_value(), cap >= 0);
        if (result)
            QCOMPARE(*result, cap);
    }

    void fileExists()
    {
        TempStation station;
        QVERIFY(!Module1::File_Exists("c:\\arc\\IjyouFile.txt"));
        station.writeHost("c:\\arc\\IjyouFile.txt", "");
        QVERIFY(Module1::File_Exists("c:\\arc\\IjyouFile.txt"));
        // A folder does not count as an existing file.
        QVERIFY(!Module1::File_Exists("c:\\arc"));
    }
};

QTEST_APPLESS_MAIN(tst_archive)
#include "tst_archive.moc"
