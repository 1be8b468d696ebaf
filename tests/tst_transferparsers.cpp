#include "core/platform/TextCodec.h"
#include "core/transfer/TransferParsers.h"

#include <QTest>

using namespace TransferParsers;

// The transfer component's text work, without a server.
class tst_transferparsers : public QObject
{
    Q_OBJECT

private slots:
    void sessionUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << "ftp://u:p@site" << true << "site"
                               << "u"
                               << "p";
        QTest::newRow("port") << "ftp://u:p@127.0.0.1:2121" << true << "127.0.0.1:2121"
                              << "u"
                              << "p";
        QTest::newRow("scheme in capitals") << "FTP://u:p@site" << true << "site"
                                            << "u"
                                            << "p";
        QTest::newRow("password with : and @") << "ftp://odd:p:a@ss:w@rd@site" << true << "site"
                                               << "odd"
                                               << "p:a@ss:w@rd";
        QTest::newRow("password with /") << "ftp://u:a/b@site/" << true << "site"
                                         << "u"
                                         << "a/b";
        QTest::newRow("no password") << "ftp://u@site" << true << "site"
                                     << "u"
                                     << "";
        QTest::newRow("empty user: anonymous") << "ftp://:pw@site" << true << "site"
                                               << ""
                                               << "pw";
        QTest::newRow("empty account: anonymous") << "ftp://@site" << true << "site"
                                                  << ""
                                                  << "";
        QTest::newRow("IPv6 with port") << "ftp://u:p@[::1]:21" << true << "[::1]:21"
                                        << "u"
                                        << "p";
        QTest::newRow("web scheme") << "http://u:p@site" << false << ""
                                    << ""
                                    << "";
        QTest::newRow("no account") << "ftp://site" << false << ""
                                    << ""
                                    << "";
        QTest::newRow("no host") << "ftp://u:p@" << false << ""
                                 << ""
                                 << "";
        QTest::newRow("path after host") << "ftp://u:p@site/cam1" << false << ""
                                         << ""
                                         << "";
        QTest::newRow("port zero") << "ftp://u:p@site:0" << false << ""
                                   << ""
                                   << "";
        QTest::newRow("two ports") << "ftp://u:p@site:21:22" << false << ""
                                   << ""
                                   << "";
        QTest::newRow("unclosed bracket") << "ftp://u:p@[::1" << false << ""
                                          << ""
                                          << "";
        QTest::newRow("blank in host") << "ftp://u:p@si te" << false << ""
                                       << ""
                                       << "";
    }
    void sessionUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QString why;
        const std::optional<FtpSession> session = parseSessionUrl(url, &why);
        QCOMPARE(session.has_value(), accepted);
        if (!accepted) {
            QVERIFY(!why.isEmpty());
            return;
        }
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QCOMPARE(session->host, host);
        QCOMPARE(session->user, user);
        QCOMPARE(session->password, password);
    }

    void credentials_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("loginUser");
        QTest::addColumn<QByteArray>("loginPassword");
        QTest::newRow("ascii") << "cam"
                               << "p:@w" << QByteArray("cam") << QByteArray("p:@w");
        QTest::newRow("anonymous with password")
            << ""
            << "me@site" << QByteArray("anonymous") << QByteArray("me@site");
        QTest::newRow("anonymous without password")
            << ""
            << "" << QByteArray("anonymous") << QByteArray("anonymous@");
        QTest::newRow("user without password") << "cam"
                                               << "" << QByteArray("cam") << QByteArray();
        QTest::newRow("Japanese in CP932")
            << "監視"
            << "パス" << *TextCodec::toCp932("監視") << *TextCodec::toCp932("パス");
        QTest::newRow("no CP932 form: UTF-8") << "cam😀"
                                              << "p" << QString("cam😀").toUtf8() << QByteArray("p");
    }
    void credentials()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QByteArray, loginUser);
        QFETCH(QByteArray, loginPassword);
        const FtpSession session{"site", user, password};
        QCOMPARE(session.loginUser(), loginUser);
        QCOMPARE(session.loginPassword(), loginPassword);
    }

    void command_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("type"); // -1: refused
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("localName");
        using T = FtpCommand::Type;
        QTest::newRow("cd relative") << "cd cam1"
                                     << "" << int(T::Cd) << "cam1"
                                     << ""
                                     << "";
        QTest::newRow("cd below") << "CD sub"
                                  << "cam1" << int(T::Cd) << "cam1/sub"
                                  << ""
                                  << "";
        QTest::newRow("cd up") << "cd .."
                               << "cam1" << int(T::Cd) << ""
                               << ""
                               << "";
        QTest::newRow("cd absolute") << "cd /a/./b/../c"
                                     << "cam1" << int(T::Cd) << "/a/c"
                                     << ""
                                     << "";
        QTest::newRow("cd above the root") << "cd /../x"
                                           << "" << int(T::Cd) << "/x"
                                           << ""
                                           << "";
        QTest::newRow("pwd") << "pwd"
                             << "cam1" << int(T::Pwd) << "cam1"
                             << ""
                             << "";
        QTest::newRow("ls current") << "ls "
                                    << "cam1" << int(T::Ls) << "cam1"
                                    << ""
                                    << "";
        QTest::newRow("dir of a folder") << "dir sub"
                                         << "cam1" << int(T::Ls) << "cam1/sub"
                                         << ""
                                         << "";
        QTest::newRow("GET") << "GET live1.jpg temp1.jpg"
                             << "cam1" << int(T::Get) << "cam1"
                             << "cam1/live1.jpg"
                             << "temp1.jpg";
        QTest::newRow("GET remote with blanks") << "get my pic.jpg temp.jpg"
                                                << "" << int(T::Get) << ""
                                                << "my pic.jpg"
                                                << "temp.jpg";
        QTest::newRow("GET both quoted") << "GET \"a b.jpg\" \"c d.jpg\""
                                         << "" << int(T::Get) << ""
                                         << "a b.jpg"
                                         << "c d.jpg";
        QTest::newRow("GET local quoted") << "GET a b.jpg \"c d.jpg\""
                                          << "" << int(T::Get) << ""
                                          << "a b.jpg"
                                          << "c d.jpg";
        QTest::newRow("DELETE") << "DELETE IjyouFile.txt"
                                << "cam1" << int(T::Delete) << "cam1"
                                << "IjyouFile.txt"
                                << "";
        QTest::newRow("close") << "close"
                               << "cam1" << int(T::Close) << "cam1"
                               << ""
                               << "";
        QTest::newRow("quit") << "QUIT"
                              << "" << int(T::Close) << ""
                              << ""
                              << "";
        QTest::newRow("unknown") << "mkdir x"
                                 << "" << -1 << ""
                                 << ""
                                 << "";
        QTest::newRow("cd without folder") << "cd  "
                                           << "" << -1 << ""
                                           << ""
                                           << "";
        QTest::newRow("GET one name") << "GET live1.jpg"
                                      << "" << -1 << ""
                                      << ""
                                      << "";
        QTest::newRow("GET of a folder") << "GET sub/ x"
                                         << "" << -1 << ""
                                         << ""
                                         << "";
        QTest::newRow("GET unclosed quote") << "GET \"a b.jpg x"
                                            << "" << -1 << ""
                                            << ""
                                            << "";
        QTest::newRow("DELETE without name") << "DELETE "
                                             << "" << -1 << ""
                                             << ""
                                             << "";
        QTest::newRow("line break") << "DELETE a\r\nRMD cam1"
                                    << "" << -1 << ""
                                    << ""
                                    << "";
    }
    void command()
    {
        QFETCH(QString, command);
        QFETCH(QString, current);
        QFETCH(int, type);
        QString why;
        const std::optional<FtpCommand> parsed = parseFtpCommand(command, current, &why);
        QCOMPARE(parsed.has_value(), type >= 0);
        if (!parsed) {
            QVERIFY(!why.isEmpty());
            return;
        }
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, localName);
        QCOMPARE(int(parsed->type), type);
        QCOMPARE(parsed->folder, folder);
        QCOMPARE(parsed->name, name);
        QCOMPARE(parsed->localName, localName);
    }

    void paths_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("url");
        QTest::newRow("login folder") << "" << QByteArray("ftp://h:21/");
        QTest::newRow("relative") << "cam1/sub" << QByteArray("ftp://h:21/cam1/sub/");
        QTest::newRow("absolute") << "/srv/cam1" << QByteArray("ftp://h:21/%2Fsrv/cam1/");
        QTest::newRow("blank and percent") << "a b%" << QByteArray("ftp://h:21/a%20b%25/");
        // カメラ in CP932 is 83 4A 83 81 83 89.
        QTest::newRow("Japanese in CP932")
            << "カメラ" << QByteArray("ftp://h:21/%83J%83%81%83%89/");
    }
    void paths()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, url);
        QCOMPARE(folderUrl(FtpSession{"h:21", "u", "p"}, folder), url);
    }

    void responseText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii listing")
            << QByteArray("a.jpg\r\nIjyouFile.txt\r\n") << "a.jpg\r\nIjyouFile.txt\r\n";
        QTest::newRow("UTF-8") << QString("監視.jpg").toUtf8() << "監視.jpg";
        QTest::newRow("CP932") << *TextCodec::toCp932("監視.jpg") << "監視.jpg";
        QTest::newRow("neither: every byte kept") << QByteArray("\x81\x20x") << "\u0081 x";
    }
    void responseText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(decodeResponseText(bytes), text);
    }

    void replyLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("final");
        QTest::addColumn<int>("code");
        QTest::newRow("final") << QByteArray("257 \"/cam1\" is the current directory\r\n") << true
                               << 257;
        QTest::newRow("continued") << QByteArray("220-Welcome\r\n") << false << 220;
        QTest::newRow("continuation text") << QByteArray(" more text\r\n") << false << 0;
        QTest::newRow("too short") << QByteArray("22") << false << 0;
        QTest::newRow("code only") << QByteArray("550") << false << 550;
    }
    void replyLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, final);
        QFETCH(int, code);
        QCOMPARE(isFinalReplyLine(line), final);
        QCOMPARE(replyCode(line), code);
    }

    void webAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("http") << "http://site/cam1/live1.jpg" << true;
        QTest::newRow("https with port") << "HTTPS://site:8443/x" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("ftp") << "ftp://u:p@site/x" << false;
        QTest::newRow("no host") << "http:///x" << false;
    }
    void webAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        QString why;
        QCOMPARE(parseWebAddress(address, &why).has_value(), accepted);
        QCOMPARE(why.isEmpty(), accepted);
        QVERIFY(!why.contains("u:p"));
    }

    void redirectOrigin_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("same");
        QTest::newRow("same server, other path") << "http://site/a"
                                                 << "http://site/b?x=1" << true;
        QTest::newRow("default port written out") << "http://site/a"
                                                  << "http://SITE:80/b" << true;
        QTest::newRow("other port") << "http://site:8080/a"
                                    << "http://site:8081/a" << false;
        QTest::newRow("other host") << "http://site/a"
                                    << "http://other/a" << false;
        QTest::newRow("other scheme") << "http://site/a"
                                      << "https://site/a" << false;
        QTest::newRow("to ftp") << "http://site/a"
                                << "ftp://site/a" << false;
    }
    void redirectOrigin()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, same);
        QCOMPARE(sameOrigin(QUrl(from), QUrl(to)), same);
    }

    void addressForLog_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("session url") << "ftp://cam:secret@site:21"
                                     << "ftp://site:21";
        QTest::newRow("password with @ and /") << "ftp://cam:s/e@c:r@site"
                                               << "ftp://site";
        QTest::newRow("web address with account") << "http://u:secret@site/a.jpg"
                                                  << "http://site/a.jpg";
        QTest::newRow("web address") << "http://site/a.jpg"
                                     << "http://site/a.jpg";
        QTest::newRow("no scheme with account") << "cam:secret@site"
                                                << "(address with an account)";
    }
    void addressForLog()
    {
        QFETCH(QString, address);
        QFETCH(QString, shown);
        QCOMPARE(TransferParsers::addressForLog(address), shown);
        QVERIFY(!TransferParsers::addressForLog(address).contains("secret"));
    }
};

QTEST_GUILESS_MAIN(tst_transferparsers)
#include "tst_transferparsers.moc"
