/*
 * Checks Leftovers in two ways: isTemporaryName tells the station's own temporary names from other
 * names, and removeAll, given a MonitorState, deletes such files from the station root and the
 * cameras' save folders while leaving everything else. TempStation maps the station's
 * Windows-style paths onto a temporary host tree through host() and writeHost(), so each case
 * builds its files under a fresh root.
 */
#include "TestSupport.h"
#include "core/app/Leftovers.h"
#include "core/platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// What a station killed in the middle of its writes leaves, and what its next start clears.
class tst_leftovers : public QObject
{
    Q_OBJECT
private slots:
    void theStationsTemporaryNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ours");
        // A temporary name is a target name, a dot, exactly 16 lowercase hex digits, then .part.
        // Each false row below breaks one part of that: only 2 digits, uppercase digits, an empty
        // target, no hex part, or no .part at all.
        QTest::newRow("settings") << "set.txt.0123456789abcdef.part" << true;
        QTest::newRow("picture") << "cam1261213024500.jpg.fedcba9876543210.part" << true;
        QTest::newRow("download") << "temp.jpg.00000000000000ff.part" << true;
        QTest::newRow("short number") << "set.txt.12.part" << false;
        QTest::newRow("capitals") << "set.txt.0123456789ABCDEF.part" << false;
        QTest::newRow("no target") << ".0123456789abcdef.part" << false;
        QTest::newRow("a site's file") << "notes.part" << false;
        QTest::newRow("archived picture") << "cam1261213024500.jpg" << false;
    }
    void theStationsTemporaryNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, ours);
        QCOMPARE(Leftovers::isTemporaryName(name), ours);
    }

    // Every folder the station writes into is cleared of its own temporary files; nothing
    // else goes: not a site's file, not a link or a folder with such a name, not what a link
    // points to, and not a folder reached through a link.
    void aStartClearsTheStationsFolders()
    {
        TempStation root;
        QTemporaryDir outside;
        MonitorState state;
        // Camera 1 has both of its save folders set, under vantex3 rather than the vantix3 root;
        // camera 2's folder is later replaced by a link to a directory outside the station.
        state.camera(1).SaveFilePass = QStringLiteral("c:\\zel\\vantex3\\cam1");
        state.camera(1).SaveIjyouFilePath = QStringLiteral("c:\\zel\\vantex3\\cam1ij");
        state.camera(2).SaveFilePass = QStringLiteral("c:\\zel\\vantex3\\linked");
        const QString hex = QStringLiteral(".0123456789abcdef.part");
        // No setting in state names cam3 under the root, yet its temporary file is expected to go.
        const QStringList gone{"c:\\zel\\vantix3\\set.txt" + hex,
                               "c:\\zel\\vantix3\\temp.jpg" + hex,
                               "c:\\zel\\vantix3\\cam3\\set.txt" + hex,
                               "c:\\zel\\vantex3\\cam1\\cam1261213024500.jpg" + hex,
                               "c:\\zel\\vantex3\\cam1ij\\cam1261213024500.jpg" + hex};
        // A plain settings file, a .part name without the hex part, and an archived picture all
        // carry no temporary suffix.
        const QStringList kept{"c:\\zel\\vantix3\\set.txt", "c:\\zel\\vantex3\\cam1\\notes.part",
                               "c:\\zel\\vantex3\\cam1\\cam1261213024500.jpg"};
        for (const QString& file : gone + kept)
            root.writeHost(file, "x");
        // theirs.jpg plus the hex suffix matches the temporary pattern. It can be reached both
        // through link.jpg and through camera 2's linked folder, so only declining to follow links
        // keeps it.
        const QString theirs = outside.filePath(QStringLiteral("theirs.jpg") + hex);
        QVERIFY(SafeFile::save(theirs, "theirs", false).ok());
        QVERIFY(QFile::link(theirs, root.host("c:\\zel\\vantix3\\link.jpg" + hex)));
        QVERIFY(QDir().mkpath(root.host("c:\\zel\\vantix3\\folder.jpg" + hex)));
        QVERIFY(QFile::link(outside.path(), root.host("c:\\zel\\vantex3\\linked")));

        Leftovers::removeAll(state);
        for (const QString& file : gone)
            QVERIFY2(!QFileInfo::exists(root.host(file)), qPrintable(file));
        for (const QString& file : kept)
            QVERIFY2(QFileInfo::exists(root.host(file)), qPrintable(file));
        // The link and the folder both carry temporary names, but neither is a regular file, so
        // both must survive.
        QVERIFY(QFileInfo(root.host("c:\\zel\\vantix3\\link.jpg" + hex)).isSymLink());
        QVERIFY(QFileInfo(root.host("c:\\zel\\vantix3\\folder.jpg" + hex)).isDir());
        QVERIFY(QFileInfo::exists(theirs));
    }
};

QTEST_GUILESS_MAIN(tst_leftovers)
#include "tst_leftovers.moc"
