/*
 * Checks that an InstanceLock on a folder keeps out a second lock on the same folder but not one
 * on another folder, and that destroying the holder frees the folder. It also checks that whatever
 * already sits at the lock file's name is replaced by a regular file, and that the file a link
 * there points to is left untouched. Each case works in its own QTemporaryDir, so no lock outlives
 * its test.
 */
#include "TestSupport.h"
#include "core/platform/InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// One station per station root: the lock that keeps a second one out.
class tst_instancelock : public QObject
{
    Q_OBJECT
private slots:
    void aSecondStationOnTheSameRootIsRefused()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("c/zel/vantix3"));
        // The station folder does not exist yet inside the fresh temporary directory, yet the lock
        // is expected to be held; its refusal text is printed if not. It is held in a unique_ptr
        // so the test can end it early with reset().
        auto first = std::make_unique<InstanceLock>(folder);
        QVERIFY2(first->held(), qPrintable(first->refusal()));
        {
            const InstanceLock second(folder);
            QVERIFY(!second.held());
            // Both locks live in this process, so the holder a refused lock reports is this test's
            // own pid.
            QCOMPARE(second.holder(), qint64(::getpid()));
            QVERIFY2(second.refusal().contains(QStringLiteral("another station")),
                     qPrintable(second.refusal()));
            QVERIFY(second.refusal().contains(folder));
        }
        // Another root is another station.
        const InstanceLock elsewhere(dir.filePath(QStringLiteral("other")));
        QVERIFY(elsewhere.held());
        // The first station's end lets the next one start.
        first.reset();
        // Only after reset() has destroyed the first lock may a new one on the same folder be
        // held.
        const InstanceLock next(folder);
        QVERIFY(next.held());
    }

    // Whatever was planted at the lock file's name neither blocks the start nor is followed.
    void somethingPlantedAtTheLockFileIsReplaced_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("link") << "link";
    }
    void somethingPlantedAtTheLockFileIsReplaced()
    {
        QFETCH(QString, planted);
        QTemporaryDir dir;
        const QString lockFile = dir.filePath(QString::fromLatin1(InstanceLock::kFileName));
        const QString outside = dir.filePath(QStringLiteral("outside.txt"));
        QFile theirs(outside);
        // outside.txt holds 8 bytes, the length of "precious", which write() must return.
        QVERIFY(theirs.open(QIODevice::WriteOnly) && theirs.write("precious") == 8);
        theirs.close();
        // A FIFO or a symlink to outside.txt takes the lock file's name before any lock is made.
        if (planted == QLatin1String("pipe"))
            QVERIFY(::mkfifo(QFile::encodeName(lockFile).constData(), 0600) == 0);
        else
            QVERIFY(QFile::link(outside, lockFile));
        const InstanceLock lock(dir.path());
        QVERIFY2(lock.held(), qPrintable(lock.refusal()));
        struct stat info = {};
        // lstat, not stat, so a link left at the name is seen as a link rather than as the regular
        // file it points to.
        QVERIFY(::lstat(QFile::encodeName(lockFile).constData(), &info) == 0 &&
                S_ISREG(info.st_mode));
        QVERIFY(theirs.open(QIODevice::ReadOnly));
        // The file the planted link pointed to must keep its contents.
        QCOMPARE(theirs.readAll(), QByteArray("precious"));
    }
};

QTEST_GUILESS_MAIN(tst_instancelock)
#include "tst_instancelock.moc"
