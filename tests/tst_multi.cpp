#include "TestSupport.h"
#include "core/platform/ControlTimer.h"
#include "core/platform/Timeouts.h"
#include "core/transfer/InetTransfer.h"
#include "core/transfer/ResponseReader.h"
#include "gui/app/Station.h"
#include "gui/monitor/frmMain.h"
#include "gui/multi/Multi.h"
#include "gui/platform/MessageBoxes.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace {

const QString kLan = QStringLiteral("LAN回線");
const QString kInternet = QStringLiteral("インタ－ネット");
const QString kInitialPicture = QStringLiteral("c:\\zel\\vantix3\\start.jpg");
const QString kUser = QStringLiteral("site");
const QString kPassword = QStringLiteral("p:a@ss");
// Site text that would turn bold if it were taken as rich text.
const QString kPlace = QStringLiteral("<b>正門</b> 前");

// Tests against a stalled server shorten the 20 s watchdog (and every transfer bound with it)
// to 1 s, and only those: an ordinary cycle on a loaded machine may take longer than such
// shortened bounds.
constexpr int kStallScalePercent = 5;
// Every wait for a cycle's outcome: generous, since a busy machine (or a sanitizer build) can
// make one cycle take seconds; a wait ends as soon as its event comes.
constexpr int kCycleBoundMs = 60000;

// Logged in, then not a command answered: each command ends when the transfer component
// gives up (state 11), unless the watchdog ends its wait first.
bool stall(SiteSimulator& sim)
{
    return sim.command(QStringLiteral("ftp stall"));
}

QString indexedName(const char* name, int index)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(index);
}

QString archiveFolder(int camera)
{
    return QStringLiteral("c:\\arc\\cam%1").arg(camera);
}
QString abnormalFolder(int camera)
{
    return QStringLiteral("c:\\arc\\cam%1\\ijyou").arg(camera);
}
QString displayImage(int camera)
{
    return QStringLiteral("c:\\zel\\vantix3\\cam%1\\live%1.jpg").arg(camera);
}
QString lanShare(int camera)
{
    return QStringLiteral("\\\\cam%1\\live3").arg(camera);
}

// One station root, a site simulator on loopback and the multi-camera window on them.
class MultiStation
{
public:
    MultiStation()
    {
        state.Image0_Addr = kInitialPicture;
        for (int camera = 1; camera <= 4; ++camera) {
            CameraSettings& c = state.camera(camera);
            c.Image_Addr = displayImage(camera);
            c.CAM_Addr = lanShare(camera) + QStringLiteral("\\live%1.jpg").arg(camera);
            c.CAM_Point = lanShare(camera) + QStringLiteral("\\point.txt");
            c.WEBCAM_Addr = QStringLiteral("live%1.jpg").arg(camera);
            c.WEBCAM_Point = QStringLiteral("point.txt");
            c.Cycle_Time = 50;
            c.Retry_limit = 100;
            c.Point_en = 1;
            c.SaveFilePass = archiveFolder(camera);
            c.SaveFileSize = QStringLiteral("5");
            c.SaveIjyouFilePath = abnormalFolder(camera);
            c.IjyouTutirmtDirFTP = QStringLiteral("cam%1").arg(camera);
            c.IjyouTutiFTPUser = kUser;
            c.IjyouTutiFTPPass = kPassword;
            QDir().mkpath(host(archiveFolder(camera)));
            QDir().mkpath(host(abnormalFolder(camera)));
            QDir().mkpath(host(QStringLiteral("c:\\zel\\vantix3\\cam%1").arg(camera)));
        }
    }

    QString host(const QString& stationPath) const { return root.host(stationPath); }
    QString siteRoot() const { return root.root() + QStringLiteral("/site"); }
    QString siteFile(int camera, const QString& name) const
    {
        const CameraSettings& c = state.camera(camera);
        return c.IT_select == 0
                   ? host(lanShare(camera)) + QLatin1Char('/') + name
                   : siteRoot() + QLatin1Char('/') + c.IjyouTutirmtDirFTP + QLatin1Char('/') + name;
    }

    // Site cameras: LAN cameras publish into their share, Internet cameras into the FTP root.
    QJsonObject lanSite(int camera) const
    {
        return {{"no", camera},
                {"kind", "lan"},
                {"dir", host(lanShare(camera))},
                {"marker_dir", host(archiveFolder(camera))},
                {"live", false},
                {"place", kPlace}};
    }
    QJsonObject internetSite(int camera)
    {
        CameraSettings& c = state.camera(camera);
        c.IT_select = 1;
        c.IjyouTutiFTPName = sim.ftpHost();
        return {{"no", camera},
                {"kind", "inet"},
                {"folder", c.IjyouTutirmtDirFTP},
                {"user", kUser},
                {"password", kPassword},
                {"live", false},
                {"place", kPlace + QString::number(camera)}};
    }

    // Starts the site; Internet cameras learn the FTP port from it.
    bool startSite(const QJsonArray& cameras)
    {
        if (!sim.start(siteRoot(), cameras, 0))
            return false;
        for (CameraSettings& c : state.Cameras)
            if (c.IT_select != 0)
                c.IjyouTutiFTPName = sim.ftpHost();
        return true;
    }

    // Starts the site with the camera's abnormality marker on; the marker's host path, or
    // an empty one when the site did not start.
    QString startSiteWithMarker(int camera, bool internet)
    {
        if (!startSite({internet ? internetSite(camera) : lanSite(camera)}) ||
            !sim.command(QStringLiteral("marker %1 on").arg(camera)))
            return QString();
        return internet ? siteFile(camera, "IjyouFile.txt")
                        : host(archiveFolder(camera)) + "/IjyouFile.txt";
    }

    Multi& open()
    {
        multi = std::make_unique<Multi>(state);
        multi->show();
        return *multi;
    }

    void click(const char* name, int index) const
    {
        QTest::mouseClick(control<QPushButton>(multi.get(), indexedName(name, index)),
                          Qt::LeftButton);
    }
    QLineEdit* box(const char* name, int camera) const
    {
        return control<QLineEdit>(multi.get(), indexedName(name, camera));
    }
    QLabel* label(const char* name, int index) const
    {
        return control<QLabel>(multi.get(), indexedName(name, index));
    }
    ControlTimer* timer(const char* name, int camera) const
    {
        return control<ControlTimer>(multi.get(), indexedName(name, camera));
    }
    bool lampRed(int camera) const
    {
        return box("Text1", camera)->palette().color(QPalette::Base) == QColor(255, 0, 0);
    }
    int files(const QString& folder) const
    {
        return QDir(host(folder)).entryList({QStringLiteral("cam*.jpg")}, QDir::Files).size();
    }
    qint16 count(int camera) const { return state.camera(camera).Retry_Count; }

    TempStation root;
    SiteSimulator sim;
    MonitorState state;
    std::unique_ptr<Multi> multi;
};

// Runs action once, while the first command of the camera's cycle waits on its FTP site (an
// Internet camera's cycle): the moment a click or tick of the operator meets the cycle.
void duringCycle(Multi& multi, int camera, std::function<void()> action)
{
    auto* poll = new QTimer(&multi);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, &multi, [poll, &multi, camera, action] {
        if (!multi.cycleRunning(camera) ||
            !control<InetTransfer>(&multi, indexedName("Inet1", camera))->StillExecuting())
            return;
        poll->stop();
        action();
        poll->deleteLater();
    });
    poll->start();
}

// One tick of camera N's poll timer; returns once the cycle it started has ended.
void cycle(Multi& multi, int camera)
{
    emit control<ControlTimer>(&multi, indexedName("Timer1", camera))->timeout();
    QTRY_VERIFY_WITH_TIMEOUT(!multi.cycleRunning(camera), kCycleBoundMs);
}

QByteArray fileBytes(const QString& hostPath)
{
    QFile file(hostPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_multi : public QObject
{
    Q_OBJECT
    const ScopedMessageBoxes m_boxes;

private slots:

    void afterLoad_data()
    {
        QTest::addColumn<bool>("pictureThere");
        QTest::newRow("initial picture") << true;
        QTest::newRow("initial picture missing") << false;
    }
    void afterLoad()
    {
        QFETCH(bool, pictureThere);
        MultiStation s;
        if (pictureThere)
            s.root.writeHost(kInitialPicture, makeJpeg(64, 48, Qt::green));
        s.state.camera(3).IT_select = 1;
        s.state.camera(2).Cycle_Time = 1234;
        Multi& multi = s.open();

        QCOMPARE(multi.windowTitle(), QStringLiteral("VANTIX ver3.11"));
        QCOMPARE(control<QWidget>(&multi, "Picture4")->geometry(), QRect(336, 264, 320, 241));
        QCOMPARE(control<QPushButton>(&multi, "Command4")->text(), QStringLiteral("1画面表示"));
        for (int camera = 1; camera <= 4; ++camera) {
            const QPixmap picture = s.label("Image1", camera)->pixmap();
            QCOMPARE(!picture.isNull(), pictureThere); // a missing picture leaves a dark pane
            QVERIFY(!s.lampRed(camera));
            QVERIFY(s.label("Label4", camera - 1)->isHidden());
            for (const char* notice : {"Text2", "Text7", "Text8", "Text9", "Text10"})
                QVERIFY(s.box(notice, camera)->isHidden());
            QCOMPARE(s.label("Label3", camera)->text(), kLan); // also camera 3 before any Run
            QCOMPARE(s.label("Label1", camera)->text(), QStringLiteral("撮影場所"));
            QCOMPARE(s.label("Label2", camera)->text(), QStringLiteral("撮影日時"));
            QCOMPARE(control<QPushButton>(&multi, indexedName("Command1", camera))->text(),
                     QStringLiteral("Cam%1設定").arg(camera));
            QVERIFY(!s.timer("Timer1", camera)->isEnabled()); // nothing polled until Run
            QCOMPARE(s.timer("Timer1", camera)->interval(), s.state.camera(camera).Cycle_Time);
        }
    }

    void runResetsEveryCountAndSetsAllConnectionLabels()
    {
        MultiStation s;
        s.state.camera(3).IT_select = 1;
        s.state.camera(2).Cycle_Time = 30000; // no tick during the test
        Multi& multi = s.open();
        for (int camera = 1; camera <= 4; ++camera)
            s.state.camera(camera).Retry_Count = static_cast<qint16>(camera);
        s.state.camera(4).Cycle_Time = 4321; // picked up by any Run
        s.box("Text2", 2)->show();

        s.click("Command2", 2);
        for (int camera = 1; camera <= 4; ++camera) {
            QCOMPARE(s.count(camera), qint16(0));
            QCOMPARE(s.label("Label3", camera)->text(), camera == 3 ? kInternet : kLan);
            QCOMPARE(s.timer("Timer1", camera)->isEnabled(), camera == 2);
            QCOMPARE(s.lampRed(camera), camera == 2);
        }
        QVERIFY(s.box("Text2", 2)->isHidden());
        QCOMPARE(s.timer("Timer1", 4)->interval(), 4321);
        QVERIFY(!multi.anyCycleRunning());
    }

    void stateChangeTouchesOnlyItsOwnCamera()
    {
        MultiStation s;
        Multi& multi = s.open();
        InetTransfer* inet3 = control<InetTransfer>(&multi, "Inet1_3");
        emit inet3->StateChanged(InetTransfer::Error);
        emit s.timer("Timer4", 2)->timeout();
        for (int camera = 1; camera <= 4; ++camera) {
            QCOMPARE(multi.ftpDone(camera), camera == 3 || camera == 2);
            QCOMPARE(multi.ftpTimedOut(camera), camera == 2);
        }
        emit inet3->StateChanged(7); // a state the window does not act on
        emit control<InetTransfer>(&multi, "Inet1_1")->StateChanged(InetTransfer::Disconnected);
        QVERIFY(multi.ftpDone(1));
        QVERIFY(!multi.ftpDone(4));
        QVERIFY(!multi.ftpTimedOut(3));
    }

    void responseIsReadWhole_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("reads");
        QTest::newRow("empty") << 0 << 2;
        QTest::newRow("one piece exactly") << 1024 << 2;
        QTest::newRow("one character over") << 1025 << 3;
        QTest::newRow("several pieces") << 5000 << 6;
    }
    void responseIsReadWhole()
    {
        QFETCH(int, length);
        QFETCH(int, reads);
        QString response;
        for (int i = 0; i < length; ++i)
            response += QChar(u'a' + i % 26);
        qsizetype position = 0;
        int calls = 0;
        const QString text = readWholeResponse([&](int size) {
            ++calls;
            const QString piece = response.mid(position, size);
            position += piece.size();
            return piece;
        });
        QCOMPARE(text, response);
        QCOMPARE(calls, reads);
    }

    void lanCycleShowsArchivesAndReadsThePointFile()
    {
        MultiStation s;
        QVERIFY(s.startSite({s.lanSite(2)}));
        Multi& multi = s.open();
        s.click("Command2", 2);
        QTRY_COMPARE_WITH_TIMEOUT(s.label("Label1", 2)->text(), kPlace, kCycleBoundMs);
        s.click("Command3", 2);
        QTRY_VERIFY_WITH_TIMEOUT(!multi.anyCycleRunning(), kCycleBoundMs);

        QCOMPARE(s.label("Label1", 2)->textFormat(), Qt::PlainText);
        QVERIFY(s.label("Label2", 2)->text().contains(QLatin1Char(':')));
        const QByteArray site = fileBytes(s.siteFile(2, "live2.jpg"));
        QCOMPARE(fileBytes(s.host(displayImage(2))), site);
        QVERIFY(s.files(archiveFolder(2)) >= 1);
        QVERIFY(s.box("Text2", 2)->isHidden());
        QCOMPARE(s.count(2), qint16(0));
        // The site's 640x480 picture is kept only at the pane's size.
        QCOMPARE(s.label("Image1", 2)->pixmap().size(), s.label("Image1", 2)->size());
        QCOMPARE(s.label("Label1", 1)->text(), QStringLiteral("撮影場所"));
        QVERIFY(!s.timer("Timer1", 2)->isEnabled()); // Stop outside the cycle holds
        QVERIFY(!multi.anyCycleRunning());
    }

    // A stray byte in the site's shooting information, or a file far larger than one, still
    // shows the place and time: the picture arrived, so the cycle succeeds.
    void oddShootingInformationIsShown()
    {
        MultiStation s;
        QVERIFY(s.startSite({s.lanSite(2)}));
        QFile point(s.siteFile(2, "point.txt"));
        QVERIFY(point.open(QIODevice::WriteOnly));
        point.write(QByteArray("\xa0p,\"gate\xff\"\r\nt,noon\r\n") + QByteArray(100000, 'x'));
        point.close();
        s.open();
        cycle(*s.multi, 2); // one cycle
        QCOMPARE(s.count(2), qint16(0));
        QCOMPARE(s.label("Label1", 2)->text(), QStringLiteral("gate\uFFFD"));
        QCOMPARE(s.label("Label2", 2)->text(), QStringLiteral("noon"));
    }

    void abnormalityMarker_data()
    {
        QTest::addColumn<bool>("internet");
        QTest::addColumn<bool>("atCap");
        QTest::newRow("LAN, folder below the cap") << false << false;
        QTest::newRow("LAN, folder at the cap") << false << true;
        QTest::newRow("FTP, folder below the cap") << true << false;
        QTest::newRow("FTP, folder at the cap") << true << true;
    }
    void abnormalityMarker()
    {
        QFETCH(bool, internet);
        QFETCH(bool, atCap);
        constexpr int camera = 2;
        MultiStation s;
        const QString marker = s.startSiteWithMarker(camera, internet);
        QVERIFY(!marker.isEmpty());
        QVERIFY(QFile::exists(marker));
        const QString oldest = abnormalFolder(camera) + QStringLiteral("\\cam1000101000000.jpg");
        if (atCap) {
            s.root.writeHost(oldest, "old");
            s.state.camera(camera).SaveFileSize = QStringLiteral("0");
        }
        Multi& multi = s.open();
        QLabel* alarm = s.label("Label4", camera - 1);

        s.click("Command2", camera);
        if (atCap)
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(marker), kCycleBoundMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(s.files(abnormalFolder(camera)) >= 1, kCycleBoundMs);
        s.click("Command3", camera);
        QTRY_VERIFY_WITH_TIMEOUT(!multi.anyCycleRunning(), kCycleBoundMs);

        QCOMPARE(alarm->isHidden(), atCap);
        QCOMPARE(QFile::exists(marker), !atCap);
        if (atCap)
            QVERIFY(!QFile::exists(s.host(oldest))); // the full folder's oldest picture went
        QCOMPARE(s.count(camera), qint16(0));
        for (int other = 1; other <= 4; ++other)
            QCOMPARE(s.label("Label4", other - 1)->isHidden(), other != camera || atCap);
    }

    // A named pipe that a LAN site leaves as its marker or its picture is no file: camera 2's
    // cycles answer at once (no alarm; a failed copy) and camera 1 is polled all the while.
    void namedPipeFromTheSiteNeverHoldsTheCycles_data()
    {
        QTest::addColumn<bool>("asPicture");
        QTest::newRow("marker") << false;
        QTest::newRow("picture") << true;
    }
    void namedPipeFromTheSiteNeverHoldsTheCycles()
    {
        QFETCH(bool, asPicture);
        MultiStation s;
        QVERIFY(s.startSite({s.lanSite(1), s.lanSite(2)}));
        const QString pipe = asPicture
                                 ? s.siteFile(2, QStringLiteral("live2.jpg"))
                                 : s.host(archiveFolder(2)) + QStringLiteral("/IjyouFile.txt");
        QFile::remove(pipe);
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        Multi& multi = s.open();
        s.click("Command2", 1);
        s.click("Command2", 2);

        if (asPicture)
            QTRY_VERIFY_WITH_TIMEOUT(s.count(2) >= 3, kCycleBoundMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(s.files(archiveFolder(2)) >= 3, kCycleBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(s.files(archiveFolder(1)) >= 3, kCycleBoundMs);
        s.click("Command3", 1);
        s.click("Command3", 2);
        QTRY_VERIFY_WITH_TIMEOUT(!multi.anyCycleRunning(), kCycleBoundMs);
        QVERIFY(s.label("Label4", 1)->isHidden());
        QCOMPARE(s.files(abnormalFolder(2)), 0);
        QCOMPARE(s.files(archiveFolder(2)) == 0, asPicture);
        QCOMPARE(s.count(1), qint16(0));
    }

    void retryLimitStopsOnlyThatCamera()
    {
        MultiStation s;
        QVERIFY(s.startSite({s.lanSite(2)}));
        s.state.camera(1).Retry_limit = 3; // camera 1's share has no picture
        s.open();
        s.click("Command2", 1);
        s.click("Command2", 2);

        QTRY_VERIFY_WITH_TIMEOUT(!s.box("Text7", 1)->isHidden(), kCycleBoundMs);
        for (const char* notice : {"Text8", "Text9", "Text10"})
            QVERIFY(!s.box(notice, 1)->isHidden());
        QCOMPARE(s.box("Text7", 1)->text(), QStringLiteral("通信エラ－"));
        QCOMPARE(s.box("Text8", 1)->text(), QStringLiteral("接続先のPCとの通信ができません。"));
        QCOMPARE(s.box("Text9", 1)->text(), QStringLiteral("リトライ回数="));
        QCOMPARE(s.box("Text10", 1)->text(), QStringLiteral("3"));
        QVERIFY(s.box("Text2", 1)->isHidden());
        QCOMPARE(s.count(1), qint16(0));
        QVERIFY(!s.timer("Timer1", 1)->isEnabled());
        QVERIFY(!s.lampRed(1));
        QCOMPARE(s.label("Label1", 1)->text(), QStringLiteral("撮影場所")); // left as it was

        QTRY_COMPARE_WITH_TIMEOUT(s.label("Label1", 2)->text(), kPlace, kCycleBoundMs);
        QVERIFY(s.timer("Timer1", 2)->isEnabled());
        QVERIFY(s.lampRed(2));
        QVERIFY(s.box("Text7", 2)->isHidden());
    }

    // A site that always sends a picture that begins as a JPEG and is none counts each cycle
    // as a failure, so it reaches its retry limit like any other failing camera.
    void pictureThatCannotBeShownReachesTheRetryLimit()
    {
        MultiStation s;
        QVERIFY(s.startSite({s.lanSite(2)}));
        QFile picture(s.siteFile(2, "live2.jpg"));
        QVERIFY(picture.open(QIODevice::WriteOnly));
        picture.write(QByteArray("\xFF\xD8\xFF\xE0") + QByteArray(2000, 'x'));
        picture.close();
        s.state.camera(2).Retry_limit = 3;
        Multi& multi = s.open();
        s.click("Command2", 2);
        QTRY_VERIFY_WITH_TIMEOUT(!s.box("Text7", 2)->isHidden(), kCycleBoundMs);
        QCOMPARE(s.box("Text10", 2)->text(), QStringLiteral("3"));
        QVERIFY(!s.timer("Timer1", 2)->isEnabled());
        QVERIFY(!s.lampRed(2));
        QTRY_VERIFY_WITH_TIMEOUT(!multi.anyCycleRunning(), kCycleBoundMs);
        QCOMPARE(s.count(2), qint16(0));
        QVERIFY(s.label("Image1", 2)->pixmap().isNull()); // nothing shown
    }

    void limitOfZeroOnCamera4()
    {
        MultiStation s; // no site: every LAN poll fails
        s.state.camera(1).Retry_limit = 5;
        s.state.camera(2).Retry_limit = 3;
        s.state.camera(3).Retry_limit = 3;
        s.state.camera(4).Retry_limit = 0;
        s.open();

        // Camera 4's count of 0 equals its limit: camera 1's first failure stops camera 1.
        s.click("Command2", 1);
        QTRY_VERIFY_WITH_TIMEOUT(!s.box("Text7", 1)->isHidden(), kCycleBoundMs);
        QCOMPARE(s.box("Text10", 1)->text(), QStringLiteral("5"));
        QVERIFY(!s.timer("Timer1", 1)->isEnabled());

        // Camera 4's own failures raise its count past 0, so it goes on failing.
        s.click("Command2", 4);
        QTRY_VERIFY_WITH_TIMEOUT(s.count(4) >= 3, kCycleBoundMs);
        QVERIFY(s.timer("Timer1", 4)->isEnabled());
        QVERIFY(s.box("Text7", 4)->isHidden());
        QCOMPARE(s.box("Text2", 4)->text().toInt(), s.count(4));
        QVERIFY(!s.box("Text7", 1)->isHidden()); // pane 1's notice stays until its own Run
    }

    void sizeThatIsNotANumberArchivesWithoutDeleting()
    {
        MultiStation s;
        QVERIFY(s.startSite({s.lanSite(1)}));
        const QString kept = archiveFolder(1) + QStringLiteral("\\cam1000101000000.jpg");
        s.root.writeHost(kept, "kept");
        s.state.camera(1).SaveFileSize = QStringLiteral("5MB");
        s.open();
        cycle(*s.multi, 1); // one cycle
        QCOMPARE(s.count(1), qint16(0));
        QCOMPARE(s.root.readHost(kept), QByteArray("kept")); // no cap from an earlier poll
        QCOMPARE(s.files(archiveFolder(1)), 2);
        QVERIFY(!s.label("Image1", 1)->pixmap().isNull());
    }

    // A size that is no number means no cap for the whole cycle: the abnormality folder keeps
    // every picture and the site's marker stays while the site reports the abnormality, even
    // after another camera's poll has set a cap of 0.
    void sizeThatIsNotANumberKeepsTheEvidence_data()
    {
        QTest::addColumn<bool>("internet");
        QTest::newRow("LAN") << false;
        QTest::newRow("FTP") << true;
    }
    void sizeThatIsNotANumberKeepsTheEvidence()
    {
        QFETCH(bool, internet);
        constexpr int camera = 2;
        MultiStation s;
        const QString marker = s.startSiteWithMarker(camera, internet);
        QVERIFY(!marker.isEmpty());
        const QString evidence = abnormalFolder(camera) + QStringLiteral("\\cam1000101000000.jpg");
        s.root.writeHost(evidence, "evidence");
        s.state.camera(camera).SaveFileSize = QStringLiteral("5MB");
        s.state.Archive_Cap_MB = 0; // as another camera's poll with a size of 0 leaves it
        Multi& multi = s.open();
        s.click("Command2", camera);
        QTRY_VERIFY_WITH_TIMEOUT(s.files(abnormalFolder(camera)) >= 2, kCycleBoundMs);
        s.click("Command3", camera);
        QTRY_VERIFY_WITH_TIMEOUT(!multi.anyCycleRunning(), kCycleBoundMs);

        QVERIFY(!s.state.Archive_Cap_MB);
        QCOMPARE(s.root.readHost(evidence), QByteArray("evidence"));
        QVERIFY(QFile::exists(marker));
        QVERIFY(!s.label("Label4", camera - 1)->isHidden());
    }

    // Camera 2's connection label is wider than in the original layout, but no control of
    // its row stands over it.
    void connectionLabelsPassUnderNoControl()
    {
        MultiStation s;
        Multi& multi = s.open();
        for (int camera = 1; camera <= 4; ++camera) {
            const QRect label = s.label("Label3", camera)->geometry();
            for (const char* name : {"Text1", "Text2"})
                QVERIFY2(!label.intersects(s.box(name, camera)->geometry()), name);
            for (const char* name : {"Command1", "Command2", "Command3"})
                QVERIFY2(!label.intersects(
                             control<QWidget>(&multi, indexedName(name, camera))->geometry()),
                         name);
        }
    }

    // Each cycle is one counted failure; at the limit the pane says which folder it is, not
    // that the network failed.
    void missingArchiveFolderCountsOneFailure()
    {
        MultiStation s;
        s.state.camera(1).Retry_limit = 2;
        QVERIFY(s.startSite({s.lanSite(1)}));
        QDir(s.host(archiveFolder(1))).removeRecursively();
        s.open();
        cycle(*s.multi, 1); // one cycle
        QCOMPARE(s.count(1), qint16(1));
        QCOMPARE(s.box("Text2", 1)->text(), QStringLiteral("1"));
        QVERIFY(s.label("Image1", 1)->pixmap().isNull()); // the pane keeps what it showed
        cycle(*s.multi, 1);
        QVERIFY(!s.box("Text7", 1)->isHidden());
        QCOMPARE(s.box("Text7", 1)->text(), QStringLiteral("保存エラ－"));
        QCOMPARE(s.box("Text8", 1)->text(),
                 QStringLiteral("保存フォルダに書き込めません: ") + s.host(archiveFolder(1)));
        QVERIFY(s.box("Text7", 2)->isHidden()); // another camera's pane says nothing
    }

    // A login the site's server refuses ends each cycle on its answer; at the limit the pane
    // says so rather than blaming the network.
    void aRefusedLoginStopsThePaneWithItsReason()
    {
        MultiStation s;
        s.state.camera(1).Retry_limit = 2;
        QVERIFY(s.startSite({s.internetSite(1)}));
        QVERIFY(s.sim.command(QStringLiteral("ftp refuse-login")));
        s.open();
        for (int failures = 1; failures <= 2; ++failures)
            cycle(*s.multi, 1);
        QVERIFY(!s.box("Text7", 1)->isHidden());
        QCOMPARE(s.box("Text7", 1)->text(), QStringLiteral("ログインエラ－"));
        QCOMPARE(s.box("Text8", 1)->text(), QStringLiteral("FTPログインが拒否されました（530）"));
    }

    void closeThatCannotStartIsReportedNotCounted()
    {
        MultiStation s;
        s.state.camera(1).IT_select = 1;
        s.state.camera(1).IjyouTutiFTPName.clear(); // no server: no command can start
        Multi& multi = s.open();
        // The counted failure leaves its own line; the close that could not start leaves the
        // diagnostic. A message that does not come fails the test.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^camera 1: poll failed at ")));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                 "^ｴﾗｰ番号 \\d+ Inet1\\(1\\) でｴﾗｰが発生しました。\n")));
        cycle(*s.multi, 1); // one cycle: the failed image, not the close, counts
        QVERIFY(!multi.anyCycleRunning());
        QCOMPARE(s.count(1), qint16(1));
        QCOMPARE(s.box("Text2", 1)->text(), QStringLiteral("1"));
    }

    void temporaryFilesArePerCamera()
    {
        MultiStation s;
        s.state.camera(3).IjyouTutirmtDirFTP.clear(); // camera 3's files are in the login folder
        QVERIFY(s.startSite({s.internetSite(1), s.internetSite(3)}));
        const QByteArray stale = makeJpeg(17, 13, Qt::red);
        s.root.writeHost(QStringLiteral("temp3.jpg"), stale);
        s.root.writeHost(QStringLiteral("temp3.txt"), "\"x\",\"stale\"\r\n\"y\",\"stale\"\r\n");
        s.open();

        s.click("Command2", 1);
        QTRY_COMPARE_WITH_TIMEOUT(s.label("Label1", 1)->text(), kPlace + "1", kCycleBoundMs);
        s.click("Command3", 1);
        QTRY_VERIFY_WITH_TIMEOUT(!s.multi->anyCycleRunning(), kCycleBoundMs);
        QCOMPARE(fileBytes(s.host(displayImage(1))), fileBytes(s.siteFile(1, "live1.jpg")));
        QCOMPARE(s.root.readHost(QStringLiteral("temp3.jpg")), stale);
        QVERIFY(!QFile::exists(s.host(QStringLiteral("temp1.jpg"))));
        QVERIFY(!QFile::exists(s.host(QStringLiteral("temp1.txt"))));

        s.click("Command2", 3);
        QTRY_COMPARE_WITH_TIMEOUT(s.label("Label1", 3)->text(), kPlace + "3", kCycleBoundMs);
        s.click("Command3", 3);
        QTRY_VERIFY_WITH_TIMEOUT(!s.multi->anyCycleRunning(), kCycleBoundMs);
        QCOMPARE(fileBytes(s.host(displayImage(3))), fileBytes(s.siteFile(3, "live3.jpg")));
        QVERIFY(!QFile::exists(s.host(QStringLiteral("temp3.jpg"))));
        QVERIFY(!QFile::exists(s.host(QStringLiteral("temp3.txt"))));
        QVERIFY(s.files(archiveFolder(1)) >= 1 && s.files(archiveFolder(3)) >= 1);
    }

    // Stop pressed while the camera's own cycle waits on its site is honoured at the cycle's
    // end; meanwhile the other cameras' cycles go on, since no camera waits for another.
    void stopDuringTheCameraCycleHolds()
    {
        const ScopedTimeoutScale scale(kStallScalePercent);
        MultiStation s;
        QVERIFY(s.startSite({s.internetSite(1)}));
        QVERIFY(stall(s.sim));
        s.state.camera(1).Cycle_Time = 500;
        s.state.camera(2).Retry_limit = 1000; // camera 2's share is missing: it fails each poll
        Multi& multi = s.open();
        s.click("Command2", 2);
        QTRY_VERIFY_WITH_TIMEOUT(s.count(2) >= 1, kCycleBoundMs);
        s.click("Command2", 1); // all counts back to 0

        // Camera 2's count, sampled all through camera 1's first cycle.
        QList<qint16> camera2Counts;
        auto* watch = new QTimer(&multi);
        connect(watch, &QTimer::timeout, &multi, [&] {
            if (multi.cycleRunning(1))
                camera2Counts << s.count(2);
            else if (!camera2Counts.isEmpty())
                watch->stop();
        });
        watch->start(5);
        duringCycle(multi, 1, [&] { s.click("Command3", 1); });
        QTRY_VERIFY_WITH_TIMEOUT(s.count(1) == 1 && !multi.cycleRunning(1), kCycleBoundMs);

        // Stopped during its own cycle: the cycle counted its failure and the camera stays
        // stopped.
        QVERIFY(!s.lampRed(1));
        QVERIFY(!s.timer("Timer1", 1)->isEnabled());
        QVERIFY(!s.box("Text2", 1)->isHidden());
        // Camera 2 went on polling during camera 1's waits.
        QVERIFY(camera2Counts.size() > 10);
        QVERIFY(camera2Counts.last() > camera2Counts.first());

        // Outside its cycle Stop holds too.
        s.click("Command3", 2);
        QVERIFY(!s.timer("Timer1", 2)->isEnabled());
        QVERIFY(!s.lampRed(2));
        QTRY_VERIFY_WITH_TIMEOUT(!multi.anyCycleRunning(), kCycleBoundMs);
        QCOMPARE(s.count(1), qint16(1)); // no cycle of camera 1 after its Stop
    }

    void closeBoxEndsTheProgramAfterTheCycle()
    {
        const ScopedTimeoutScale scale(kStallScalePercent);
        MultiStation s;
        QVERIFY(s.startSite({s.internetSite(1)}));
        QVERIFY(stall(s.sim));
        s.state.camera(1).Cycle_Time = 500;
        Multi& multi = s.open();
        QStringList events;
        bool watchdogFired = false;
        connect(control<InetTransfer>(&multi, "Inet1_1"), &InetTransfer::StateChanged, &multi,
                [&](int state) {
                    events << QString::number(state);
                    watchdogFired = watchdogFired || multi.ftpTimedOut(1);
                });
        connect(&multi, &Multi::endProgram, &multi, [&] { events << QStringLiteral("end"); });

        s.click("Command2", 1);
        duringCycle(multi, 1, [&] {
            multi.close();
            events << QStringLiteral("closed");
            emit s.timer("Timer4", 1)->timeout(); // the watchdog gives "cd" up now
        });
        QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("end")), kCycleBoundMs);
        QVERIFY(multi.closeRequested());
        QVERIFY(!multi.anyCycleRunning());
        QCOMPARE(s.count(1), qint16(1));
        // Closed during the wait for "cd", which the watchdog then gave up: the cycle waited for
        // the component to stop (11), sent "close" (10) and only then ended the program.
        QVERIFY(watchdogFired);
        QCOMPARE(events, QStringList({"closed", "11", "10", "end"}));

        // With no cycle running the close box ends the program at once.
        MultiStation idle;
        Multi& other = idle.open();
        QSignalSpy ended(&other, &Multi::endProgram);
        QVERIFY(other.close());
        QCOMPARE(ended.count(), 1);
    }

    void singleScreenWaitsForTheCycle()
    {
        const ScopedTimeoutScale scale(kStallScalePercent);
        TempStation root;
        Station station;
        MonitorState& state = station.state();
        SiteSimulator sim;
        CameraSettings& c = state.camera(1);
        c.IT_select = 1;
        c.Cycle_Time = 500; // no second cycle before the checks
        c.IjyouTutirmtDirFTP = QStringLiteral("cam1");
        c.IjyouTutiFTPUser = kUser;
        c.IjyouTutiFTPPass = kPassword;
        const QJsonObject site{{"no", 1},       {"kind", "inet"},        {"folder", "cam1"},
                               {"user", kUser}, {"password", kPassword}, {"live", false}};
        QVERIFY(sim.start(root.root() + QStringLiteral("/site"), {site}, 0));
        QVERIFY(stall(sim));
        c.IjyouTutiFTPName = sim.ftpHost();
        state.Camera_No = 1;

        station.start(false, false);
        frmMain* main = station.mainWindow();
        QTRY_VERIFY_WITH_TIMEOUT(station.multiWindow() != nullptr,
                                 kCycleBoundMs); // loaded hidden on activation
        QVERIFY(station.multiWindow()->isHidden());
        main->selectCamera(0);
        QPointer<Multi> multi = station.multiWindow();
        QVERIFY(multi->isVisible());
        QVERIFY(main->isHidden());

        QPushButton* back = control<QPushButton>(multi.data(), "Command4");
        QTest::mouseClick(control<QPushButton>(multi.data(), "Command2_1"), Qt::LeftButton);
        duringCycle(*multi, 1, [&] { QTest::mouseClick(back, Qt::LeftButton); });
        QTRY_VERIFY_WITH_TIMEOUT(state.camera(1).Retry_Count == 1, kCycleBoundMs);
        QVERIFY(multi);
        QVERIFY(multi->isVisible());
        QVERIFY(main->isHidden());
        QVERIFY(control<QRadioButton>(main, "Option2_1")->isChecked());

        QTRY_VERIFY_WITH_TIMEOUT(!multi->anyCycleRunning(), kCycleBoundMs);
        QTest::mouseClick(control<QPushButton>(multi.data(), "Command3_1"), Qt::LeftButton);
        QTest::mouseClick(back, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!multi, kCycleBoundMs); // unloaded: its cameras are gone with it
        QVERIFY(main->isVisible());
    }

    void multiOptionOpensTheViewWithEveryCameraRunning()
    {
        TempStation root;
        Station station;
        for (CameraSettings& c : station.state().Cameras)
            c.Cycle_Time = 30000; // no poll during the test
        station.start(false, true);
        Multi* multi = station.multiWindow();
        QVERIFY(multi);
        QVERIFY(multi->isVisible());
        QVERIFY(station.mainWindow()->isHidden());
        for (int camera = 1; camera <= 4; ++camera) {
            QVERIFY(control<ControlTimer>(multi, indexedName("Timer1", camera))->isEnabled());
            QCOMPARE(control<QLineEdit>(multi, indexedName("Text1", camera))
                         ->palette()
                         .color(QPalette::Base),
                     QColor(255, 0, 0));
        }
    }
};

QTEST_MAIN(tst_multi)
#include "tst_multi.moc"
