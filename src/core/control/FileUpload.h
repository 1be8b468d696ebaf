#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <thread>

// One FTP upload with libcurl on a thread of its own, while the window's events run. The
// file goes into a folder of the server under a given name; user and password travel apart
// from the address, so any character in them works.
//
// libcurl's outcome maps onto the station's upload codes as follows:
//    0  done: the server confirmed the stored file
//   -1  the address is unusable (empty or malformed host, bad port): nothing was tried
//   -2  cancelled by the operator
//   -3  no session: host not found, connection refused, no greeting or no login in time,
//       login refused (530), a greeting that is not FTP
//   -4  the session broke while sending: send or receive error, the local file unreadable,
//       no progress or no end in time after login, a partial transfer
//   -5  the server refused the file: no such folder (550), no permission, disk full,
//       STOR or passive data connection refused
// Bounds (scaled by Timeouts for tests): connect and login 15 s, whole upload 30 s, under
// 1 byte/s for 15 s aborts. Cancel ends the wait at once; the thread drops the transfer
// within about a second.
class FileUpload
{
public:
    static constexpr int kConnectTimeoutMs = 15'000;
    static constexpr int kTotalTimeoutMs = 30'000;
    static constexpr int kLowSpeedTimeMs = 15'000;

    struct Request
    {
        QString host; // host or host:port
        QString user; // empty: anonymous
        QString password;
        QString folder; // "/cam1": relative to the login folder, as in an ftp address
        QString name;   // name of the file in that folder
        QByteArray bytes;
    };

    FileUpload();
    // Cancels what runs and waits for its thread (at most about a second).
    ~FileUpload();
    FileUpload(const FileUpload&) = delete;
    FileUpload& operator=(const FileUpload&) = delete;

    // Uploads and returns one of the codes above; the window's events run meanwhile.
    int upload(const Request& request);
    // Ends a running upload with -2 at once.
    void cancel();
    bool running() const { return m_job != nullptr; }
    // Why the last upload failed (never a password).
    QString lastError() const { return m_lastError; }

    // The address of the file for a host and folder, or empty when the host is unusable.
    static QByteArray address(const QString& host, const QString& folder, const QString& name);

    struct Job; // one upload, shared with its thread

private:
    void reap();

    std::shared_ptr<Job> m_job; // while an upload is awaited
    std::thread m_thread;
    QString m_lastError;
};
