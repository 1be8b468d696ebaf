#include "TestSupport.h"
#include "core/monitor/Archive.h"
#include "core/platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Writer = std::function<Outcome(const QString& target)>;

// The ways the station writes a file: a whole save (settings, command files), a copy (display
// file, archive), a download streamed into its file.
Writer writerOf(const QString& kind, const QString& sourceHost)
{
    if (kind == QLatin1String("save"))
        return [](const QString& target) { return SafeFile::save(target, "station", true); };
    if (kind == QLatin1String("copy"))
        return [sourceHost](const QString& target) { return SafeFile::copy(sourceHost, target); };
    return [](const QString& target) {
        SafeFile::Replacement file(target, false);
        file.write("sta");
        file.write("tion");
        return file.commit(SafeFile::Flush::Lazy);
    };
}

mode_t modeOf(const QString& path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

bool makeFifo(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

} // namespace

// Whoever can write into one of the station's folders (a LAN site writes its marker into the
// archive folder) can place links and named pipes there. None of that may make the station
// write anywhere else, or wait.
class tst_safefile : public QObject
{
    Q_OBJECT
private slots:
    void plantedNamesNeitherRedirectNorBlockAWrite_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("planted"); // what waits at the target and at the old names
        for (const char* writer : {"save", "copy", "download"})
            for (const char* planted : {"link", "fifo"})
                QTest::addRow("%s over %s", writer, planted)
                    << QString::fromLatin1(writer) << QString::fromLatin1(planted);
    }
    void plantedNamesNeitherRedirectNorBlockAWrite()
    {
        QFETCH(QString, writer);
        QFETCH(QString, planted);
        QTemporaryDir dir;
        const QString folder = dir.filePath("archive");
        QVERIFY(QDir().mkpath(folder));
        const QString outside = dir.filePath("outside.txt");
        QFile out(outside);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write("precious") == 8);
        out.close();
        const QString source = dir.filePath("source.jpg");
        QFile src(source);
        QVERIFY(src.open(QIODevice::WriteOnly) && src.write("station") == 7);
        src.close();

        // The names earlier versions wrote through: <target>.<n>.part and QSaveFile's
        // <target>.XXXXXX, plus the target itself.
        const QString target = folder + QStringLiteral("/cam1261213024500.jpg");
        QStringList names{target};
        for (int n = 1; n <= 64; ++n)
            names << QStringLiteral("%1.%2.part").arg(target).arg(n);
        for (const QString& name : names) {
            if (planted == QLatin1String("link"))
                QVERIFY(QFile::link(outside, name));
            else
                QVERIFY(makeFifo(name));
        }

        const Outcome written = writerOf(writer, source)(target);
        QVERIFY2(written.ok(), qPrintable(written.error));
        QVERIFY(S_ISREG(modeOf(target))); // the link itself was replaced, not written through
        QFile result(target);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll(), QByteArray("station"));
        QFile untouched(outside);
        QVERIFY(untouched.open(QIODevice::ReadOnly));
        QCOMPARE(untouched.readAll(), QByteArray("precious"));
        if (writer == QLatin1String("save"))
            QCOMPARE(modeOf(target) & 0777, mode_t(0600));
        // Nothing of the station's own is left beside the planted names.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden).size(),
                 names.size());
    }

    // A site that can write above one of the station's folders swaps the folder (or one above
    // it) for a link to somewhere else: every writer refuses, and nothing appears there.
    void folderSwappedForALinkIsNeverWrittenThrough_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("linked");     // the folder below the root that becomes a link
        QTest::addColumn<bool>("writtenBefore"); // a real folder written into, then swapped
        for (const char* writer : {"save", "copy", "download"})
            for (const char* linked : {"x/alarm", "x"})
                for (bool writtenBefore : {false, true})
                    QTest::addRow("%s, %s linked%s", writer, linked,
                                  writtenBefore ? " after a write" : "")
                        << QString::fromLatin1(writer) << QString::fromLatin1(linked)
                        << writtenBefore;
    }
    void folderSwappedForALinkIsNeverWrittenThrough()
    {
        QFETCH(QString, writer);
        QFETCH(QString, linked);
        QFETCH(bool, writtenBefore);
        TempStation station;
        QTemporaryDir outside;
        QVERIFY(QDir().mkpath(outside.filePath("alarm")));
        const QString source = station.root() + QStringLiteral("/source.jpg");
        QVERIFY(SafeFile::save(source, "station", false).ok());
        const QString real = station.root() + QLatin1Char('/') + linked;
        if (writtenBefore) { // the folder is known to the station, then moved away
            QVERIFY(QDir().mkpath(station.root() + QStringLiteral("/x/alarm")));
            QVERIFY(
                writerOf(writer, source)(station.root() + QStringLiteral("/x/alarm/a.jpg")).ok());
            QVERIFY(QDir().rename(real, real + QStringLiteral(".moved")));
        }
        if (linked != QLatin1String("x"))
            QVERIFY(QDir().mkpath(station.root() + QStringLiteral("/x")));
        QVERIFY(QFile::link(
            linked == QLatin1String("x") ? outside.path() : outside.filePath("alarm"), real));

        const QString target = station.root() + QStringLiteral("/x/alarm/cam1261213024500.jpg");
        const Outcome written = writerOf(writer, source)(target);
        QVERIFY(!written.ok());
        QVERIFY2(written.error.contains(QStringLiteral("link")), qPrintable(written.error));
        QVERIFY(
            QDir(outside.filePath("alarm"))
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                .isEmpty());
        if (writtenBefore) // nor did the write go to the folder moved away
            QCOMPARE(QDir(real + QStringLiteral(".moved") +
                          (linked == QLatin1String("x") ? QStringLiteral("/alarm") : QString()))
                         .entryList(QDir::Files),
                     QStringList{"a.jpg"});
    }

    // A folder written into and then replaced by another real folder (the operator recreated
    // it): the next write goes to the folder now at the path, and removing works there too.
    void aReplacedFolderGetsTheNextWrite()
    {
        TempStation station;
        const QString folder = station.root() + QStringLiteral("/x/alarm");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(SafeFile::save(folder + QStringLiteral("/a.jpg"), "first", false).ok());
        QVERIFY(QDir().rename(folder, folder + QStringLiteral(".old")));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(SafeFile::save(folder + QStringLiteral("/b.jpg"), "second", false).ok());
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"b.jpg"});
        QCOMPARE(QDir(folder + QStringLiteral(".old")).entryList(QDir::Files),
                 QStringList{"a.jpg"});
        QVERIFY(SafeFile::remove(folder + QStringLiteral("/b.jpg")).ok());
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
        QVERIFY(!SafeFile::remove(folder + QStringLiteral("/a.jpg")).ok());
        QCOMPARE(QDir(folder + QStringLiteral(".old")).entryList(QDir::Files),
                 QStringList{"a.jpg"});
    }

    // The same folders as real folders, and the root itself reached through a link the
    // operator made: written as always.
    void realFoldersAndALinkedRootAreWritten()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("real/x/alarm")));
        QVERIFY(QFile::link(dir.filePath("real"), dir.filePath("root")));
        const ScopedStationRoot root(dir.filePath("root"));
        const QString target = dir.filePath("root/x/alarm/shown.jpg");
        const Outcome written = SafeFile::save(target, "picture", false);
        QVERIFY2(written.ok(), qPrintable(written.error));
        QByteArray bytes;
        QVERIFY(SafeFile::read(dir.filePath("real/x/alarm/shown.jpg"), 100, &bytes).ok());
        QCOMPARE(bytes, QByteArray("picture"));
    }

    // A folder on the disk of the station root is kept open between writes; one on another
    // disk (an archive disk, a share) is not, so the station never keeps it from being
    // unmounted.
    void onlyFoldersOnTheRootsDiskAreKeptOpen()
    {
        TempStation station;
        QTemporaryDir other(QStringLiteral("/dev/shm/tst_safefile-XXXXXX"));
        struct stat rootInfo = {}, otherInfo = {};
        if (!other.isValid() ||
            ::stat(QFile::encodeName(station.root()).constData(), &rootInfo) != 0 ||
            ::stat(QFile::encodeName(other.path()).constData(), &otherInfo) != 0 ||
            rootInfo.st_dev == otherInfo.st_dev)
            QSKIP("no second file system at /dev/shm");
        const auto openDescriptors = [] {
            return QDir(QStringLiteral("/proc/self/fd"))
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                .size();
        };
        const auto saveInto = [](const QString& folder) {
            QVERIFY(QDir().mkpath(folder));
            for (const char* name : {"/a.jpg", "/b.jpg"})
                QVERIFY(SafeFile::save(folder + QLatin1String(name), "picture", false).ok());
        };
        saveInto(station.root() + QStringLiteral("/display")); // the first under this root
        const qsizetype before = openDescriptors();
        saveInto(other.path());
        QCOMPARE(openDescriptors(), before);
        saveInto(station.root() + QStringLiteral("/arc"));
        QCOMPARE(openDescriptors(), before + 1);
    }

    // Someone who lists the folder while a file is written, to swap a link in at its name
    // before it is put in place, finds no name: the file has none until it is the target. On a
    // file system without unnamed files it has a temporary one, and a link swapped in there is
    // refused. Either way the write reaches neither the outside file nor, as a link, the target.
    void linkSwappedInAtTheTemporaryNameIsNeverPublished()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("archive");
        QVERIFY(QDir().mkpath(folder));
        const QString outside = dir.filePath("outside.txt");
        QVERIFY(SafeFile::save(outside, "precious", false).ok());
        const QString target = folder + QStringLiteral("/shown.jpg");
        QVERIFY(SafeFile::save(target, "old picture", false).ok());

        SafeFile::Replacement file(target, false);
        QVERIFY(file.write("new picture"));
        const QStringList temporary =
            QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden).filter(".part");
        QByteArray bytes;
        if (temporary.isEmpty()) { // nothing to swap: the new picture takes the name whole
            QVERIFY(file.commit(SafeFile::Flush::Lazy).ok());
            QVERIFY(SafeFile::read(target, 100, &bytes).ok());
            QCOMPARE(bytes, QByteArray("new picture"));
        } else {
            QCOMPARE(temporary.size(), 1);
            const QString swapped = folder + QLatin1Char('/') + temporary.first();
            QVERIFY(QFile::remove(swapped));
            QVERIFY(QFile::link(outside, swapped));
            QVERIFY(!file.commit(SafeFile::Flush::Lazy).ok());
            QVERIFY(SafeFile::read(target, 100, &bytes).ok());
            QCOMPARE(bytes, QByteArray("old picture"));
        }
        QVERIFY(S_ISREG(modeOf(target)));
        QVERIFY(SafeFile::read(outside, 100, &bytes).ok());
        QCOMPARE(bytes, QByteArray("precious"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden),
                 QStringList{"shown.jpg"});
    }

    // A file written over another keeps the other's permissions (an administrator's choice
    // for who may read it), unless it is its owner's alone; a new file gets the usual ones. A
    // link at the name lends none.
    void permissionsOfTheReplacedFileAreKept_data()
    {
        QTest::addColumn<QString>("before"); // "nothing", "link" or an octal mode
        QTest::addColumn<bool>("ownerOnly");
        QTest::addColumn<bool>("lazy");
        QTest::addColumn<int>("after"); // -1: the usual mode for a new file
        QTest::newRow("new file") << "nothing" << false << true << -1;
        QTest::newRow("new file, owner only") << "nothing" << true << false << 0600;
        QTest::newRow("over 0640") << "640" << false << false << 0640;
        QTest::newRow("over 0604, lazy") << "604" << false << true << 0604;
        QTest::newRow("over 0444") << "444" << false << false << 0444;
        QTest::newRow("over 0644, owner only") << "644" << true << false << 0600;
        QTest::newRow("over a link") << "link" << false << true << -1;
    }
    void permissionsOfTheReplacedFileAreKept()
    {
        QFETCH(QString, before);
        QFETCH(bool, ownerOnly);
        QFETCH(bool, lazy);
        QFETCH(int, after);
        QTemporaryDir dir;
        const QString target = dir.filePath("set.txt");
        const QString other = dir.filePath("other.txt");
        QVERIFY(SafeFile::save(other, "other", false).ok());
        QVERIFY(::chmod(QFile::encodeName(other).constData(), 0604) == 0);
        if (before == QLatin1String("link")) {
            QVERIFY(QFile::link(other, target));
        } else if (before != QLatin1String("nothing")) {
            QVERIFY(SafeFile::save(target, "old", false).ok());
            QVERIFY(::chmod(QFile::encodeName(target).constData(), before.toUInt(nullptr, 8)) == 0);
        }
        const mode_t mask = ::umask(0);
        ::umask(mask);
        const Outcome saved = SafeFile::save(
            target, "new", ownerOnly, lazy ? SafeFile::Flush::Lazy : SafeFile::Flush::ToDisk);
        QVERIFY2(saved.ok(), qPrintable(saved.error));
        QVERIFY(S_ISREG(modeOf(target)));
        QCOMPARE(modeOf(target) & 0777, after < 0 ? 0666 & ~mask : mode_t(after));
        QByteArray bytes;
        QVERIFY(SafeFile::read(target, 100, &bytes).ok());
        QCOMPARE(bytes, QByteArray("new"));
        QCOMPARE(modeOf(other) & 0777, mode_t(0604));
    }

    // What was at the target before a write, and how the write is committed: afterwards the
    // target holds the new bytes alone (or, for a folder, the write fails and the folder stays)
    // and no temporary or old file is left beside it.
    void replacingLeavesOnlyTheTarget_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("lazy");
        for (const char* before : {"nothing", "file", "folder"})
            for (bool lazy : {true, false})
                QTest::addRow("%s, %s", before, lazy ? "lazy" : "to disk")
                    << QString::fromLatin1(before) << lazy;
    }
    void replacingLeavesOnlyTheTarget()
    {
        QFETCH(QString, before);
        QFETCH(bool, lazy);
        QTemporaryDir dir;
        const QString target = dir.filePath("live1.jpg");
        if (before == QLatin1String("file"))
            QVERIFY(SafeFile::save(target, "old picture, longer than the new one", false).ok());
        else if (before == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
        SafeFile::Replacement file(target, false);
        QVERIFY(file.write("new picture"));
        const Outcome committed =
            file.commit(lazy ? SafeFile::Flush::Lazy : SafeFile::Flush::ToDisk);
        QCOMPARE(
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
            QStringList{"live1.jpg"});
        if (before == QLatin1String("folder")) {
            QVERIFY(!committed.ok());
            QVERIFY(QFileInfo(target + QStringLiteral("/inside")).isDir());
            return;
        }
        QVERIFY2(committed.ok(), qPrintable(committed.error));
        QByteArray bytes;
        QVERIFY(SafeFile::read(target, 100, &bytes).ok());
        QCOMPARE(bytes, QByteArray("new picture"));
    }

    // A named pipe or a folder at a name the station reads is no file: the answer comes at
    // once, with no writer on the pipe.
    void specialFilesAreNeverWaitedFor()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath("IjyouFile.txt");
        QVERIFY(makeFifo(fifo));
        QVERIFY(!Module1::File_Exists(fifo));
        QVERIFY(!Module1::File_Exists(dir.path()));
        QByteArray bytes;
        const Outcome read = SafeFile::read(fifo, 1000, &bytes);
        QVERIFY(!read.ok());
        QVERIFY2(read.error.contains(QLatin1String("not a regular file")), qPrintable(read.error));
        QVERIFY(!SafeFile::copy(fifo, dir.filePath("copy.jpg")).ok());
        QVERIFY(!QFile::exists(dir.filePath("copy.jpg")));

        QFile plain(dir.filePath("plain.txt"));
        QVERIFY(plain.open(QIODevice::WriteOnly) && plain.write("x") == 1);
        plain.close();
        QVERIFY(Module1::File_Exists(plain.fileName()));
    }

    // A picture copy takes only a JPEG; anything else leaves the target as it was.
    void pictureCopyTakesOnlyAJpeg_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("taken");
        QTest::newRow("jpeg") << makeJpeg(8, 8, Qt::red) << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("html error page") << QByteArray("<html>busy</html>") << false;
        QTest::newRow("two bytes of a jpeg") << QByteArray("\xFF\xD8") << false;
    }
    void pictureCopyTakesOnlyAJpeg()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        QVERIFY(SafeFile::save(dir.filePath("source.jpg"), bytes, false).ok());
        QVERIFY(SafeFile::save(dir.filePath("shown.jpg"), "old", false).ok());
        const Outcome copied = SafeFile::copy(dir.filePath("source.jpg"), dir.filePath("shown.jpg"),
                                              nullptr, SafeFile::Content::Picture);
        QCOMPARE(copied.ok(), taken);
        QByteArray shown;
        QVERIFY(SafeFile::read(dir.filePath("shown.jpg"), 1 << 20, &shown).ok());
        QCOMPARE(shown, taken ? bytes : QByteArray("old"));
    }
};

QTEST_GUILESS_MAIN(tst_safefile)
#include "tst_safefile.moc"
