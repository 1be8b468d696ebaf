#include "TestSupport.h"
#include "core/platform/Paths.h"
#include "core/platform/Timeouts.h"
#include "core/transfer/DownloadAddress.h"
#include "core/transfer/InetTransfer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

const QString kUser = "vantix";
const QString kPassword = "pw";
const QString kOddUser = "odd";
const QString kOddPassword = "p:a@ss:w@rd"; // ":" and "@" inside, as a settings value may hold
// An account, folder and file of a Japanese Windows site, whose server speaks CP932.
const QString kJapaneseUser = "監視";
const QString kJapanesePassword = "パス";
const QString kJapaneseFolder = "監視カメラ";
// Each name such as "file_0000_with_a_rather_long_name.dat" has 37 characters. 600 of them give
// over 22,000 characters of listing, more than the 20 pieces of 1024 that longListingReadInPieces
// requires.
const int kBigListingFiles = 600;

// A file that cannot be opened reads as empty, so a missing file compares equal to an empty one;
// sessionOnCameraFolder adds a separate non-empty check for that reason.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The whole response text, read the way the windows read it.
QString readResponse(InetTransfer& transfer, int pieceSize = 1024, QStringList* pieces = nullptr)
{
    QString text;
    // Stops at the first empty piece, so the response must contain no empty piece before its end;
    // each non-empty piece is also appended to pieces when given.
    for (QString piece = transfer.GetChunk(pieceSize); !piece.isEmpty();
         piece = transfer.GetChunk(pieceSize)) {
        if (pieces)
            pieces->append(piece);
        text += piece;
    }
    return text;
}

} // namespace

// m_ftpRoot is the one site root for all tests. m_station is created in initTestCase instead of
// with the object, so it exists only once the test case has started.
class tst_inettransfer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_ftpRoot;
    std::unique_ptr<TempStation> m_station;
    SiteSimulator m_sim;

    QString url(const QString& user = kUser, const QString& password = kPassword) const
    {
        return "ftp://" + user + ":" + password + "@" + m_sim.ftpHost();
    }
    QString siteFile(const QString& relative) const { return m_ftpRoot.filePath(relative); }

    // Downloads address to its report, awaited in the event loop as a poll awaits it; a
    // failure "no report" when none came within a generous bound.
    static InetTransfer::Download download(InetTransfer& transfer, const QString& address)
    {
        // Shared so the callback still has valid storage if it reports after the 60 s bound has
        // passed. Failures come back as a Download with no body and the helper's own error text,
        // which tests can tell apart from the component's errors.
        auto report = std::make_shared<std::optional<InetTransfer::Download>>();
        transfer.startOpenURL(address,
                              [report](const InetTransfer::Download& result) { *report = result; });
        // A report made during startOpenURL itself counts as a failure: results must be delivered
        // later, from the event loop.
        if (report->has_value())
            return {std::nullopt, "reported from inside the call"};
        if (!QTest::qWaitFor([&] { return report->has_value(); }, 60000))
            return {std::nullopt, "no report"};
        return **report;
    }

    // Runs one command to its completion; returns the one state it reported (-1 when it could
    // not start, -2 when nothing arrived) and its response text.
    int run(InetTransfer& transfer, const QString& command, QString* text = nullptr,
            const QString& sessionUrl = QString())
    {
        // The spy is created before Execute, so a state emitted quickly is not missed. An empty
        // sessionUrl means the default account, url().
        QSignalSpy spy(&transfer, &InetTransfer::StateChanged);
        QString error;
        if (!transfer.Execute(sessionUrl.isEmpty() ? url() : sessionUrl, command, &error)) {
            qWarning("Execute(%s) refused: %s", qPrintable(command), qPrintable(error));
            return -1;
        }
        // Returns -3, besides the -1 and -2 described above, when a state arrived but the
        // component still reports itself executing. Only the first emitted state is returned;
        // later ones are not inspected here.
        if (!spy.wait(20000))
            return -2;
        if (transfer.StillExecuting())
            return -3;
        if (text)
            *text = readResponse(transfer);
        return spy.first().first().toInt();
    }

private slots:
    // The site is built once. It has cam1/sub for folder tests and big with 600 empty files. It
    // has four Internet cameras: camera 2 uses the odd password, camera 3 logs in anonymously with
    // no password, and camera 4 uses Japanese names.
    void initTestCase()
    {
        QVERIFY(m_ftpRoot.isValid());
        m_station = std::make_unique<TempStation>();
        QVERIFY(QDir().mkpath(Paths::stationFolder()));
        QVERIFY(QDir().mkpath(siteFile("cam1/sub")));
        QVERIFY(QDir().mkpath(siteFile("big")));
        for (int i = 0; i < kBigListingFiles; ++i) {
            // Padding with arg(i, 4, 10, '0') yields file_0000 through file_0599, the first and
            // last names that longListingReadInPieces looks for.
            QFile file(siteFile(
                QString("big/file_%1_with_a_rather_long_name.dat").arg(i, 4, 10, QChar('0'))));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QJsonArray cameras{QJsonObject{{"no", 1},
                                             {"kind", "inet"},
                                             {"folder", "cam1"},
                                             {"user", kUser},
                                             {"password", kPassword},
                                             {"image", "live1.jpg"}},
                                 QJsonObject{{"no", 2},
                                             {"kind", "inet"},
                                             {"folder", "cam2"},
                                             {"user", kOddUser},
                                             {"password", kOddPassword},
                                             {"image", "live2.jpg"}},
                                 QJsonObject{{"no", 3},
                                             {"kind", "inet"},
                                             {"folder", "anon"},
                                             {"user", "anonymous"},
                                             {"live", false}},
                                 QJsonObject{{"no", 4},
                                             {"kind", "inet"},
                                             {"folder", kJapaneseFolder},
                                             {"user", kJapaneseUser},
                                             {"password", kJapanesePassword},
                                             {"image", "live4.jpg"},
                                             {"live", false}}};
        QVERIFY(m_sim.start(m_ftpRoot.path(), cameras, 0)); // no new pictures while testing
        // Confirms the simulator has populated camera 1's folder before any test relies on
        // live1.jpg.
        QVERIFY(QFile::exists(siteFile("cam1/live1.jpg")));
    }

    // Runs after every test function and data row. Without it a failed test could leave, for
    // instance, "ftp stall", a 5 percent scale or CP932 names in force for the next one.
    void cleanup()
    {
        Timeouts::setScalePercent(100);
        QVERIFY(m_sim.command("ftp normal"));
        QVERIFY(m_sim.command("ftp-names utf8"));
        QVERIFY(m_sim.command("http normal"));
    }

    void makeOpenUrl_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::newRow("plain") << "http://site"
                               << "cam1"
                               << "live1.jpg"
                               << "http://site/cam1/live1.jpg";
        QTest::newRow("base with slash") << "http://site/"
                                         << "cam1"
                                         << "live1.jpg"
                                         << "http://site/cam1/live1.jpg";
        QTest::newRow("only one slash dropped") << "http://site//"
                                                << "cam1"
                                                << "a.jpg"
                                                << "http://site//cam1/a.jpg";
        QTest::newRow("folder with slash") << "http://site"
                                           << "/cam1"
                                           << "live1.jpg"
                                           << "http://site/cam1/live1.jpg";
        QTest::newRow("both slashes") << "http://site/"
                                      << "/cam1"
                                      << "point.txt"
                                      << "http://site/cam1/point.txt";
        QTest::newRow("empty folder") << "http://site"
                                      << ""
                                      << "live1.jpg"
                                      << "http://site//live1.jpg";
        QTest::newRow("nested folder") << "http://site:8080/x/"
                                       << "a/b"
                                       << "p.txt"
                                       << "http://site:8080/x/a/b/p.txt";
        QTest::newRow("empty base") << ""
                                    << "cam1"
                                    << "live1.jpg"
                                    << "";
    }
    void makeOpenUrl()
    {
        QFETCH(QString, base);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, address);
        QCOMPARE(Make_OpenURL(base, folder, name), address);
    }

    // One session carries its folder across commands: after "cd cam1", the pwd, ls, GET and DELETE
    // all act inside /cam1. With "marker 1 on", IjyouFile.txt appears in the listing. A DELETE
    // removes it from disk and from the next listing.
    void sessionOnCameraFolder()
    {
        InetTransfer transfer;
        transfer.setProtocol(InetTransfer::kFtp);
        QString text;
        QCOMPARE(run(transfer, "cd cam1"), int(InetTransfer::ResponseCompleted));
        QCOMPARE(run(transfer, "pwd", &text), int(InetTransfer::ResponseCompleted));
        QVERIFY2(text.contains("\"/cam1\""), qPrintable(text));

        QVERIFY(m_sim.command("marker 1 on"));
        QCOMPARE(run(transfer, "ls ", &text), int(InetTransfer::ResponseCompleted));
        QVERIFY2(text.contains("live1.jpg") && text.contains("point.txt") &&
                     text.contains("IjyouFile.txt"),
                 qPrintable(text));

        // The local copy is removed first so the comparison cannot pass on a file left by an
        // earlier test.
        const QString local = Paths::toHost("temp.jpg");
        QFile::remove(local);
        QCOMPARE(run(transfer, "GET live1.jpg temp.jpg"), int(InetTransfer::ResponseCompleted));
        QCOMPARE(readFile(local), readFile(siteFile("cam1/live1.jpg")));
        QVERIFY(!readFile(local).isEmpty());

        QCOMPARE(run(transfer, "DELETE IjyouFile.txt", &text),
                 int(InetTransfer::ResponseCompleted));
        QVERIFY(!QFile::exists(siteFile("cam1/IjyouFile.txt")));
        QCOMPARE(run(transfer, "ls ", &text), int(InetTransfer::ResponseCompleted));
        QVERIFY(!text.contains("IjyouFile.txt"));

        // Exactly one StateChanged for close, and it is Disconnected: a command reports one state,
        // not a sequence.
        QSignalSpy spy(&transfer, &InetTransfer::StateChanged);
        QVERIFY(transfer.Execute(url(), "close"));
        QVERIFY(spy.wait(20000));
        QVERIFY(!transfer.StillExecuting());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toInt(), int(InetTransfer::Disconnected));

        // The next session starts again in the login folder.
        QCOMPARE(run(transfer, "pwd", &text), int(InetTransfer::ResponseCompleted));
        QVERIFY2(text.contains("\"/\""), qPrintable(text));
        QCOMPARE(run(transfer, "quit"), int(InetTransfer::Disconnected));
    }

    // Folders are resolved against the tracked current folder: relative steps append, absolute
    // ones replace, ".." goes up, and a trailing slash is ignored. A failed cd leaves the folder
    // unchanged.
    void folderTracking_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("pwd");
        QTest::newRow("relative twice") << QStringList{"cam1", "sub"} << "/cam1/sub";
        QTest::newRow("relative path") << QStringList{"cam1/sub"} << "/cam1/sub";
        QTest::newRow("absolute") << QStringList{"cam1", "/cam2"} << "/cam2";
        QTest::newRow("parent") << QStringList{"/cam1/sub", ".."} << "/cam1";
        QTest::newRow("trailing slash") << QStringList{"cam1/"} << "/cam1";
        QTest::newRow("failed cd keeps folder") << QStringList{"cam1", "nosuch"} << "/cam1";
    }
    // The check "> 0" lets the failing "nosuch" cd through, so only the helper's own negative
    // codes stop the loop.
    void folderTracking()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, pwd);
        InetTransfer transfer;
        for (const QString& folder : folders)
            QVERIFY(run(transfer, "cd " + folder) > 0);
        QString text;
        QCOMPARE(run(transfer, "pwd", &text), int(InetTransfer::ResponseCompleted));
        QVERIFY2(text.contains('"' + pwd + '"'), qPrintable(text));
        // Only /cam1 holds live1.jpg among these folders, so the GET succeeding or failing shows
        // which folder the server was really in.
        QCOMPARE(run(transfer, "GET live1.jpg temp.jpg"),
                 int(pwd == "/cam1" ? InetTransfer::ResponseCompleted : InetTransfer::Error));
    }

    // The "password cut at first at" row uses "p:a", kOddPassword up to its first '@'. Because
    // that login must fail, the address must not be split at the first '@'. An empty user means
    // anonymous, with or without a password.
    void login_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("ftpMode");
        QTest::addColumn<int>("state");
        QTest::newRow("account") << kUser << kPassword << "normal"
                                 << int(InetTransfer::ResponseCompleted);
        QTest::newRow("colon and at in password")
            << kOddUser << kOddPassword << "normal" << int(InetTransfer::ResponseCompleted);
        QTest::newRow("wrong password") << kUser << "nope"
                                        << "normal" << int(InetTransfer::Error);
        QTest::newRow("password cut at first at") << kOddUser << "p:a"
                                                  << "normal" << int(InetTransfer::Error);
        QTest::newRow("login refused")
            << kUser << kPassword << "refuse-login" << int(InetTransfer::Error);
        // An empty user logs in anonymously, as FTP clients do.
        QTest::newRow("anonymous") << ""
                                   << ""
                                   << "normal" << int(InetTransfer::ResponseCompleted);
        QTest::newRow("anonymous with a password")
            << ""
            << "me@station"
            << "normal" << int(InetTransfer::ResponseCompleted);
    }
    // cam2 is entered because the odd account owns it. A refused login gives Error, sets
    // loginRefused, and leaves the fixed refusal text with code 530 as the whole response.
    void login()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, ftpMode);
        QFETCH(int, state);
        QVERIFY(m_sim.command("ftp " + ftpMode));
        InetTransfer transfer;
        QString text;
        QCOMPARE(run(transfer, "cd cam2", &text, url(user, password)), state);
        // Every failure here is the server refusing the login: said as such, at once.
        QCOMPARE(transfer.loginRefused(), state == InetTransfer::Error);
        if (state == InetTransfer::Error)
            QCOMPARE(text, QStringLiteral("FTPログインが拒否されました（530）"));
    }

    // With the server reading names as CP932, each of the following must round-trip through that
    // encoding: the folder in cd, pwd's reply, listed names, the GET source and the DELETE target.
    // The session address with Japanese credentials is passed on every command.
    void japaneseNamesInCp932()
    {
        // The site's server reads names in CP932, as a Japanese Windows server does.
        QVERIFY(m_sim.command("ftp-names cp932"));
        const QString folder = siteFile(kJapaneseFolder);
        QFile removable(folder + "/異常.txt");
        QVERIFY(removable.open(QIODevice::WriteOnly));
        removable.close();
        const QString session = url(kJapaneseUser, kJapanesePassword);
        InetTransfer transfer;
        QString text;
        QCOMPARE(run(transfer, "cd " + kJapaneseFolder, &text, session),
                 int(InetTransfer::ResponseCompleted));
        QCOMPARE(run(transfer, "pwd", &text, session), int(InetTransfer::ResponseCompleted));
        QVERIFY2(text.contains("/" + kJapaneseFolder), qPrintable(text));
        QCOMPARE(run(transfer, "ls ", &text, session), int(InetTransfer::ResponseCompleted));
        QVERIFY2(text.contains("live4.jpg") && text.contains("異常.txt"), qPrintable(text));
        QFile::remove(Paths::toHost("temp4.jpg"));
        QCOMPARE(run(transfer, "GET live4.jpg temp4.jpg", &text, session),
                 int(InetTransfer::ResponseCompleted));
        QCOMPARE(readFile(Paths::toHost("temp4.jpg")), readFile(folder + "/live4.jpg"));
        QCOMPARE(run(transfer, "DELETE 異常.txt", &text, session),
                 int(InetTransfer::ResponseCompleted));
        QVERIFY(!QFile::exists(folder + "/異常.txt"));
        QCOMPARE(run(transfer, "close", &text, session), int(InetTransfer::Disconnected));
    }

    // Every failure and refusal leaves exactly one line in the log, saying what failed and
    // why, with no password in it.
    void failuresAreLogged_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused session url") << "bad port"
                                             << "port";
        QTest::newRow("refused command") << "bad command"
                                         << "unknown command";
        QTest::newRow("login denied") << "wrong password"
                                      << "530";
        QTest::newRow("missing folder") << "missing folder"
                                        << "cd nosuch";
        // libcurl words the same bound two ways, depending on which check sees it first.
        QTest::newRow("command timed out") << "stalled server"
                                           << "timed out|timeout";
        QTest::newRow("download not found") << "missing download"
                                            << "404";
        QTest::newRow("refused download address") << "not a web address"
                                                  << "not a web address";
        QTest::newRow("redirect to another port") << "redirect"
                                                  << "another server";
    }
    // Every step uses secret as the password, so it must be kept out of the single log line. The
    // line must start with the object name "Inet1 " and match reason as a case-insensitive
    // pattern; for example, "timed out|timeout" accepts either wording.
    void failuresAreLogged()
    {
        QFETCH(QString, step);
        QFETCH(QString, reason);
        const QString secret = "s3cret:pw";
        TransferLog log;
        InetTransfer transfer;
        transfer.setObjectName("Inet1");
        // Refused synchronously by Execute, before any connection, yet still logged once.
        if (step == "bad port") {
            QVERIFY(!transfer.Execute("ftp://" + kUser + ":" + secret + "@127.0.0.1:ab", "pwd"));
        } else if (step == "bad command") {
            QVERIFY(!transfer.Execute(url(kUser, secret), "mkdir x"));
        } else if (step == "wrong password") {
            QCOMPARE(run(transfer, "cd cam1", nullptr, url(kUser, secret)),
                     int(InetTransfer::Error));
        } else if (step == "missing folder") {
            QCOMPARE(run(transfer, "cd nosuch"), int(InetTransfer::Error));
        } else if (step == "stalled server") {
            // The cd first establishes a logged-in session, so the later timeout hits the listing
            // itself. The 5 percent scale keeps the wait short.
            QCOMPARE(run(transfer, "cd cam1"), int(InetTransfer::ResponseCompleted));
            QVERIFY(m_sim.command("ftp stall"));
            Timeouts::setScalePercent(5);
            QCOMPARE(run(transfer, "ls "), int(InetTransfer::Error));
        } else {
            const QString address =
                step == "not a web address"
                    ? "ftp://" + kUser + ":" + secret + "@127.0.0.1/cam1/live1.jpg"
                    : "http://" + kUser + ":" + secret + "@" + m_sim.webBase().mid(7) +
                          (step == "missing download" ? "/cam1/nosuch.jpg" : "/cam1/live1.jpg");
            if (step == "redirect")
                QVERIFY(m_sim.command("http redirect-port"));
            QVERIFY(!download(transfer, address).body);
        }
        const QStringList lines = log.lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("Inet1 "), qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(
                     QRegularExpression(reason, QRegularExpression::CaseInsensitiveOption)),
                 qPrintable(lines.first()));
        QVERIFY2(!lines.first().contains("s3cret"), qPrintable(lines.first()));
    }

    void failingCommands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("localFile");
        QTest::newRow("missing folder") << "cd nosuch"
                                        << "";
        QTest::newRow("missing remote file") << "GET nosuch.jpg temp.jpg"
                                             << "temp.jpg";
        QTest::newRow("local folder missing") << "GET live1.jpg c:\\nofolder\\x.jpg"
                                              << "c:\\nofolder\\x.jpg";
        QTest::newRow("delete missing file") << "DELETE nosuch.txt"
                                             << "";
    }
    // A failed GET must not leave the earlier local file behind, and the session must still answer
    // an ls afterwards.
    void failingCommands()
    {
        QFETCH(QString, command);
        QFETCH(QString, localFile);
        // The older copy is written only when its folder exists. For the c:\nofolder row nothing
        // is written, and the check is just that no file appears.
        if (!localFile.isEmpty() && QDir().exists(QFileInfo(Paths::toHost(localFile)).path()))
            m_station->writeHost(localFile, "an older copy");
        InetTransfer transfer;
        QCOMPARE(run(transfer, "cd cam1"), int(InetTransfer::ResponseCompleted));
        QCOMPARE(run(transfer, command), int(InetTransfer::Error));
        if (!localFile.isEmpty())
            QVERIFY(!QFile::exists(Paths::toHost(localFile)));
        // The session goes on after a failed command.
        QString text;
        QCOMPARE(run(transfer, "ls ", &text), int(InetTransfer::ResponseCompleted));
        QVERIFY(text.contains("live1.jpg"));
    }

    void executeRefuses_data()
    {
        QTest::addColumn<QString>("sessionUrl");
        QTest::addColumn<QString>("command");
        const QString host = "127.0.0.1:2121";
        QTest::newRow("web scheme") << "http://u:p@" + host << "pwd";
        QTest::newRow("no account") << "ftp://" + host << "pwd";
        QTest::newRow("empty host") << "ftp://u:p@"
                                    << "pwd";
        QTest::newRow("port not a number") << "ftp://u:p@127.0.0.1:ab"
                                           << "pwd";
        QTest::newRow("port too large") << "ftp://u:p@127.0.0.1:70000"
                                        << "pwd";
        QTest::newRow("path after host") << "ftp://u:p@" + host + "/cam1"
                                         << "pwd";
        QTest::newRow("unknown command") << "ftp://u:p@" + host << "mkdir x";
        QTest::newRow("cd without folder") << "ftp://u:p@" + host << "cd ";
        QTest::newRow("GET with one name") << "ftp://u:p@" + host << "GET live1.jpg";
        QTest::newRow("DELETE without name") << "ftp://u:p@" + host << "DELETE ";
        QTest::newRow("line break smuggled") << "ftp://u:p@" + host << "DELETE a\r\nRMD cam1";
    }
    // The spy exists before the refused call, so the count of 1 proves the refusal emitted no
    // state and only the following pwd, sent to the real simulator, did.
    void executeRefuses()
    {
        QFETCH(QString, sessionUrl);
        QFETCH(QString, command);
        InetTransfer transfer;
        QSignalSpy spy(&transfer, &InetTransfer::StateChanged);
        QString error;
        QVERIFY(!transfer.Execute(sessionUrl, command, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!transfer.StillExecuting());
        // Refused at once: a good command can follow, and it is the only one reported.
        QCOMPARE(run(transfer, "pwd"), int(InetTransfer::ResponseCompleted));
        QCOMPARE(spy.count(), 1);
    }

    // Any protocol value other than kFtp makes Execute refuse. Setting kFtp again lets the next
    // command run.
    void otherProtocolRefused()
    {
        InetTransfer transfer;
        transfer.setProtocol(1);
        QString error;
        QVERIFY(!transfer.Execute(url(), "pwd", &error));
        QVERIFY(!error.isEmpty());
        transfer.setProtocol(InetTransfer::kFtp);
        QCOMPARE(run(transfer, "pwd"), int(InetTransfer::ResponseCompleted));
    }

    // The silent server keeps the cd running. Meanwhile a second Execute and a download are both
    // refused with an error, and the cd remains in progress. Cancel ends it before returning:
    // StillExecuting is false right after the call.
    void busyRefusesAnotherOperation()
    {
        QVERIFY(m_sim.command("ftp silent"));
        InetTransfer transfer;
        QVERIFY(transfer.Execute(url(), "cd cam1"));
        QVERIFY(transfer.StillExecuting());
        QString error;
        QVERIFY(!transfer.Execute(url(), "pwd", &error));
        QVERIFY(!error.isEmpty());
        error.clear();
        const InetTransfer::Download refused =
            download(transfer, m_sim.webBase() + "/cam1/live1.jpg");
        QVERIFY(!refused.body);
        QVERIFY(!refused.error.isEmpty());
        QVERIFY(transfer.StillExecuting());
        transfer.Cancel();
        QVERIFY(!transfer.StillExecuting());
    }

    void cancelEndsHangingCommand_data()
    {
        QTest::addColumn<QString>("ftpMode");
        QTest::addColumn<bool>("loggedInFirst");
        QTest::addColumn<QString>("command");
        QTest::newRow("silent server") << "silent" << false << "cd cam1";
        QTest::newRow("stalls after login") << "stall" << true << "ls ";
        QTest::newRow("stalls during GET") << "stall" << true << "GET live1.jpg temp.jpg";
    }
    // The cancelled command must neither block nor report later. The following pwd must start at
    // once and be the only state the spy sees.
    void cancelEndsHangingCommand()
    {
        QFETCH(QString, ftpMode);
        QFETCH(bool, loggedInFirst);
        QFETCH(QString, command);
        InetTransfer transfer;
        if (loggedInFirst)
            QCOMPARE(run(transfer, "cd cam1"), int(InetTransfer::ResponseCompleted));
        QVERIFY(m_sim.command("ftp " + ftpMode));
        QSignalSpy spy(&transfer, &InetTransfer::StateChanged);
        QVERIFY(transfer.Execute(url(), command));
        // Let the worker reach the server and hang there before it is cancelled.
        QTimer::singleShot(Timeouts::scaled(300), &transfer, [&transfer] { transfer.Cancel(); });
        QTRY_VERIFY(!transfer.StillExecuting());
        QVERIFY(m_sim.command("ftp normal"));
        // The abandoned command must have ended (else this one would queue behind its 30 s
        // bound) and must report nothing: the only state is the new command's.
        QVERIFY(transfer.Execute(url(), "pwd"));
        QVERIFY(spy.wait(10000));
        // Processes any late events after the first signal, so a stray state from the cancelled
        // command would raise the count above one.
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toInt(), int(InetTransfer::ResponseCompleted));
    }

    // After a refused login, later commands in that session fail without contacting the server,
    // and their text starts with "not attempted". Either "close" or setting the protocol again
    // starts a fresh session that tries the server again.
    void unreachableServerFailsTheRestOfTheSession()
    {
        InetTransfer transfer;
        QVERIFY(m_sim.command("ftp refuse-login"));
        QCOMPARE(run(transfer, "cd cam1"), int(InetTransfer::Error));
        QVERIFY(m_sim.command("ftp normal"));
        // Within the session nothing more is tried: the site is not asked again.
        QString text;
        QCOMPARE(run(transfer, "pwd", &text), int(InetTransfer::Error));
        QVERIFY2(text.startsWith("not attempted"), qPrintable(text));
        // A new session ("close", or the protocol set again) tries the server again.
        QCOMPARE(run(transfer, "close"), int(InetTransfer::Disconnected));
        QCOMPARE(run(transfer, "pwd"), int(InetTransfer::ResponseCompleted));
        QCOMPARE(run(transfer, "close"), int(InetTransfer::Disconnected));
        QVERIFY(m_sim.command("ftp refuse-login"));
        QCOMPARE(run(transfer, "cd cam1"), int(InetTransfer::Error));
        QVERIFY(m_sim.command("ftp normal"));
        transfer.setProtocol(InetTransfer::kFtp);
        QCOMPARE(run(transfer, "pwd"), int(InetTransfer::ResponseCompleted));
    }

    // The hanging cd must not keep the destructor from returning; the server is set back to normal
    // only afterwards.
    void destroyedWhileHanging()
    {
        QVERIFY(m_sim.command("ftp silent"));
        auto transfer = std::make_unique<InetTransfer>();
        QVERIFY(transfer->Execute(url(), "cd cam1"));
        transfer.reset(); // returns: the worker is told to stop and joins
        QVERIFY(m_sim.command("ftp normal"));
    }

    void closeWithoutSession_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("close") << "close";
        QTest::newRow("quit") << "quit";
        QTest::newRow("upper case") << "CLOSE";
    }
    // close and quit with no open session still report Disconnected, each time and regardless of
    // letter case.
    void closeWithoutSession()
    {
        QFETCH(QString, command);
        InetTransfer transfer;
        QCOMPARE(run(transfer, command), int(InetTransfer::Disconnected));
        QCOMPARE(run(transfer, command), int(InetTransfer::Disconnected));
    }

    void longListingReadInPieces()
    {
        InetTransfer transfer;
        QCOMPARE(run(transfer, "cd big"), int(InetTransfer::ResponseCompleted));
        QSignalSpy spy(&transfer, &InetTransfer::StateChanged);
        QVERIFY(transfer.Execute(url(), "ls "));
        QVERIFY(spy.wait(20000));
        QCOMPARE(spy.first().first().toInt(), int(InetTransfer::ResponseCompleted));
        QStringList pieces;
        // Every piece but the last is exactly 1024 characters. Once all pieces are read, GetChunk
        // returns empty.
        const QString listing = readResponse(transfer, 1024, &pieces);
        QVERIFY(pieces.size() > 20);
        for (int i = 0; i + 1 < pieces.size(); ++i)
            QCOMPARE(pieces[i].size(), 1024);
        QVERIFY(pieces.last().size() <= 1024);
        QVERIFY(transfer.GetChunk(1024).isEmpty());

        QSet<QString> names;
        const QStringList lines = listing.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), kBigListingFiles);
        for (const QString& line : lines)
            names.insert(line.trimmed().section(' ', -1));
        QCOMPARE(names.size(), kBigListingFiles);
        QVERIFY(names.contains("file_0000_with_a_rather_long_name.dat"));
        QVERIFY(names.contains("file_0599_with_a_rather_long_name.dat"));

        // The same listing read in one piece is the same text.
        QCOMPARE(run(transfer, "ls "), int(InetTransfer::ResponseCompleted));
        // run reads nothing here since no text pointer is given, so one request of 1 << 30
        // (1,073,741,824) characters gets the whole new listing.
        QCOMPARE(transfer.GetChunk(1 << 30), listing);
    }

    void oversizedResponsesFail_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("localFile");
        QTest::newRow("file over the GET cap") << "GET huge.bin temp.bin"
                                               << "temp.bin";
        QTest::newRow("listing over the text cap") << "ls "
                                                   << "";
    }
    // The folder is built only once, shared by both rows. Both oversized cases must fail with a
    // "MiB" message, remove the older local copy for the GET, and leave the session usable for a
    // pwd.
    void oversizedResponsesFail()
    {
        QFETCH(QString, command);
        QFETCH(QString, localFile);
        const QString folder = siteFile("oversized");
        if (!QDir(folder).exists()) {
            QVERIFY(QDir().mkpath(folder));
            QFile huge(folder + "/huge.bin"); // sparse: costs no disk
            QVERIFY(huge.open(QIODevice::WriteOnly));
            QVERIFY(huge.resize(InetTransfer::kBodyCap + 1024 * 1024));
            // Enough long names for a listing over the cap.
            const QString stem(230, QChar('n'));
            // The names alone come to 16,000 × 230 = 3,680,000 characters, before numbers and
            // listing fields.
            for (int i = 0; i < 16000; ++i) {
                QFile file(folder + "/" + stem + QString::number(i));
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }
        if (!localFile.isEmpty())
            m_station->writeHost(localFile, "an older copy");
        InetTransfer transfer;
        QCOMPARE(run(transfer, "cd oversized"), int(InetTransfer::ResponseCompleted));
        QString text;
        QCOMPARE(run(transfer, command, &text), int(InetTransfer::Error));
        QVERIFY2(text.contains("MiB"), qPrintable(text));
        if (!localFile.isEmpty())
            QVERIFY(!QFile::exists(Paths::toHost(localFile)));
        QCOMPARE(run(transfer, "pwd", &text), int(InetTransfer::ResponseCompleted));
    }

    // An empty reason matches every error text, because containing the empty string is always
    // true. The stall and drip rows lower the scale to 2 and 5 percent so their time limits pass
    // quickly.
    void openUrl_data()
    {
        QTest::addColumn<QString>("httpMode");
        QTest::addColumn<QString>("address"); // after the web base unless it has a scheme
        QTest::addColumn<int>("scalePercent");
        QTest::addColumn<QString>("siteFile"); // expected body; empty for a failure
        QTest::addColumn<QString>("reason");   // part of the failure's description
        QTest::newRow("image") << "normal"
                               << "/cam1/live1.jpg" << 100 << "cam1/live1.jpg"
                               << "";
        QTest::newRow("shooting information") << "normal"
                                              << "/cam1/point.txt" << 100 << "cam1/point.txt"
                                              << "";
        QTest::newRow("missing file") << "normal"
                                      << "/cam1/nosuch.jpg" << 100 << ""
                                      << "404";
        QTest::newRow("server answers 404") << "404"
                                            << "/cam1/live1.jpg" << 100 << ""
                                            << "404";
        QTest::newRow("stalled server") << "stall"
                                        << "/cam1/live1.jpg" << 2 << ""
                                        << "";
        // A body that never ends stops at the picture limit, a slow one at the time limit.
        QTest::newRow("endless body") << "endless"
                                      << "/cam1/live1.jpg" << 100 << ""
                                      << "16 MiB";
        QTest::newRow("slow endless body") << "drip"
                                           << "/cam1/live1.jpg" << 5 << ""
                                           << "timed out";
        QTest::newRow("nobody listening") << "normal"
                                          << "http://127.0.0.1:1/live1.jpg" << 100 << ""
                                          << "";
        QTest::newRow("empty address") << "normal"
                                       << "" << 100 << ""
                                       << "no address";
        QTest::newRow("not a web address") << "normal"
                                           << "file:///etc/passwd" << 100 << ""
                                           << "not a web address";
        // A redirect stays on the server the operator configured.
        QTest::newRow("redirect on the same server") << "redirect-same"
                                                     << "/cam1/live1.jpg" << 100 << "cam1/live1.jpg"
                                                     << "";
        QTest::newRow("redirect to another port") << "redirect-port"
                                                  << "/cam1/live1.jpg" << 100 << ""
                                                  << "another server";
        QTest::newRow("redirect to another host name") << "redirect-host"
                                                       << "/cam1/live1.jpg" << 100 << ""
                                                       << "another server";
    }
    void openUrl()
    {
        QFETCH(QString, httpMode);
        QFETCH(QString, address);
        QFETCH(int, scalePercent);
        QFETCH(QString, siteFile);
        QFETCH(QString, reason);
        QVERIFY(m_sim.command("http " + httpMode));
        Timeouts::setScalePercent(scalePercent);
        const QString full = address.startsWith('/') ? m_sim.webBase() + address : address;
        InetTransfer transfer;
        const auto [body, error] = download(transfer, full);
        QVERIFY(!transfer.StillExecuting());
        if (siteFile.isEmpty()) {
            QVERIFY(!body);
            QVERIFY(!error.isEmpty());
        } else {
            QVERIFY2(body, qPrintable(error));
            QVERIFY(!body->isEmpty());
            QCOMPARE(*body, readFile(this->siteFile(siteFile)));
        }
        // Checked separately because the endless row's reason already names the cap; this line
        // keeps the size-cap origin explicit.
        if (httpMode == "endless")
            QVERIFY2(error.contains("MiB"), qPrintable(error)); // stopped by the size cap
        QVERIFY2(error.contains(reason, Qt::CaseInsensitive), qPrintable(error));
    }

    // A stalled download holds the component busy until its own limit fails it.
    void stalledDownloadFailsInTime()
    {
        QVERIFY(m_sim.command("http stall"));
        Timeouts::setScalePercent(2);
        InetTransfer transfer;
        int ticks = 0;
        bool executingDuringWait = false;
        QTimer timer;
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [&] {
            ++ticks;
            executingDuringWait = executingDuringWait || transfer.StillExecuting();
        });
        timer.start();
        const InetTransfer::Download result =
            download(transfer, m_sim.webBase() + "/cam1/live1.jpg");
        QVERIFY(!result.body);
        QVERIFY2(result.error != "no report", qPrintable(result.error));
        QVERIFY(!transfer.StillExecuting());
        QVERIFY(ticks > 0);
        QVERIFY(executingDuringWait);
    }

    // With full time-outs, only Cancel after a scaled 200 ms can end the stalled download early.
    // It reports exactly "cancelled", and a new download can follow at once.
    void cancelEndsOpenUrl()
    {
        QVERIFY(m_sim.command("http stall"));
        InetTransfer transfer; // full time-outs: only the Cancel can end the wait soon
        QTimer::singleShot(Timeouts::scaled(200), &transfer, [&transfer] { transfer.Cancel(); });
        const InetTransfer::Download cancelled =
            download(transfer, m_sim.webBase() + "/cam1/live1.jpg");
        QVERIFY(!cancelled.body);
        QCOMPARE(cancelled.error, QString("cancelled"));
        QVERIFY(!transfer.StillExecuting());
        // A new download can start at once and gets its file.
        QVERIFY(m_sim.command("http normal"));
        const auto [body, error] = download(transfer, m_sim.webBase() + "/cam1/live1.jpg");
        QVERIFY2(body, qPrintable(error));
        QCOMPARE(*body, readFile(siteFile("cam1/live1.jpg")));
    }

    // The bytes as received, a NUL and what follows it included.
    void downloadKeepsTheBytesAsReceived()
    {
        QVERIFY(m_sim.command("http normal"));
        // The length 16 covers the 15 written characters plus the literal's terminating NUL, so
        // the body must end in a NUL as well.
        const QByteArray bytes("status,1\r\n\0tail", 16);
        QFile file(siteFile("cam1/status.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        InetTransfer transfer;
        const auto [body, error] = download(transfer, m_sim.webBase() + "/cam1/status.txt");
        QVERIFY2(body, qPrintable(error));
        QCOMPARE(*body, bytes);
    }

    void ftpSessionThenDownloads()
    {
        // The main window's poll: cd, ls, close, then the two downloads on the same component.
        InetTransfer transfer;
        // Cancel on an idle component, here and between the session and the downloads, must do no
        // harm, since the poll calls it in the same places.
        transfer.Cancel();
        transfer.setProtocol(InetTransfer::kFtp);
        QCOMPARE(run(transfer, "cd cam1"), int(InetTransfer::ResponseCompleted));
        QCOMPARE(run(transfer, "ls "), int(InetTransfer::ResponseCompleted));
        QCOMPARE(run(transfer, "close"), int(InetTransfer::Disconnected));
        transfer.Cancel();
        // The base ends in '/', which Make_OpenURL drops before adding the folder.
        const QString base = m_sim.webBase() + "/";
        const auto image = download(transfer, Make_OpenURL(base, "cam1", "live1.jpg")).body;
        const auto point = download(transfer, Make_OpenURL(base, "cam1", "point.txt")).body;
        QVERIFY(image && point);
        QCOMPARE(*image, readFile(siteFile("cam1/live1.jpg")));
        QCOMPARE(*point, readFile(siteFile("cam1/point.txt")));
    }
};

// No widgets are used here, so a GUI-less application object is enough.
QTEST_GUILESS_MAIN(tst_inettransfer)
#include "tst_inettransfer.moc"
