#pragma once

#include <QObject>
#include <QString>
#include <memory>

class ControlUi;
class FileUpload;
class InetTransfer;
struct MonitorState;

// Moves the command and answer files to and from an Internet camera site: the upload into
// the camera's remote folder on the site's FTP server, and downloads from the site's web
// address, which publishes the same folder. Both report progress and outcome through the
// status label and return true or false; neither shows a message box. The settings used are
// those of camera Camera_No, read when each transfer starts.
class CommandTransfer final : public QObject
{
    Q_OBJECT
public:
    // Codes of an upload, with the status text shown for each.
    enum UploadCode : int {
        UploadOk = 0,            // "File UpLoad OK"
        UploadUrlError = -1,     // "URL Error"
        UploadCancelled = -2,    // "File UpLoad Cancel"
        UploadConnectError = -3, // "Connect Error"
        UploadSendError = -4,    // "File Send Error"
        UploadServerError = -5   // "Server Error"
    };
    // The status text of a code; empty for a code outside 0 to -5.
    static QString uploadResultText(int code);

    CommandTransfer(const MonitorState& state, ControlUi& ui, QObject* parent = nullptr);
    ~CommandTransfer() override;

    // The camera's FTP settings, or "" for a Camera_No outside 1-4.
    QString FTP_Host() const;
    QString FTP_User() const;
    QString FTP_Pass() const;
    QString FTP_Dir() const;
    // FTP_Dir with a leading "/".
    QString remoteFolder() const;

    // Uploads a local file (a station path) into the remote folder under its own name. The
    // window's events run meanwhile; cancelUpload() ends it with "File UpLoad Cancel".
    bool File_UpLoad(const QString& localPath);
    // Shows the text of an upload code and returns the code.
    int UpLoad_Result(int code);

    // Web address of a file in the camera's remote folder.
    QString Download_URL(const QString& fileName) const;
    // Fetches a file (up to three attempts, a fresh copy each time) and stores it as
    // localFolder + "\" + fileName: the bytes received followed by CR LF.
    bool File_DownLoad(const QString& fileName, const QString& localFolder);

    // Ends a running upload at once with "File UpLoad Cancel" (the operator's cancel); a
    // download is short and bounded and runs to its end.
    void cancelUpload();

private:
    const MonitorState& m_state;
    ControlUi& m_ui;
    std::unique_ptr<FileUpload> m_upload;
    InetTransfer* m_inet;
};
