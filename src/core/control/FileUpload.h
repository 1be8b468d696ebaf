#pragma once

#include <QByteArray>
#include <QString>

class InetTransfer;

// The FTP upload of the command file, run as a job on the worker of the control window's
// transfer component (libcurl), while the window's events run. The file goes into a folder of
// the server under a given name; user and password travel apart from the address, so any
// character in them works. The component keeps the logged-in connection, so the next command
// of the same window does not log in again.
//
// libcurl's outcome maps onto the station's upload codes as follows:
//    0  done: the server confirmed the stored file
//   -1  the address is unusable (empty or malformed host, bad port): nothing was tried
//   -2  cancelled by the operator
//   -3  no session: host not found, connection refused, no greeting or no login in time,
//       login refused (530), a greeting that is not FTP
//   -4  the session broke while sending: send or receive error, no progress or no end in
//       time after login, a partial transfer
//   -5  the server refused the file: no such folder (550), no permission, disk full, STOR or
//       the passive data connection refused
// Bounds (scaled by Timeouts for tests) are the transfer component's: connect and login 15 s,
// whole upload 30 s as one FTP command, under 1 byte/s for 15 s aborts. Cancel ends the wait
// at once.
class FileUpload
{
public:
    struct Request
    {
        QString host; // host or host:port
        QString user; // empty: anonymous
        QString password;
        QString folder; // "/cam1": relative to the login folder, as in an ftp address
        QString name;   // name of the file in that folder
        QByteArray bytes;
    };

    explicit FileUpload(InetTransfer& transfer) : m_transfer(transfer) {}

    // Uploads and returns one of the codes above; the window's events run meanwhile.
    int upload(const Request& request);
    // Ends a running upload with -2 at once.
    void cancel();
    // Why the last upload failed (never a password).
    QString lastError() const { return m_lastError; }

    // True when host is usable in an ftp address (a name or address, optionally ":port").
    static bool usableHost(const QString& host);

private:
    InetTransfer& m_transfer;
    bool m_running = false;
    bool m_cancelled = false;
    QString m_lastError;
};
