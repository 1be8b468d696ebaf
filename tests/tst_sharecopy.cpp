#include "TestSupport.h"
#include "core/platform/SafeFile.h"
#include "core/platform/ShareCopy.h"
#include "core/platform/Timeouts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// A copy from a camera awaited as a poll awaits it, through the event loop; a failure when it did
// not report within a generous bound (the copy's own limit is far shorter).
Outcome copyFromCamera(const QString& from, const QString& to)
{
    QObject receiver;
    auto outcome = std::make_shared<std::optional<Outcome>>();
    ShareCopy::startCopyFromCamera(from, to, SafeFile::Content::AnyFile, &receiver,
                                   [outcome](const Outcome& result) { *outcome = result; });
    if (!QTest::qWaitFor([&] { return outcome->has_value(); }, 60000))
        return Outcome::failure(QStringLiteral("no report"));
    return **outcome;
}

} // namespace

class tst_sharecopy : public QObject
{
    Q_OBJECT
private slots:
    // A copy that is called off either has replaced its target before, and says so, or never
    // replaces it: whatever the moment the gate closes, the two always agree.
    void closedGateAndReplacedTargetAgree()
    {
        TempStation station;
        const QString source = station.host("c:\\new.jpg");
        const QString target = station.host("c:\\shown.jpg");
        station.writeHost("c:\\new.jpg", "new picture");
        int replaced = 0;
        for (int round = 0; round < 300; ++round) {
            station.writeHost("c:\\shown.jpg", "old picture");
            SafeFile::PublishGate gate;
            std::thread copier([&] { SafeFile::copy(source, target, &gate); });
            std::this_thread::sleep_for(std::chrono::microseconds(round % 60));
            bool published = false;
            {
                std::lock_guard lock(gate.mutex);
                gate.open = false;
                published = gate.published;
            }
            copier.join();
            const QByteArray shown = station.readHost("c:\\shown.jpg");
            QCOMPARE(shown, published ? QByteArray("new picture") : QByteArray("old picture"));
            replaced += published;
        }
        QVERIFY(QDir(station.host("c:\\")).entryList({"*.part"}, QDir::Files).isEmpty());
        qInfo("%d of 300 copies had replaced the target when called off", replaced);
    }

    // Copies from a camera reuse the same threads poll after poll.
    void copiesDoNotStartAThreadEach()
    {
        TempStation station;
        station.writeHost("\\\\cam1\\live3\\live1.jpg", QByteArray(30000, 'j'));
        station.writeHost("c:\\shown.jpg", "old picture");
        const Outcome first = copyFromCamera("\\\\cam1\\live3\\live1.jpg", "c:\\shown.jpg");
        QVERIFY2(first.ok(), qPrintable(first.error));
        const int before = threadCount();
        for (int poll = 0; poll < 200; ++poll)
            QVERIFY(copyFromCamera("\\\\cam1\\live3\\live1.jpg", "c:\\shown.jpg").ok());
        QCOMPARE(threadCount(), before);
        QCOMPARE(station.readHost("c:\\shown.jpg"), QByteArray(30000, 'j'));
    }

    // A share that stops answering holds one thread; the other cameras' copies go on, and a
    // late copy never replaces the file once the window has given up on it.
    void stuckShareHoldsOnlyItsOwnCopy()
    {
        TempStation station;
        // The 10 s limit becomes 0.3 s for the copies from the hung share.
        std::optional<ScopedTimeoutScale> shortLimit(std::in_place, 3);
        const QString hung = station.host("\\\\cam1\\live3\\live1.jpg");
        HeldFile held;
        QVERIFY(held.hold(hung, "held"));
        station.writeHost("\\\\cam2\\live3\\live2.jpg", "camera 2");
        station.writeHost("c:\\shown1.jpg", "old picture");

        const Outcome stuck = copyFromCamera("\\\\cam1\\live3\\live1.jpg", "c:\\shown1.jpg");
        QVERIFY(!stuck.ok());
        QVERIFY(!copyFromCamera("\\\\cam1\\live3\\live1.jpg", "c:\\shown1.jpg").ok());
        shortLimit.reset(); // a copy that works gets its whole time
        QVERIFY(copyFromCamera("\\\\cam2\\live3\\live2.jpg", "c:\\shown2.jpg").ok());
        QCOMPARE(station.readHost("c:\\shown2.jpg"), QByteArray("camera 2"));

        // The share answers at last: its late picture is dropped, and copies work again.
        held.release(" late");
        QFile::remove(hung);
        station.writeHost("\\\\cam1\\live3\\live1.jpg", "fresh");
        QTRY_VERIFY_WITH_TIMEOUT(copyFromCamera("\\\\cam1\\live3\\live1.jpg", "c:\\other.jpg").ok(),
                                 60000);
        QCOMPARE(station.readHost("c:\\shown1.jpg"), QByteArray("old picture"));
        QCOMPARE(station.readHost("c:\\other.jpg"), QByteArray("fresh"));
    }

    // A copy started without waiting reports once, later, on the receiver's thread: with the
    // picture when the share answers, with the time limit when it does not, and never to a
    // receiver that is gone.
    void startedCopyReportsOnceThroughTheEventLoop()
    {
        TempStation station;
        station.writeHost("\\\\cam2\\live3\\live2.jpg", "camera 2");
        station.writeHost("c:\\shown2.jpg", "old picture");
        QObject receiver;
        QList<Outcome> outcomes;
        const auto collect = [&](const Outcome& outcome) { outcomes << outcome; };
        ShareCopy::startCopyFromCamera("\\\\cam2\\live3\\live2.jpg", "c:\\shown2.jpg",
                                       SafeFile::Content::AnyFile, &receiver, collect);
        QVERIFY(outcomes.isEmpty()); // never from inside the call
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 1, 60000);
        QVERIFY2(outcomes[0].ok(), qPrintable(outcomes[0].error));
        QCOMPARE(station.readHost("c:\\shown2.jpg"), QByteArray("camera 2"));

        std::optional<ScopedTimeoutScale> shortLimit(std::in_place, 3);
        HeldFile held;
        QVERIFY(held.hold(station.host("\\\\cam1\\live3\\live1.jpg"), "held"));
        outcomes.clear();
        ShareCopy::startCopyFromCamera("\\\\cam1\\live3\\live1.jpg", "c:\\shown1.jpg",
                                       SafeFile::Content::AnyFile, &receiver, collect);
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 1, 60000);
        QVERIFY(outcomes[0].error.contains(QStringLiteral("did not answer")));
        {
            QObject gone;
            ShareCopy::startCopyFromCamera("\\\\cam1\\live3\\live1.jpg", "c:\\x.jpg",
                                           SafeFile::Content::AnyFile, &gone, collect);
        }
        held.release(" late");
        QTest::qWait(200);
        QCOMPARE(outcomes.size(), 1); // the late copy and the receiver that went say nothing
        QVERIFY(!QFile::exists(station.host("c:\\shown1.jpg")));
    }
};

QTEST_GUILESS_MAIN(tst_sharecopy)
#include "tst_sharecopy.moc"
