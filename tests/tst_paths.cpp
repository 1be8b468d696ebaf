/*
 * Checks Paths::toHost, which turns a station path in drive-letter or UNC form into a path under
 * the station root; a scoped guard fixes that root at /srv/st for the whole test object. Drive
 * letters become lower-case folders and backslashes become slashes. A UNC share goes under unc,
 * absolute POSIX paths are kept, and anything else is resolved against c/zel/vantix3 under the
 * root.
 */
#include "TestSupport.h"
#include "core/platform/Paths.h"

#include <QTest>

class tst_paths : public QObject
{
    Q_OBJECT
    const ScopedStationRoot m_root{QStringLiteral("/srv/st")};

private slots:
    void guardsPutTheStationBackAsTheyFoundIt()
    {
        {
            TempStation station;
            const ScopedTimeoutScale scale(5);
            QCOMPARE(Paths::root(), station.root());
            // With a scale of 5, a 10 000 timeout becomes 500; leaving the block must undo both
            // the scale and the temporary root.
            QCOMPARE(Timeouts::scaled(10'000), 500);
        }
        QCOMPARE(Paths::root(), QStringLiteral("/srv/st"));
        QCOMPARE(Timeouts::scaled(10'000), 10'000);
    }

    void toHost_data()
    {
        QTest::addColumn<QString>("station");
        QTest::addColumn<QString>("host");
        QTest::newRow("station folder") << "c:\\zel\\vantix3\\set.txt"
                                        << "/srv/st/c/zel/vantix3/set.txt";
        QTest::newRow("upper drive") << "D:\\arc\\cam2021207143005.jpg"
                                     << "/srv/st/d/arc/cam2021207143005.jpg";
        QTest::newRow("forward slash drive") << "c:/zel/x.jpg"
                                             << "/srv/st/c/zel/x.jpg";
        QTest::newRow("unc") << "\\\\cam1\\live3\\live1.jpg"
                             << "/srv/st/unc/cam1/live3/live1.jpg";
        QTest::newRow("posix") << "/var/pics/a.jpg"
                               << "/var/pics/a.jpg";
        QTest::newRow("posix joined with backslash") << "/var/pics\\cam1.jpg"
                                                     << "/var/pics/cam1.jpg";
        QTest::newRow("relative") << "temp.jpg"
                                  << "/srv/st/c/zel/vantix3/temp.jpg";
        // Repeated separators collapse into one.
        QTest::newRow("doubled separator") << "c:\\zel\\\\a.jpg"
                                           << "/srv/st/c/zel/a.jpg";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("drive alone") << "d:"
                                     << "/srv/st/d";
        QTest::newRow("drive without separator") << "d:x.jpg"
                                                 << "/srv/st/d/x.jpg";
        // Only a letter before the colon makes a drive, so '1:' is kept as part of a relative
        // name.
        QTest::newRow("digit is no drive") << "1:\\a.jpg"
                                           << "/srv/st/c/zel/vantix3/1:/a.jpg";
        // A line break inside the path stops it being read as a drive path, so it is resolved as
        // relative with the break kept; a break at the very end is dropped instead.
        QTest::newRow("line break ends no drive path") << "c:\\a\nb.jpg"
                                                       << "/srv/st/c/zel/vantix3/c:/a\nb.jpg";
        QTest::newRow("final line break") << "c:\\a.jpg\n"
                                          << "/srv/st/c/a.jpg";
    }
    void toHost()
    {
        QFETCH(QString, station);
        QFETCH(QString, host);
        QCOMPARE(Paths::toHost(station), host);
    }

    void joinThenMapEqualsNativeJoin()
    {
        // Joining with a backslash and then mapping must give the same result as mapping the
        // folder and appending a slash and the file name.
        QCOMPARE(Paths::toHost(Paths::join("c:\\zel\\vantex3\\cam1", "IjyouFile.txt")),
                 Paths::toHost("c:\\zel\\vantex3\\cam1") + "/IjyouFile.txt");
    }
};

QTEST_APPLESS_MAIN(tst_paths)
#include "tst_paths.moc"
