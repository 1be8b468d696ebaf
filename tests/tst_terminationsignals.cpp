#include "TestSupport.h"
#include "core/platform/TerminationSignals.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <csignal>

namespace {

volatile std::sig_atomic_t g_previousRan = 0;
extern "C" void previousHandler(int)
{
    g_previousRan = 1;
}

} // namespace

class tst_terminationsignals : public QObject
{
    Q_OBJECT
private slots:
    void aSignalArrivesInTheEventLoop_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void aSignalArrivesInTheEventLoop()
    {
        QFETCH(int, signalNumber);
        TempStation root; // the line goes to this station's event log
        TerminationSignals watcher;
        QSignalSpy received(&watcher, &TerminationSignals::received);
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^signal %1 \\(\\w+\\) "
                                                                          "received: ending")
                                                               .arg(signalNumber)));
        QCOMPARE(::raise(signalNumber), 0); // the process lives on: the watcher took it
        QVERIFY(received.isEmpty());        // nothing runs inside the handler itself
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
        QCOMPARE(received.first().first().toInt(), signalNumber);
    }

    void theReplacedHandlerComesBack()
    {
        TempStation root;
        std::signal(SIGTERM, previousHandler);
        {
            TerminationSignals watcher;
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^signal 15 \\(TERM\\) received"));
            QSignalSpy received(&watcher, &TerminationSignals::received);
            ::raise(SIGTERM);
            QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
            QCOMPARE(int(g_previousRan), 0);
        }
        ::raise(SIGTERM);
        QCOMPARE(int(g_previousRan), 1);
        std::signal(SIGTERM, SIG_DFL);
    }
};

QTEST_GUILESS_MAIN(tst_terminationsignals)
#include "tst_terminationsignals.moc"
