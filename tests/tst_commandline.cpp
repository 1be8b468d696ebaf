/*
 * Checks that CommandLine::parse picks the station's own options (--root with its value, --run,
 * and --version or its short form -v) out of arguments that also carry Qt's standard options. It
 * also checks that an unknown option or a stray positional argument is reported through a
 * non-empty error. Each data row is parsed after a program name is put in front, as argv would
 * have it, and the version text is checked on its own.
 */
#include "core/app/CommandLine.h"

#include <QTest>

// The station's command line, beside the options every Qt program takes.
class tst_commandline : public QObject
{
    Q_OBJECT
private slots:
    void optionsAreRead_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("run");
        QTest::addColumn<bool>("version");
        QTest::addColumn<bool>("error");
        QTest::newRow("own options")
            << QStringList{"--root", "/srv/st", "--run"} << "/srv/st" << true << false << false;
        QTest::newRow("version") << QStringList{"--version"} << "" << false << true << false;
        QTest::newRow("short version") << QStringList{"-v"} << "" << false << true << false;
        QTest::newRow("Qt's options between")
            << QStringList{"-style", "fusion",   "--root", "/srv/st",           "-platform",
                           "xcb",    "-reverse", "--run",  "-stylesheet=a.qss", "--display",
                           ":1"}
            << "/srv/st" << true << false << false;
        // -qwindowtitle takes the next word as its value, so --run is swallowed as the title: run
        // stays false and no error arises.
        QTest::newRow("a Qt option's value is not an argument")
            << QStringList{"-qwindowtitle", "--run"} << "" << false << false << false;
        QTest::newRow("unknown option")
            << QStringList{"--styles", "fusion"} << "" << false << false << true;
        // The last word comes after -style and its value, so nothing can claim it and it must be
        // an error.
        QTest::newRow("stray argument")
            << QStringList{"-style", "fusion", "fusion"} << "" << false << false << true;
    }
    void optionsAreRead()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, root);
        QFETCH(bool, run);
        QFETCH(bool, version);
        QFETCH(bool, error);
        const CommandLine line = CommandLine::parse(QStringList{"vantix3"} + arguments);
        QCOMPARE(!line.error.isEmpty(), error);
        // After a parse error the other fields are not compared.
        if (error)
            return;
        // An empty expected root means the row does not check the root at all.
        if (!root.isEmpty())
            QCOMPARE(line.root, root);
        QCOMPARE(line.run, run);
        QCOMPARE(line.version, version);
    }

    void theVersionIsThePackages()
    {
        QCOMPARE(CommandLine::versionText(), QStringLiteral("vantix3 3.11"));
    }
};

QTEST_GUILESS_MAIN(tst_commandline)
#include "tst_commandline.moc"
