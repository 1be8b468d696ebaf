/*
 * Checks RecordReader and RecordWriter, which read and write a comma-separated record file in
 * CP932. The reader hands out one field at a time across line ends. Each RecordField carries ok(),
 * a value or an error, and the line it came from. The writer collects label and value pairs, one
 * per line, and encodes them all in one go, failing on text that CP932 cannot hold.
 */
#include "core/common/RecordFile.h"

#include <QTest>

class tst_recordfile : public QObject
{
    Q_OBJECT
private slots:
    void fields_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("quoted keeps comma and spaces")
            << QByteArray("\"label\",\" a, b \"\r\n") << QStringList{"label", " a, b "};
        // Leading blanks are skipped and an unquoted value is trimmed at its end as well, so "12
        // " reads as "12".
        QTest::newRow("blanks before fields skipped")
            << QByteArray("  \"l\",   12  \r\n") << QStringList{"l", "12"};
        QTest::newRow("unquoted is cut at comma")
            << QByteArray("\"p\",main gate, north\r\n") << QStringList{"p", "main gate", "north"};
        // Anything after a closing quote, up to the comma, is dropped.
        QTest::newRow("text after closing quote ignored")
            << QByteArray("\"a\"xyz,\"b\"\r\n") << QStringList{"a", "b"};
        // Line ends only separate fields: the reader returns a flat stream of values, not rows.
        QTest::newRow("fields run across lines")
            << QByteArray("\"a\",\"b\"\r\n\"c\",-5\r\n") << QStringList{"a", "b", "c", "-5"};
        QTest::newRow("lone LF line ends")
            << QByteArray("\"a\",1\n\"b\",2") << QStringList{"a", "1", "b", "2"};
        QTest::newRow("empty quoted value") << QByteArray("\"a\",\"\"\r\n") << QStringList{"a", ""};
        // A comma before the line end gives an empty value ahead of the next line's first field.
        QTest::newRow("trailing comma gives empty field")
            << QByteArray("a,\r\nb\r\n") << QStringList{"a", "", "b"};
        QTest::newRow("cp932 text")
            << QByteArray("\"\x8e\x42\x89\x65\x8f\xea\x8f\x8a\",\"\x90\xb3\x96\xe5\"\r\n")
            << QStringList{QStringLiteral("撮影場所"), QStringLiteral("正門")};
    }
    void fields()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        RecordReader reader(bytes);
        for (const QString& value : expected) {
            const RecordField field = reader.readText();
            QVERIFY2(field.ok(), qPrintable(field.error));
            QCOMPARE(field.value, value);
        }
        // Reading past the last field fails rather than returning an empty value.
        QVERIFY(!reader.readText().ok()); // nothing more
    }

    void errorsNameTheLine()
    {
        RecordReader reader(QByteArray("\"a\",1\r\n\"b\",\x81\r\n"));
        QVERIFY(reader.readText().ok());
        QVERIFY(reader.readText().ok());
        const RecordField bad = reader.readText();
        QVERIFY(!bad.ok());
        QCOMPARE(bad.line, 2);

        RecordReader shortFile(QByteArray("\"a\"\r\n"));
        QVERIFY(shortFile.readText().ok());
        // Reading past the end of a one-line file reports the line after it.
        const RecordField past = shortFile.readText();
        QVERIFY(!past.ok());
        QCOMPARE(past.line, 2);
    }

    void int16_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << QByteArray("1000") << true << 1000;
        QTest::newRow("negative") << QByteArray("-1") << true << -1;
        QTest::newRow("quoted") << QByteArray("\"42\"") << true << 42;
        QTest::newRow("max") << QByteArray("32767") << true << 32767;
        QTest::newRow("min") << QByteArray("-32768") << true << -32768;
        // One past the qint16 maximum is refused, not wrapped.
        QTest::newRow("overflow") << QByteArray("32768") << false << 0;
        QTest::newRow("word") << QByteArray("ten") << false << 0;
        QTest::newRow("empty") << QByteArray("") << false << 0;
        QTest::newRow("fraction") << QByteArray("1.5") << false << 0;
    }
    void int16()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QFETCH(int, value);
        // A line end is added so that each value ends the way a real record line would.
        RecordReader reader(bytes + "\r\n");
        // 7 is a sentinel: on failure, out must be left as it was.
        qint16 out = 7;
        const RecordField field = reader.readInt16(&out);
        QCOMPARE(field.ok(), ok);
        QCOMPARE(int(out), ok ? value : 7);
    }

    // Text that is only shown reads each byte that is not CP932 as the replacement character,
    // also a lead byte cut off at the end, and goes on with the next byte.
    void lenientDecoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("second");
        QTest::newRow("undefined bytes") << QByteArray("a,b\xff\xfe"
                                                       "c")
                                         << QStringLiteral("b\uFFFD\uFFFDc");
        QTest::newRow("lead byte cut off") << QByteArray("a,b\x82") << QStringLiteral("b\uFFFD");
        QTest::newRow("valid double-byte") << QByteArray("a,\x82\xa0") << QStringLiteral("\u3042");
    }
    void lenientDecoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, second);
        RecordReader reader(bytes, RecordReader::Decoding::Lenient);
        QCOMPARE(reader.readText().value, QString("a"));
        QCOMPARE(reader.readText().value, second);
        RecordReader strict(bytes);
        strict.readText();
        // The strict reader fails on the same second field unless that field is valid CP932.
        QCOMPARE(strict.readText().ok(), second == QStringLiteral("\u3042"));
    }

    void writerEncodesCp932WithCrLf()
    {
        RecordWriter writer;
        // Text values are quoted, so the comma in "a,b" survives; numbers are written bare, and
        // each pair ends with CR LF.
        writer.addText(QStringLiteral("撮影場所"), "a,b");
        writer.addInt("n", -3);
        QByteArray bytes;
        QVERIFY(writer.encode(&bytes));
        QCOMPARE(bytes, QByteArray("\"\x8e\x42\x89\x65\x8f\xea\x8f\x8a\",\"a,b\"\r\n\"n\",-3\r\n"));

        RecordWriter bad;
        bad.addText("ok", "fine");
        bad.addText("emoji", QStringLiteral("😀"));
        const Outcome outcome = bad.encode(&bytes);
        QVERIFY(!outcome);
        QVERIFY(outcome.error.contains("line 2"));
    }
};

QTEST_APPLESS_MAIN(tst_recordfile)
#include "tst_recordfile.moc"
