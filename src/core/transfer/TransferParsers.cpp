#include "core/transfer/TransferParsers.h"

#include "core/platform/TextCodec.h"

#include <QStringDecoder>
#include <QStringList>
#include <cctype>

namespace TransferParsers {
namespace {

template <typename T> std::optional<T> refuse(QString* why, const QString& reason)
{
    if (why)
        *why = reason;
    return std::nullopt;
}

// "host" or "host:port" (an IPv6 host in brackets), nothing else.
bool isServerAddress(const QString& host, QString* why)
{
    if (host.isEmpty()) {
        *why = QStringLiteral("no server name");
        return false;
    }
    for (const QChar c : host) {
        if (c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('?') ||
            c == QLatin1Char('#') || c == QLatin1Char('\\') || c.unicode() < 0x20) {
            *why = QStringLiteral("server name holds a blank, a path or a control character");
            return false;
        }
    }
    // An optional port after the last ":" outside an IPv6 bracket.
    const qsizetype bracket = host.lastIndexOf(QLatin1Char(']'));
    const qsizetype portColon = host.lastIndexOf(QLatin1Char(':'));
    if (host.startsWith(QLatin1Char('[')) && bracket < 0) {
        *why = QStringLiteral("unclosed bracket in the server name");
        return false;
    }
    if (portColon > bracket) {
        if (!host.startsWith(QLatin1Char('[')) && host.count(QLatin1Char(':')) > 1) {
            *why = QStringLiteral("more than one port in the server name");
            return false;
        }
        bool ok = false;
        const int port = host.mid(portColon + 1).toInt(&ok);
        if (!ok || port < 1 || port > 65535 || portColon == 0) {
            *why = QStringLiteral("port is not a number from 1 to 65535");
            return false;
        }
    }
    return true;
}

QString takeQuoted(QString& text)
{
    const qsizetype end = text.indexOf(QLatin1Char('"'), 1);
    if (end < 0)
        return QString();
    const QString inner = text.mid(1, end - 1);
    text = text.mid(end + 1);
    return inner;
}

} // namespace

QByteArray FtpSession::loginUser() const
{
    return user.isEmpty() ? QByteArrayLiteral("anonymous") : serverName(user);
}

QByteArray FtpSession::loginPassword() const
{
    return user.isEmpty() && password.isEmpty() ? QByteArrayLiteral("anonymous@")
                                                : serverName(password);
}

std::optional<FtpSession> parseSessionUrl(const QString& url, QString* why)
{
    static const QLatin1String scheme("ftp://");
    if (!url.startsWith(scheme, Qt::CaseInsensitive))
        return refuse<FtpSession>(why, QStringLiteral("not an ftp:// address"));
    const QString rest = url.mid(scheme.size());
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return refuse<FtpSession>(why, QStringLiteral("no account before \"@\""));
    const QString userInfo = rest.left(at);
    QString host = rest.mid(at + 1);
    if (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    QString reason;
    if (!isServerAddress(host, &reason))
        return refuse<FtpSession>(why, reason);
    const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
    return FtpSession{host, colon < 0 ? userInfo : userInfo.left(colon),
                      colon < 0 ? QString() : userInfo.mid(colon + 1)};
}

bool splitGetArguments(const QString& arg, QString* remote, QString* local)
{
    QString rest = arg;
    if (rest.startsWith(QLatin1Char('"'))) {
        *remote = takeQuoted(rest);
        if (!rest.startsWith(QLatin1Char(' ')))
            return false;
        rest = rest.trimmed();
        *local = rest.startsWith(QLatin1Char('"')) ? takeQuoted(rest) : rest;
        if (rest.startsWith(QLatin1Char('"')) || (local->isEmpty() && !rest.isEmpty()))
            return false;
    } else if (rest.endsWith(QLatin1Char('"'))) {
        const qsizetype open = rest.lastIndexOf(QLatin1Char('"'), rest.size() - 2);
        if (open <= 0 || rest.at(open - 1) != QLatin1Char(' '))
            return false;
        *local = rest.mid(open + 1, rest.size() - open - 2);
        *remote = rest.left(open);
        while (remote->endsWith(QLatin1Char(' ')))
            remote->chop(1);
    } else {
        const qsizetype blank = rest.lastIndexOf(QLatin1Char(' '));
        if (blank < 0)
            return false;
        *local = rest.mid(blank + 1);
        *remote = rest.left(blank);
        while (remote->endsWith(QLatin1Char(' ')))
            remote->chop(1);
    }
    return !remote->isEmpty() && !local->isEmpty();
}

std::optional<FtpCommand> parseFtpCommand(const QString& command, const QString& currentFolder,
                                          QString* why)
{
    if (command.contains(QLatin1Char('\r')) || command.contains(QLatin1Char('\n')) ||
        command.contains(QChar(0)))
        return refuse<FtpCommand>(why, QStringLiteral("line break in command"));

    const qsizetype blank = command.indexOf(QLatin1Char(' '));
    const QString word = (blank < 0 ? command : command.left(blank)).toLower();
    const QString arg = blank < 0 ? QString() : command.mid(blank + 1);

    FtpCommand parsed;
    parsed.folder = currentFolder;
    if (word == QLatin1String("cd")) {
        if (arg.trimmed().isEmpty())
            return refuse<FtpCommand>(why, QStringLiteral("cd needs a folder"));
        parsed.type = FtpCommand::Type::Cd;
        parsed.folder = resolveFolder(currentFolder, arg);
    } else if (word == QLatin1String("pwd")) {
        parsed.type = FtpCommand::Type::Pwd;
    } else if (word == QLatin1String("ls") || word == QLatin1String("dir")) {
        parsed.type = FtpCommand::Type::Ls;
        if (!arg.trimmed().isEmpty())
            parsed.folder = resolveFolder(currentFolder, arg);
    } else if (word == QLatin1String("get")) {
        QString remote, local;
        if (!splitGetArguments(arg, &remote, &local) || remote.endsWith(QLatin1Char('/')))
            return refuse<FtpCommand>(why, QStringLiteral("GET needs a remote and a local name"));
        parsed.type = FtpCommand::Type::Get;
        parsed.name = resolveFolder(currentFolder, remote);
        parsed.localName = local;
    } else if (word == QLatin1String("delete")) {
        if (arg.isEmpty())
            return refuse<FtpCommand>(why, QStringLiteral("DELETE needs a name"));
        parsed.type = FtpCommand::Type::Delete;
        parsed.name = arg;
    } else if (word == QLatin1String("close") || word == QLatin1String("quit")) {
        parsed.type = FtpCommand::Type::Close;
    } else {
        return refuse<FtpCommand>(why, QStringLiteral("unknown command: %1").arg(word));
    }
    return parsed;
}

QString resolveFolder(const QString& current, const QString& path)
{
    const bool absolute = path.startsWith(QLatin1Char('/'));
    const bool currentAbsolute = !absolute && current.startsWith(QLatin1Char('/'));
    QStringList parts;
    if (!absolute)
        parts = current.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..") && !parts.isEmpty() && parts.last() != part)
            parts.removeLast();
        else if (part == QLatin1String("..") && (absolute || currentAbsolute))
            continue; // the root's parent is the root
        else
            parts.append(part);
    }
    const QString joined = parts.join(QLatin1Char('/'));
    return (absolute || currentAbsolute) ? QLatin1Char('/') + joined : joined;
}

QByteArray serverName(const QString& name)
{
    for (const QChar c : name) {
        if (c.unicode() >= 0x80) {
            if (std::optional<QByteArray> cp932 = TextCodec::toCp932(name))
                return *cp932;
            break;
        }
    }
    return name.toUtf8();
}

QByteArray encodePath(const QString& path)
{
    QByteArray out;
    QString rest = path;
    if (rest.startsWith(QLatin1Char('/'))) {
        out = "%2F";
        rest = rest.mid(1);
    }
    QByteArrayList parts;
    for (const QString& part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        parts.append(serverName(part).toPercentEncoding());
    return out + parts.join('/');
}

QByteArray folderUrl(const FtpSession& session, const QString& folder)
{
    const QByteArray path = encodePath(folder);
    return session.baseUrl() + path + (path.isEmpty() ? "" : "/");
}

QString decodeResponseText(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    if (auto cp932 = TextCodec::fromCp932(bytes))
        return *cp932;
    return QString::fromLatin1(bytes);
}

bool isFinalReplyLine(const QByteArray& line)
{
    return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ';
}

int replyCode(const QByteArray& reply)
{
    if (reply.size() < 3)
        return 0;
    for (int i = 0; i < 3; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(reply[i])))
            return 0;
    }
    return reply.left(3).toInt();
}

std::optional<QUrl> parseWebAddress(const QString& address, QString* why)
{
    if (address.isEmpty())
        return refuse<QUrl>(why, QStringLiteral("no address"));
    const QUrl parsed(address);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        parsed.host().isEmpty())
        return refuse<QUrl>(why,
                            QStringLiteral("not a web address: %1").arg(addressForLog(address)));
    return parsed;
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort) == b.port(defaultPort);
}

QString addressForLog(const QString& address)
{
    const qsizetype schemeEnd = address.indexOf(QLatin1String("://"));
    if (schemeEnd < 0)
        return address.contains(QLatin1Char('@')) ? QStringLiteral("(address with an account)")
                                                  : address;
    // The station writes passwords unescaped, so "/", ":" and "@" may stand inside one: the
    // account ends at the last "@". A web path that holds an "@" loses its start in the log,
    // never a password.
    const qsizetype authorityStart = schemeEnd + 3;
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at < authorityStart)
        return address;
    return address.left(authorityStart) + address.mid(at + 1);
}

QString commandForLog(const QString& command)
{
    QString shown = command;
    shown.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    shown.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return shown;
}

} // namespace TransferParsers
