#include "TestSupport.h"
#include "core/monitor/Archive.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

const QString kFolder = "c:\\arc";

void makeFile(const TempStation& station, const QString& name, qint64 size)
{
    QDir().mkpath(station.host(kFolder));
    QFile file(station.host(kFolder) + "/" + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size)); // sparse: large folders cost no disk
}

QStringList files(const TempStation& station)
{
    return QDir(station.host(kFolder)).entryList(QDir::Files, QDir::Name);
}

} // namespace

class tst_archive : public QObject
{
    Q_OBJECT
private slots:
    void name()
    {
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
        QTest::newRow("cap 0 deletes the first")
            << QStringList{"cam1a.jpg", "cam1b.jpg"} << QList<qint64>{10, 10} << 0 << "cam1a.jpg";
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
        const Module1::PreparedArchive result = Module1::Prepare_Archive_File(kFolder, 3, capMb);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QVERIFY(result.name.startsWith("c:\\arc\\cam3"));
        QCOMPARE(result.deleted, deleted.isEmpty() ? 0 : 1);
        QStringList expected = names;
        expected.removeAll(deleted);
        expected.sort();
        QCOMPARE(files(station), expected);
    }

    void missingFolderIsAnError()
    {
        TempStation station;
        const Module1::PreparedArchive result = Module1::Prepare_Archive_File("c:\\nowhere", 1, 5);
        QVERIFY(!result.ok());
        QVERIFY(result.error.contains("nowhere"));
    }

    void capText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cap"); // -1: not a number
        QTest::newRow("digits") << "5" << 5;
        QTest::newRow("spaces") << " 12 " << 12;
        QTest::newRow("half to even") << "2.5" << 2;
        QTest::newRow("fraction") << "2.6" << 3;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("word") << "five" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("too large") << "99999999999" << -1;
    }
    void capText()
    {
        QFETCH(QString, text);
        QFETCH(int, cap);
        const auto result = Module1::archiveCapMb(text);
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
        QVERIFY(!Module1::File_Exists("c:\\arc"));
    }
};

QTEST_APPLESS_MAIN(tst_archive)
#include "tst_archive.moc"
