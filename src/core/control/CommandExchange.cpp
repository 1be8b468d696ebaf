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

#include <QFile>
#include <QRandomGenerator>

using namespace CommandCodes;

namespace {

const QString kCommandFile = QStringLiteral("command.txt");
const QString kAnswerFile = QStringLiteral("caminfo.txt");
const QString kSendError = QStringLiteral("Send Command Error");
const QString kCancelled = QStringLiteral("Command Cancel OK");

QString localFile(const QString& name)
{
    return Paths::join(QString::fromLatin1(Paths::kStationFolder), name);
}

QString refusalText(qint16 check)
{
    switch (check) {
    case CheckLiveStop:
        return QStringLiteral("Orvaneが稼動していません");
    case CheckOther:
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
    case Power:
        return QStringLiteral("POWER ") + onOff(state.POWER);
    case Home:
        return QStringLiteral("HOME");
    case Zoom:
        return QStringLiteral("ZOOM %1").arg(state.Wide_count);
    case Pan:
        return QStringLiteral("PAN %1").arg(state.Right_count);
    case Tilt:
        return QStringLiteral("TILT %1").arg(state.Up_count);
    case Exposure:
        return QStringLiteral("AE ") + onOff(state.AE_EN);
    case BrightUp:
        return QStringLiteral("BRIGHT UP");
    case BrightDown:
        return QStringLiteral("BRIGHT DOWN");
    case Reset:
        return QStringLiteral("RESET");
    case Status:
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

void CommandClock::startPause(int milliseconds, QObject* context, std::function<void()> done)
{
    QTimer::singleShot(milliseconds, context, std::move(done));
}

CommandExchange::CommandExchange(MonitorState& state, ControlUi& ui, QObject* parent)
    : QObject(parent), m_state(state), m_ui(ui), m_clock(std::make_unique<CommandClock>()),
      m_transfer(new CommandTransfer(state, ui, this))
{
    m_cancelGrace.setSingleShot(true);
    connect(&m_cancelGrace, &QTimer::timeout, this, &CommandExchange::abandonStep);
    m_waitTicker.setInterval(1000);
    connect(&m_waitTicker, &QTimer::timeout, this, &CommandExchange::showWaiting);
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

void CommandExchange::setUserId(const QString& userId)
{
    // A lock an earlier opening could not give back is still this station's: the new opening
    // may use and release it instead of being refused by itself.
    if (m_wroteLastCommand && !m_userId.isEmpty() && !m_unreleasedIds.contains(m_userId))
        m_unreleasedIds << m_userId;
    m_userId = userId;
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

void CommandExchange::fetchSiteFile(const QString& fileName, Step done)
{
    if (isInternet()) {
        m_transfer->File_DownLoad(fileName, QString::fromLatin1(Paths::kStationFolder),
                                  [done](bool ok, const QString& why) {
                                      done(ok ? Outcome::success() : Outcome::failure(why));
                                  });
        return;
    }
    const QString source = Remote_Path(fileName);
    if (source.isEmpty()) {
        QTimer::singleShot(0, this,
                           [done] { done(Outcome::failure(QStringLiteral("no command folder"))); });
        return;
    }
    ShareCopy::startCopyFromCamera(source, localFile(fileName), SafeFile::Content::AnyFile, this,
                                   std::move(done), CommandTransfer::kMaxFileBytes);
}

void CommandExchange::readCommandFile(qint16* check, QString* why, QString* holder)
{
    QByteArray bytes;
    std::optional<CommandFiles::FirstLine> first;
    if (const Outcome read = SafeFile::read(Paths::toHost(localFile(kCommandFile)),
                                            CommandTransfer::kMaxFileBytes, &bytes);
        !read)
        *why = read.error;
    else
        first = CommandFiles::readFirstLine(bytes, why);
    if (!first) {
        *check = CheckUnreadable;
    } else if ((!m_userId.isEmpty() && first->value == m_userId) ||
               m_unreleasedIds.contains(first->value)) {
        *check = CheckOwn;
    } else if (first->value == CommandFiles::kNoCommand) {
        *check = CheckFree;
    } else if (first->label == CommandFiles::kUserIdLabel) {
        *check = CheckOther;
        if (holder)
            *holder = first->value;
    } else if (first->value == CommandFiles::kLiveStop) {
        *check = CheckLiveStop;
    } else {
        *check = CheckUnreadable;
        *why =
            QStringLiteral("unrecognised first line \"%1\",\"%2\"").arg(first->value, first->label);
    }
}

void CommandExchange::Command_Check(Result done)
{
    QFile::remove(Paths::toHost(localFile(kCommandFile)));
    fetchSiteFile(kCommandFile, [this, done](const Outcome& fetched) {
        qint16 check = CheckUnreadable;
        QString why = fetched.error;
        if (fetched)
            readCommandFile(&check, &why);
        if (check == CheckUnreadable) {
            qCWarning(lcControl).noquote()
                << QStringLiteral("camera %1: command check: %2").arg(m_state.Camera_No).arg(why);
            m_lastWhy = why;
        }
        done(check);
    });
}

void CommandExchange::CamInfo_Read(Result done)
{
    Command_Check([this, done](qint16 check) {
        if (check != CheckOwn) {
            done(CommandFiles::AnswerLockLost);
            return;
        }
        QFile::remove(Paths::toHost(localFile(kAnswerFile)));
        fetchSiteFile(kAnswerFile, [this, done](const Outcome& fetched) {
            QByteArray bytes;
            QString why = fetched.error;
            if (fetched) {
                if (const Outcome read = SafeFile::read(Paths::toHost(localFile(kAnswerFile)),
                                                        CommandTransfer::kMaxFileBytes, &bytes);
                    !read)
                    why = read.error;
            }
            if (!why.isEmpty() || !fetched) {
                qCInfo(lcControl).noquote()
                    << QStringLiteral("camera %1: answer: %2").arg(m_state.Camera_No).arg(why);
                done(CommandFiles::AnswerUnreadable);
                return;
            }
            CommandFiles::Answer answer;
            const CommandFiles::AnswerCheck check =
                CommandFiles::checkAnswer(bytes, m_state.Command_Time, m_state.Camera_type,
                                          m_state.Camera_Addr, &answer, &why);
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
            done(check);
        });
    });
}

void CommandExchange::sendCommandFile(const QByteArray& bytes, Step done)
{
    const QString local = localFile(kCommandFile);
    if (const Outcome saved = SafeFile::save(Paths::toHost(local), bytes, false); !saved) {
        qCWarning(lcControl).noquote() << QStringLiteral("camera %1: command file: %2")
                                              .arg(m_state.Camera_No)
                                              .arg(saved.error);
        QTimer::singleShot(0, this, [done, saved] { done(saved); });
        return;
    }
    if (isInternet()) {
        m_transfer->File_UpLoad(local, [done](bool ok, const QString& why) {
            done(ok ? Outcome::success() : Outcome::failure(why));
        });
        return;
    }
    // The site's live program reads command.txt at any moment: the copy is written under a
    // temporary name in the same folder and renamed over it, so it never sees half a file.
    // It is bounded like every copy to a camera's share.
    const QString target = Remote_Path(kCommandFile);
    const auto reported = [this, done](const Outcome& copied) {
        if (!copied)
            qCWarning(lcControl).noquote() << QStringLiteral("camera %1: command file to site: %2")
                                                  .arg(m_state.Camera_No)
                                                  .arg(copied.error);
        done(copied);
    };
    if (target.isEmpty()) {
        QTimer::singleShot(0, this, [reported] {
            reported(Outcome::failure(QStringLiteral("no command folder")));
        });
        return;
    }
    ShareCopy::startCopyFromCamera(local, target, SafeFile::Content::AnyFile, this, reported);
}

// ---- the send cycle -------------------------------------------------------------------------

void CommandExchange::Command_Tx(Result done)
{
    if (m_running) {
        m_ui.beep();
        if (done)
            done(TxBusy);
        return;
    }
    m_running = true;
    m_cancel = false;
    m_done = std::move(done);
    m_command = commandName(m_state); // before the answer changes the fields
    m_outcome.clear();
    m_ui.showBusyPointer(true);
    m_ui.setCloseCaption(QStringLiteral("キャンセル"));
    emit cycleStarted();
    startCycle();
}

void CommandExchange::startCycle()
{
    // A site's answer names its command only by the second it was sent: a second command in
    // the same second would take the first one's answer, still on the site, as its own. So a
    // command waits for the next second after the previous one.
    m_phase = Phase::Checking;
    const QDateTime now = m_clock->now();
    if (m_lastCommandTime.isValid() &&
        now.toSecsSinceEpoch() == m_lastCommandTime.toSecsSinceEpoch()) {
        m_pausing = true;
        m_clock->startPause(1000 - now.time().msec() + 5, this, guarded([this] {
                                m_pausing = false;
                                startCycle();
                            }));
        return;
    }
    m_lastCommandTime = now;
    m_state.Command_Time = CommandFiles::commandTimeText(now);
    checkLock();
}

void CommandExchange::checkLock()
{
    Command_Check(guarded([this](qint16 check) {
        if (check < 0)
            refuse(check, m_lastWhy);
        else
            writeCommand();
    }));
}

void CommandExchange::refuse(qint16 check, const QString& why)
{
    const QString text = refusalText(check);
    m_ui.showWarning(text, why);
    finish(TxRefused, kSendError, text + (why.isEmpty() ? QString() : QStringLiteral(": ") + why),
           QStringLiteral("refused: ") + text);
}

void CommandExchange::writeCommand()
{
    QByteArray bytes;
    if (const Outcome written = CommandFiles::commandFileBytes(m_state, m_userId, &bytes);
        !written) {
        qCWarning(lcControl).noquote() << QStringLiteral("camera %1: command file: %2")
                                              .arg(m_state.Camera_No)
                                              .arg(written.error);
        finish(TxFailed, kSendError, written.error);
        return;
    }
    m_phase = Phase::Sending;
    sendCommandFile(bytes, guarded([this](const Outcome& sent) {
                        if (!sent) {
                            // A command file that did not reach the site is no command: waiting for
                            // its answer would wait for ever when this window already holds the
                            // lock.
                            finish(TxFailed, kSendError, sent.error);
                            return;
                        }
                        m_wroteLastCommand = true;
                        startWaiting();
                    }));
}

void CommandExchange::startWaiting()
{
    m_phase = Phase::Waiting;
    m_waitingFor.start();
    m_waitShown = false;
    m_outcome = QStringLiteral("Send Command OK");
    m_ui.showStatus(m_outcome);
    m_waitTicker.start();
    waitPass();
}

void CommandExchange::showWaiting()
{
    // The usual text first, then what is awaited and for how long.
    m_waitShown = true;
    m_ui.showStatus(QStringLiteral("Send Command OK　応答待ち %1 秒")
                        .arg((m_waitingFor.elapsed() + 500) / 1000));
}

void CommandExchange::waitPass()
{
    if (m_cancel) {
        checkPass(); // a cancel made during the last check: one more look, then the end
        return;
    }
    const qint16 cycle = m_state.camera(1).Cycle_Time;
    const int pause = std::max(500, static_cast<int>(cycle));
    m_pausing = true;
    m_clock->startPause(pause, this, guarded([this] {
                            m_pausing = false;
                            checkPass();
                        }));
}

void CommandExchange::checkPass()
{
    CamInfo_Read(guarded([this](qint16 check) {
        if (check >= 0)
            answered(check);
        else if (m_cancel)
            finish(TxCancelled, kCancelled);
        else
            waitPass();
    }));
}

void CommandExchange::answered(qint16 check)
{
    if (check != CommandFiles::AnswerMatches) {
        finish(TxFailed, QStringLiteral("Receive data Error"),
               QStringLiteral("answer check %1").arg(check));
        return;
    }
    if (!MonitorState::isCameraNumber(m_state.Camera_No) ||
        m_state.camera(m_state.Camera_No).IT_select != 1) {
        finish(TxDone, QString(), QString(), QStringLiteral("answered"));
        return;
    }
    m_phase = Phase::Capturing;
    m_waitTicker.stop();
    m_ui.showStatus(QStringLiteral("画像取り込み中・・"));
    m_ui.captureImage(guarded([this](bool captured) {
        if (captured) {
            finish(TxDone, QStringLiteral("Receive data OK"), QString(),
                   QStringLiteral("answered, picture captured"));
            return;
        }
        m_ui.showStatus(QStringLiteral("Receive data Error"));
        m_ui.showWarning(QStringLiteral("画像の取込に失敗しました"));
        finish(TxDone, QString(), QString(), QStringLiteral("answered, picture capture failed"));
    }));
}

void CommandExchange::finish(qint16 result, const QString& status, const QString& reason,
                             const QString& outcome)
{
    ++m_step; // whatever still runs belongs to the ended cycle
    m_transfer->abort();
    m_cancelGrace.stop();
    m_waitTicker.stop();
    m_pausing = false;
    m_phase = Phase::Idle;
    if (!status.isEmpty())
        m_ui.showStatus(status, reason);
    else if (m_waitShown)
        m_ui.showStatus(QStringLiteral("Send Command OK")); // the wait is over
    m_waitShown = false;
    m_outcome = outcome.isEmpty() ? status : outcome;
    const QString described = QStringLiteral("%1 (%2)").arg(result).arg(m_outcome);
    StationEvents::commandSent(lcControl(), m_state.Camera_No, m_command, described);
    StationEvents::commandAnswered(m_state.Camera_No, m_command, described);
    m_ui.setCloseCaption(QStringLiteral("閉じる"));
    m_ui.showBusyPointer(false);
    m_running = false;
    if (const Result done = std::exchange(m_done, nullptr))
        done(result);
    emit cycleEnded(result);
}

void CommandExchange::cancelCommand()
{
    if (!m_running)
        return;
    m_cancel = true;
    switch (m_phase) {
    case Phase::Checking:
        abandonStep(); // nothing has been sent: the cycle ends now
        break;
    case Phase::Sending:
        // An upload ends at once ("File UpLoad Cancel"); a copy to a share is given the grace.
        m_transfer->abort();
        m_cancelGrace.start(kCancelGraceMs);
        break;
    case Phase::Waiting:
        if (m_pausing) {
            // The pause is cut short; the check of this pass still runs, so an answer found
            // now still counts.
            ++m_step;
            m_pausing = false;
            checkPass();
        }
        m_cancelGrace.start(kCancelGraceMs);
        break;
    case Phase::Capturing:
    case Phase::Idle:
        break; // the answer is in; the capture is bounded by the main window
    }
}

void CommandExchange::abandonStep()
{
    if (!m_running)
        return;
    if (m_phase == Phase::Sending)
        finish(TxFailed, kSendError, QStringLiteral("cancelled by the operator"));
    else if (m_phase != Phase::Capturing)
        finish(TxCancelled, kCancelled);
}

void CommandExchange::abandon()
{
    if (!m_running)
        return;
    m_cancel = true;
    abandonStep();
}

// ---- the release ----------------------------------------------------------------------------

void CommandExchange::Command_Release(Released done)
{
    Command_Check([this, done](qint16 check) {
        if (check == CheckUnreadable && !m_wroteLastCommand) {
            done(false);
            return;
        }
        if (check != CheckOwn && check != CheckUnreadable) {
            // The site's command file is not this station's: nothing to release.
            forgetLock();
            done(true);
            return;
        }
        if (check == CheckUnreadable)
            qCWarning(lcControl).noquote()
                << QStringLiteral("camera %1: the command file cannot be read; this window wrote "
                                  "the last command, so the release is written all the same")
                       .arg(m_state.Camera_No);
        sendCommandFile(CommandFiles::releaseRecordBytes(), [this, done](const Outcome& sent) {
            if (!sent || !isInternet()) {
                if (sent)
                    forgetLock();
                done(sent.ok());
                return;
            }
            // Confirm that the site now holds the release record.
            QFile::remove(Paths::toHost(localFile(kCommandFile)));
            fetchSiteFile(kCommandFile, [this, done](const Outcome& fetched) {
                QByteArray bytes;
                QString why = fetched.error;
                std::optional<CommandFiles::FirstLine> first;
                if (fetched && SafeFile::read(Paths::toHost(localFile(kCommandFile)),
                                              CommandTransfer::kMaxFileBytes, &bytes))
                    first = CommandFiles::readFirstLine(bytes, &why);
                const bool released = first && first->value == CommandFiles::kNoCommand &&
                                      first->label == CommandFiles::kNoCommandLabel;
                if (released)
                    forgetLock();
                else
                    qCWarning(lcControl).noquote()
                        << QStringLiteral("camera %1: release not confirmed by the site %2")
                               .arg(m_state.Camera_No)
                               .arg(why);
                done(released);
            });
        });
    });
}

void CommandExchange::forgetLock()
{
    m_wroteLastCommand = false;
    m_unreleasedIds.clear();
}
