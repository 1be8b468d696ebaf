/*
 * Checks Convert_Password, which scrambles a stored password with mode "SET" and restores it with
 * "RESET". The rows show each character from space to tilde moved down 18 places within that
 * 95-character range and wrapped around, while other characters pass unchanged. Each row is run
 * both ways, so scrambling and restoring must be exact inverses of each other.
 */
#include "core/settings/Password.h"

#include <QTest>

class tst_password : public QObject
{
    Q_OBJECT
private slots:
    void scramble_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("scrambled");
        QTest::newRow("letters") << "abc"
                                 << "OPQ";
        // Space (32) minus 18 is 14, which is below the range, so 95 is added to give 109, which
        // is 'm'.
        QTest::newRow("space wraps") << " "
                                     << "m";
        // '1' (49) drops to 31 and wraps to 126; '2' (50) lands exactly on 32, the bottom of the
        // range, so it is not wrapped.
        QTest::newRow("1 wraps to ~") << "1"
                                      << "~";
        QTest::newRow("2 becomes space") << "2"
                                         << " ";
        QTest::newRow("4 becomes quote") << "4"
                                         << "\"";
        QTest::newRow("> becomes comma") << ">"
                                         << ",";
        QTest::newRow("tilde") << "~"
                               << "l";
        // Characters outside the printable range keep their value and their place, so the length
        // never changes.
        QTest::newRow("double-byte passes") << QStringLiteral("パスa") << QStringLiteral("パスO");
        QTest::newRow("empty") << ""
                               << "";
    }
    void scramble()
    {
        QFETCH(QString, plain);
        QFETCH(QString, scrambled);
        QCOMPARE(Convert_Password("SET", plain), scrambled);
        QCOMPARE(Convert_Password("RESET", scrambled), plain);
    }

    void roundTripEveryPrintableCharacter()
    {
        QString all;
        for (int c = 32; c <= 126; ++c)
            all.append(QChar(c));
        // A tab, wide, half-width and surrogate-pair characters must come through untouched
        // alongside all 95 printable ones.
        all += QStringLiteral("\t漢字ｶﾅ😀");
        const QString set = Convert_Password("SET", all);
        QCOMPARE(set.size(), all.size());
        QCOMPARE(Convert_Password("RESET", set), all);
        // Restoring first and then scrambling must also give back the input, so the mapping has to
        // be one-to-one in both orders.
        QCOMPARE(Convert_Password("SET", Convert_Password("RESET", all)), all);
    }

    void modes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("SET") << "SET"
                             << "OPQ";
        QTest::newRow("set") << "set"
                             << "OPQ";
        QTest::newRow("Set") << "Set"
                             << "OPQ";
        // RESET moves each character up 18: 'a' (97) becomes 115, which is 's'.
        QTest::newRow("reset") << "reset"
                               << "stu";
        // Modes are matched ignoring case but are not trimmed; any mode not recognised yields an
        // empty string, not the input.
        QTest::newRow("leading space") << " SET"
                                       << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("other") << "SCRAMBLE"
                               << "";
    }
    void modes()
    {
        QFETCH(QString, mode);
        QFETCH(QString, expected);
        QCOMPARE(Convert_Password(mode, "abc"), expected);
    }
};

QTEST_APPLESS_MAIN(tst_password)
#include "tst_password.moc"
