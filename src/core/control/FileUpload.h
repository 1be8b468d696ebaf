#pragma once

#include "core/transfer/TransferWorker.h"

#include <QByteArray>
#include <QString>
#include <memory>

// The FTP jobs of the command exchange, run on the worker of the control window's transfer
// (libcurl): the upload of the command file and the making and removing of the lock folder
// beside it. User and password travel apart from the address, so any character in them works;
// the worker keeps the logged-in connection, so the next command of the same window does not
// log in again.
//
// The upload never writes into the target in place: a server truncates a file when an upload
// into it starts, and one that dies mid-upload would leave it empty (every station would then
// be refused). The bytes go to a temporary name in the same folder, which is renamed over the
// target (RNFR/RNTO) once the server has confirmed them all; a failed rename leaves the old
// file whole and the temporary one is deleted.
//
// libcurl's outcome maps onto the station's upload codes (CommandCodes::UploadCode) as follows:
//    0  done: the server confirmed the stored file and the rename
//   -1  the address is unusable (empty or malformed host, bad port): nothing was tried
//   -2  cancelled by the operator
//   -3  no session: host not found, connection refused, no greeting or no login in time,
//       login refused (530), a greeting that is not FTP
//   -4  the session broke while sending: send or receive error, no progress or no end in
//       time after login, a partial transfer
//   -5  the server refused the file: no such folder (550), no permission, disk full, STOR,
//       the rename or the passive data connection refused
// Bounds (scaled by Timeouts for tests) are the transfer component's: connect and login 15 s,
// whole upload 30 s, under 1 byte/s for 15 s aborts.
namespace FileUpload {

struct Request
{
    QString host; // host or host:port
    QString user; // empty: anonymous
    QString password;
    QString folder; // "/cam1": relative to the login folder, as in an ftp address
    QString name;   // name of the file in that folder
    QByteArray bytes;
};

// True when host is usable in an ftp address (a name or address, optionally ":port").
bool usableHost(const QString& host);

// The upload job, or null with *why when the request cannot be tried (code -1).
std::unique_ptr<TransferJob> uploadJob(const Request& request, QString* why);
// The upload code of a finished upload job's result.
int uploadCode(const TransferResult& result);

// A folder command ("MKD name", "RMD name") in the request's folder; its result is completed
// when the server did it, an error (CURLE_QUOTE_ERROR for a refusal) otherwise.
std::unique_ptr<TransferJob> folderJob(const Request& where, const QByteArray& command);

} // namespace FileUpload
