#include "core/control/CommandExchange.h"

#include "core/control/CommandFiles.h"
#include "core/control/CommandTransfer.h"
#include "core/control/ControlUi.h"
#include "core/monitor/StationEvents.h"
#include "core/platform/Logging.h"
#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"
#include "core/platform/ShareCopy.h"
#include "core/settings/MonitorState.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>

namespace {

const QString kCommandFile = QStringLiteral("command.txt");
const QString kAnswerFile = QStringLiteral("caminfo.txt");
// Both files are a few hundred bytes; anything much larger is not one of them.
constexpr qint64 kMaxSiteFileBytes = 64 * 1024;

QString localFile(const QString& name)
{
    return Paths::join(QString::fromLatin1(Paths::kStationFolder), name);
}

QString refusalText(qint16 check)
{
    switch (check) {
    case CommandExchange::CheckLiveStop:
        return QStringLiteral("Orvaneが稼動していません");
    case CommandExchange::CheckOther:
        return QStringLiteral("他のユーザーが操作中です");
    default:
        return QStringLiteral("コマンド送信出来ません");
    }
}

// The command as the event log names it, with the value it sets.
QString commandName(const MonitorState& state)
{
    const auto onOff = [](qint16 flag) {
        return flag == 1 ? QStringLiteral("ON") : QStringLiteral("OFF");
    };
    switch (state.Cam_Command) {
    case 0:
        return QStringLiteral("POWER ") + onOff(state.POWER);
    case 2:
        return QStringLiteral("HOME");
    case 3:
        return QStringLiteral("ZOOM %1").arg(state.Wide_count);
    case 4:
        return QStringLiteral("PAN %1").arg(state.Right_count);
    case 5:
        return QStringLiteral("TILT %1").arg(state.Up_count);
    case 6:
        return QStringLiteral("AE ") + onOff(state.AE_EN);
    case 7:
        return QStringLiteral("BRIGHT UP");
    case 8:
        return QStringLiteral("BRIGHT DOWN");
    case 9:
        return QStringLiteral("RESET");
    case 10:
        return QStringLiteral("STATUS");
    default:
        return QStringLiteral("CODE %1").arg(state.Cam_Command);
    }
}

} // namespace

QDateTime CommandClock::now() const
{
    return QDateTime::currentDateTime();
}

void CommandClock::pause(int milliseconds)
{
    // A local event loop on a timer: the window's events run and the thread sleeps between
    // them. The steady timer of QTimer is not moved by a change of the wall clock, so a wait
    // across midnight (or a clock adjustment) ends on time.
    QEventLoop loop;
    m_loop = &loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    m_loop = nullptr;
}

void CommandClock::interrupt()
{
    if (m_loop)
        m_loop->quit();
}

CommandExchange::CommandExchange(MonitorState& state, ControlUi& ui, QObject* parent)
    : QObject(parent), m_state(state), m_ui(ui), m_clock(std::make_unique<CommandClock>()),
      m_transfer(new CommandTransfer(state, ui, this))
{
}

CommandExchange::~CommandExchange() = default;

void CommandExchange::setClock(std::unique_ptr<CommandClock> clock)
{
    m_clock = std::move(clock);
}

QString CommandExchange::User_ID_Make()
{
    QString id;
    for (int i = 0; i < 9; ++i)
        id += QChar(u'0' + QRandomGenerator::system()->bounded(10));
    return id;
}

QString CommandExchange::Remote_Path(const QString& fileName) const
{
    if (!MonitorState::isCameraNumber(m_state.Camera_No))
        return QString();
    const QString folder = m_state.camera(m_state.Camera_No).Cam_Com_Addr;
    if (folder.isEmpty())
        return QString(); // no command folder set: there is no site to reach
    return folder.endsWith(QLatin1Char('\\')) ? folder + fileName
                                              : folder + QLatin1Char('\\') + fileName;
}

bool CommandExchange::isInternet() const
{
    return MonitorState::isCameraNumber(m_state.Camera_No) &&
           m_state.camera(m_state.Camera_No).IT_select != 0;
}

bool CommandExchange::fetchSiteFile(const QString& fileName, QString* why)
{
    if (isInternet()) {
        if (m_transfer->File_DownLoad(fileName, QString::fromLatin1(Paths::kStationFolder)))
            return true;
        *why = QStringLiteral("download failed");
        return false;
    }
    const QString source = Remote_Path(fileName);
    if (source.isEmpty()) {
        *why = QStringLiteral("no command folder");
        return false;
    }
    const Outcome copied = ShareCopy::copyFromCamera(source, localFile(fileName));
    if (!copied)
        *why = copied.error;
    return copied.ok();
}

qint16 CommandExchange::Command_Check()
{
    const QString local = localFile(kCommandFile);
    QFile::remove(Paths::toHost(local));
    QString why;
    QByteArray bytes;
    std::optional<CommandFiles::FirstLine> first;
    if (fetchSiteFile(kCommandFile, &why)) {
        if (const Outcome read = SafeFile::read(Paths::toHost(local), kMaxSiteFileBytes, &bytes);
            !read)
            why = read.error;
        else
            first = CommandFiles::readFirstLine(bytes, &why);
    }
    if (!first) {
        qCWarning(lcControl).noquote()
            << QStringLiteral("camera %1: command check: %2").arg(m_state.Camera_No).arg(why);
        return CheckUnreadable;
    }
    if (!m_userId.isEmpty() && first->value == m_userId)
        return CheckOwn;
    if (first->value == CommandFiles::kNoCommand)
        return CheckFree;
    if (first->label == CommandFiles::kUserIdLabel)
        return CheckOther;
    if (first->value == CommandFiles::kLiveStop)
        return CheckLiveStop;
    qCWarning(lcControl).noquote()
        << QStringLiteral("camera %1: command check: unrecognised first line \"%2\",\"%3\"")
               .arg(m_state.Camera_No)
               .arg(first->value, first->label);
    return CheckUnreadable;
}

qint16 CommandExchange::CamInfo_Read()
{
    if (Command_Check() != CheckOwn)
        return CommandFiles::AnswerLockLost;
    const QString local = localFile(kAnswerFile);
    QFile::remove(Paths::toHost(local));
    QString why;
    QByteArray bytes;
    if (!fetchSiteFile(kAnswerFile, &why))
        return CommandFiles::AnswerUnreadable;
    if (const Outcome read = SafeFile::read(Paths::toHost(local), kMaxSiteFileBytes, &bytes);
        !read) {
        qCInfo(lcControl).noquote()
            << QStringLiteral("camera %1: answer: %2").arg(m_state.Camera_No).arg(read.error);
        return CommandFiles::AnswerUnreadable;
    }
    CommandFiles::Answer answer;
    const CommandFiles::AnswerCheck check = CommandFiles::checkAnswer(
        bytes, m_state.Command_Time, m_state.Camera_type, m_state.Camera_Addr, &answer, &why);
    if (check == CommandFiles::AnswerMatches) {
        m_state.Wide_count = answer.zoom;
        m_state.Up_count = answer.tilt;
        m_state.Right_count = answer.pan;
        m_state.AE_EN = answer.ae;
        m_state.POWER = answer.power;
    } else if (check == CommandFiles::AnswerNotYet) {
        qCDebug(lcControl).noquote()
            << QStringLiteral("camera %1: answer: %2").arg(m_state.Camera_No).arg(why);
    } else {
        qCWarning(lcControl).noquote()
            << QStringLiteral("camera %1: answer: %2").arg(m_state.Camera_No).arg(why);
    }
    return check;
}

bool CommandExchange::sendCommandFile(const QByteArray& bytes, bool* sent)
{
    const QString local = localFile(kCommandFile);
    if (const Outcome saved = SafeFile::save(Paths::toHost(local), bytes, false); !saved) {
        qCWarning(lcControl).noquote() << QStringLiteral("camera %1: command file: %2")
                                              .arg(m_state.Camera_No)
                                              .arg(saved.error);
        *sent = false;
        return false;
    }
    if (isInternet()) {
        *sent = m_transfer->File_UpLoad(local);
        return *sent;
    }
    // The site's live program reads command.txt at any moment: the copy is written under a
    // temporary name in the same folder and renamed over it, so it never sees half a file.
    // It is bounded like every copy to a camera's share: one that stops answering holds only
    // the copy's thread.
    const QString target = Remote_Path(kCommandFile);
    const Outcome copied = target.isEmpty() ? Outcome::failure(QStringLiteral("no command folder"))
                                            : ShareCopy::copyFromCamera(local, target);
    if (!copied)
        qCWarning(lcControl).noquote() << QStringLiteral("camera %1: command file to site: %2")
                                              .arg(m_state.Camera_No)
                                              .arg(copied.error);
    *sent = copied.ok();
    return true;
}

void CommandExchange::Wait_Sec(float seconds)
{
    m_clock->pause(qRound(seconds * 1000.0f));
}

void CommandExchange::cancelCommand()
{
    m_cancel = true;
    m_transfer->cancelUpload();
    m_clock->interrupt(); // the check of the current pass still runs
}

qint16 CommandExchange::waitForAnswer()
{
    const qint16 cycle = m_state.camera(1).Cycle_Time;
    const float pause = std::max(0.5f, static_cast<float>(cycle) / 1000.0f);
    qint16 check = CommandFiles::AnswerNotYet;
    do {
        if (!m_cancel)
            Wait_Sec(pause);
        check = CamInfo_Read();
    } while (check < 0 && !m_cancel);
    return check;
}

qint16 CommandExchange::Command_Tx()
{
    if (m_running) {
        m_ui.beep();
        return TxBusy;
    }
    m_running = true;
    m_ui.showBusyPointer(true);
    m_cancel = false;
    m_ui.setCloseCaption(QStringLiteral("キャンセル"));
    const QString command = commandName(m_state); // before the answer changes the fields
    const qint16 result = runCycle();
    StationEvents::commandSent(lcControl(), m_state.Camera_No, command,
                               QStringLiteral("%1 (%2)").arg(result).arg(m_outcome));
    m_ui.setCloseCaption(QStringLiteral("閉じる"));
    m_ui.showBusyPointer(false);
    m_running = false;
    emit cycleEnded();
    return result;
}

QDateTime CommandExchange::nextCommandTime()
{
    // A site's answer names its command only by the second it was sent: a second command in
    // the same second would take the first one's answer, still on the site, as its own. So a
    // command waits for the next second after the previous one.
    // A pause cut short by the operator's cancel is taken up again.
    QDateTime now = m_clock->now();
    while (m_lastCommandTime.isValid() &&
           now.toSecsSinceEpoch() == m_lastCommandTime.toSecsSinceEpoch()) {
        m_clock->pause(1000 - now.time().msec() + 5);
        now = m_clock->now();
    }
    m_lastCommandTime = now;
    return now;
}

void CommandExchange::showStatus(const QString& text)
{
    m_outcome = text;
    m_ui.showStatus(text);
}

qint16 CommandExchange::runCycle()
{
    m_state.Command_Time = CommandFiles::commandTimeText(nextCommandTime());
    const qint16 check = Command_Check();
    if (check < 0) {
        m_ui.showWarning(refusalText(check));
        showStatus(QStringLiteral("Send Command Error"));
        m_outcome = QStringLiteral("refused: ") + refusalText(check);
        return TxRefused;
    }
    QByteArray bytes;
    const Outcome written = CommandFiles::commandFileBytes(m_state, m_userId, &bytes);
    bool sent = false;
    if (!written) {
        qCWarning(lcControl).noquote() << QStringLiteral("camera %1: command file: %2")
                                              .arg(m_state.Camera_No)
                                              .arg(written.error);
    }
    if (!written || !sendCommandFile(bytes, &sent)) {
        showStatus(QStringLiteral("Send Command Error"));
        return TxFailed;
    }
    showStatus(QStringLiteral("Send Command OK"));

    const qint16 answer = waitForAnswer();
    if (answer < 0) {
        showStatus(QStringLiteral("Command Cancel OK"));
        return TxCancelled;
    }
    if (answer != CommandFiles::AnswerMatches) {
        showStatus(QStringLiteral("Receive data Error"));
        return TxFailed;
    }
    if (MonitorState::isCameraNumber(m_state.Camera_No) &&
        m_state.camera(m_state.Camera_No).IT_select == 1) {
        showStatus(QStringLiteral("画像取り込み中・・"));
        const bool captured = m_ui.captureImage();
        if (captured) {
            showStatus(QStringLiteral("Receive data OK"));
        } else {
            showStatus(QStringLiteral("Receive data Error"));
            m_ui.showWarning(QStringLiteral("画像の取込に失敗しました"));
        }
        m_outcome = captured ? QStringLiteral("answered, picture captured")
                             : QStringLiteral("answered, picture capture failed");
    } else {
        m_outcome = QStringLiteral("answered");
    }
    return TxDone;
}

bool CommandExchange::Command_Release()
{
    const qint16 check = Command_Check();
    if (check == CheckUnreadable)
        return false;
    if (check != CheckOwn)
        return true; // the site's command file is not this window's: nothing to release
    bool sent = false;
    if (!sendCommandFile(CommandFiles::releaseRecordBytes(), &sent) || !sent)
        return false;
    if (!isInternet())
        return true;
    // Confirm that the site now holds the release record.
    const QString local = localFile(kCommandFile);
    QFile::remove(Paths::toHost(local));
    QString why;
    QByteArray bytes;
    std::optional<CommandFiles::FirstLine> first;
    if (fetchSiteFile(kCommandFile, &why) &&
        SafeFile::read(Paths::toHost(local), kMaxSiteFileBytes, &bytes))
        first = CommandFiles::readFirstLine(bytes, &why);
    const bool released = first && first->value == CommandFiles::kNoCommand &&
                          first->label == CommandFiles::kNoCommandLabel;
    if (!released)
        qCWarning(lcControl).noquote()
            << QStringLiteral("camera %1: release not confirmed by the site")
                   .arg(m_state.Camera_No);
    return released;
}
