#include "core/control/CommandTransfer.h"

#include "core/control/ControlUi.h"
#include "core/control/FileUpload.h"
#include "core/platform/Logging.h"
#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"
#include "core/settings/MonitorState.h"
#include "core/transfer/DownloadAddress.h"
#include "core/transfer/InetTransfer.h"

#include <QFileInfo>

namespace {

// The station's command and release records are a few hundred bytes.
constexpr qint64 kMaxUploadBytes = 64 * 1024;
constexpr int kDownloadAttempts = 3;

} // namespace

QString CommandTransfer::uploadResultText(int code)
{
    switch (code) {
    case UploadOk:
        return QStringLiteral("File UpLoad OK");
    case UploadUrlError:
        return QStringLiteral("URL Error");
    case UploadCancelled:
        return QStringLiteral("File UpLoad Cancel");
    case UploadConnectError:
        return QStringLiteral("Connect Error");
    case UploadSendError:
        return QStringLiteral("File Send Error");
    case UploadServerError:
        return QStringLiteral("Server Error");
    default:
        return QString();
    }
}

CommandTransfer::CommandTransfer(const MonitorState& state, ControlUi& ui, QObject* parent)
    : QObject(parent), m_state(state), m_ui(ui), m_inet(new InetTransfer(this)),
      m_upload(std::make_unique<FileUpload>(*m_inet))
{
}

CommandTransfer::~CommandTransfer() = default;

namespace {

const CameraSettings* cameraOf(const MonitorState& state)
{
    if (!MonitorState::isCameraNumber(state.Camera_No))
        return nullptr;
    return &state.camera(state.Camera_No);
}

} // namespace

QString CommandTransfer::FTP_Host() const
{
    const CameraSettings* camera = cameraOf(m_state);
    return camera ? camera->IjyouTutiFTPName : QString();
}

QString CommandTransfer::FTP_User() const
{
    const CameraSettings* camera = cameraOf(m_state);
    return camera ? camera->IjyouTutiFTPUser : QString();
}

QString CommandTransfer::FTP_Pass() const
{
    const CameraSettings* camera = cameraOf(m_state);
    return camera ? camera->IjyouTutiFTPPass : QString();
}

QString CommandTransfer::FTP_Dir() const
{
    const CameraSettings* camera = cameraOf(m_state);
    return camera ? camera->IjyouTutirmtDirFTP : QString();
}

QString CommandTransfer::remoteFolder() const
{
    const QString folder = FTP_Dir();
    return folder.startsWith(QLatin1Char('/')) ? folder : QLatin1Char('/') + folder;
}

bool CommandTransfer::File_UpLoad(const QString& localPath)
{
    const QString folder = remoteFolder();
    m_ui.showStatus(QStringLiteral("Now File UpLoad.."));
    const QString hostPath = Paths::toHost(localPath);
    FileUpload::Request request;
    request.host = FTP_Host().trimmed();
    request.user = FTP_User().trimmed();
    request.password = FTP_Pass().trimmed();
    request.folder = folder;
    request.name = QFileInfo(hostPath).fileName();
    int code = UploadSendError;
    QString why;
    if (const Outcome read = SafeFile::read(hostPath, kMaxUploadBytes, &request.bytes); !read) {
        why = read.error;
    } else {
        code = m_upload->upload(request);
        why = m_upload->lastError();
    }
    if (code != UploadOk)
        qCWarning(lcControl).noquote()
            << QStringLiteral("camera %1: upload of %2 to %3%4: %5 (%6)")
                   .arg(m_state.Camera_No)
                   .arg(request.name, request.host, folder, uploadResultText(code), why);
    return UpLoad_Result(code) == UploadOk;
}

int CommandTransfer::UpLoad_Result(int code)
{
    const QString text = uploadResultText(code);
    if (!text.isEmpty())
        m_ui.showStatus(text);
    return code;
}

QString CommandTransfer::Download_URL(const QString& fileName) const
{
    const CameraSettings* camera = cameraOf(m_state);
    return camera ? Make_OpenURL(camera->OpenURLPass, remoteFolder(), fileName) : QString();
}

bool CommandTransfer::File_DownLoad(const QString& fileName, const QString& localFolder)
{
    m_ui.showStatus(QStringLiteral("Now File DownLoad.."));
    const QString url = Download_URL(fileName);
    QByteArray body;
    QString why;
    for (int attempt = 0; attempt < kDownloadAttempts && body.isEmpty(); ++attempt) {
        const std::optional<QByteArray> received =
            m_inet->OpenURL(url, InetTransfer::Kind::Text, &why);
        if (!received)
            break;
        body = *received;
        if (body.isEmpty())
            why = QStringLiteral("empty file, %1 attempts").arg(attempt + 1);
    }
    if (!body.isEmpty()) {
        // A downloaded copy needs no flush to disk: a lost one is fetched again next cycle.
        const Outcome saved = SafeFile::save(Paths::toHost(Paths::join(localFolder, fileName)),
                                             body + "\r\n", false, SafeFile::Flush::Lazy);
        if (saved) {
            m_ui.showStatus(QStringLiteral("File DownLoad OK"));
            return true;
        }
        why = saved.error;
    }
    qCWarning(lcControl).noquote() << QStringLiteral("camera %1: download of %2 from %3: %4")
                                          .arg(m_state.Camera_No)
                                          .arg(fileName, url, why);
    m_ui.showStatus(QStringLiteral("File DownLoad Error"));
    return false;
}

void CommandTransfer::cancelUpload()
{
    m_upload->cancel();
}
