#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

// The pure text work of the transfer component: reading a session url and an FTP command,
// building the url paths libcurl is given, reading the server's replies and listings, and
// taking credentials out of whatever the log shows. Nothing here touches the network.
namespace TransferParsers {

// Who the FTP connection belongs to. Kept apart from the url handed to libcurl, so that any
// character of the password reaches the server as it is.
struct FtpSession
{
    QString host; // "name" or "name:port"
    QString user; // empty: an anonymous login
    QString password;

    bool operator==(const FtpSession&) const = default;
    QByteArray baseUrl() const { return "ftp://" + host.toUtf8() + '/'; }
    // The name and password the server is sent: an empty user logs in as "anonymous", as FTP
    // clients do, with the password given or "anonymous@".
    QByteArray loginUser() const;
    QByteArray loginPassword() const;
};

// "ftp://user:pass@host[:port]" with the user ending at the first ":" and the password at the
// last "@": the station joins its settings into the url without escaping them. Empty optional
// and *why when the address is refused.
std::optional<FtpSession> parseSessionUrl(const QString& url, QString* why = nullptr);

// One FTP command of a session, read from the station's command text.
struct FtpCommand
{
    enum class Type { Cd, Pwd, Ls, Get, Delete, Close };
    Type type = Type::Pwd;
    QString folder;    // the folder the command works in (cd: the folder it goes to)
    QString name;      // GET: remote file path; DELETE: name as the server takes it
    QString localName; // GET: the local file as the station names it
};

// Command words in any letter case: "cd F", "pwd", "ls [F]" (or "dir"), "GET remote local",
// "DELETE name", "close", "quit". currentFolder is the session's folder the command starts in.
// Empty optional and *why when the command is refused.
std::optional<FtpCommand> parseFtpCommand(const QString& command, const QString& currentFolder,
                                          QString* why = nullptr);

// "GET remote local": either name may be quoted; unquoted, the split is at the last blank.
bool splitGetArguments(const QString& arg, QString* remote, QString* local);

// A folder of the session: relative to the login folder ("a/b", "" being the login folder
// itself) or absolute ("/a/b"). Only the lexical "." and ".." are folded; the server decides
// everything else.
QString resolveFolder(const QString& current, const QString& path);

// A name as the server is sent it: CP932 when it holds a character outside ASCII (the
// station's settings are CP932 and many sites are Japanese Windows servers), UTF-8 only for a
// character CP932 has no form for.
QByteArray serverName(const QString& name);

// The url path of a folder or file of the session. libcurl takes a path that starts with an
// encoded "/" as absolute and any other one as relative to the login folder.
QByteArray encodePath(const QString& path);
QByteArray folderUrl(const FtpSession& session, const QString& folder);

// A response text (reply or listing) as the station reads it: UTF-8, else CP932, else Latin-1
// so that no byte is ever lost.
QString decodeResponseText(const QByteArray& bytes);

// FTP replies come one line per call; a reply ends with a line "ddd text" (a "ddd-" line
// continues it).
bool isFinalReplyLine(const QByteArray& line);
// The three-digit code a reply starts with, 0 when it has none.
int replyCode(const QByteArray& reply);

// An http or https address with a host, as a download accepts it. Empty optional and *why
// when refused.
std::optional<QUrl> parseWebAddress(const QString& address, QString* why = nullptr);
// A redirect is followed only to the same scheme, host and port as the address asked for.
bool sameOrigin(const QUrl& a, const QUrl& b);

// What the station's log may show of an address: no user name, no password. A session url
// "ftp://user:pass@host" (password split at the last "@") becomes "ftp://host".
QString addressForLog(const QString& address);
// The command as the log may show it (the text after a word is never a credential, but a
// line break in a refused one is made visible).
QString commandForLog(const QString& command);

} // namespace TransferParsers
