/*
 * Runs one command cycle against a camera site, using the site's command.txt as a lock that
 * carries the owning station's ID. Command_Tx checks the file, takes the optional lock folder if
 * the file is free, checks again, writes the command, reads it back and drops the folder. It then
 * polls caminfo.txt until an answer arrives, and may capture a picture. Every step goes over FTP
 * through CommandTransfer when the camera's IT_select is nonzero, and otherwise by copying on the
 * camera's share. Asynchronous steps are wrapped with guarded, and finish, the single exit of a
 * cycle, bumps m_step so late callbacks of an ended cycle do nothing. Command_Release separately
 * writes the release record.
 */
#include "core/control/CommandExchange.h"

#include "core/control/CommandFiles.h"
#include "core/control/CommandTransfer.h"
#include "core/control/ControlUi.h"
#include "core/monitor/StationEvents.h"
#include "core/platform/EventLog.h"
#include "core/platform/Logging.h"
#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"
#include "core/platform/ShareCopy.h"
#include "core/platform/StationOptions.h"
#include "core/platform/Timeouts.h"
#include "core/settings/MonitorState.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <cerrno>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace CommandCodes;

namespace {

const QString kCommandFile = QStringLiteral("command.txt");
const QString kAnswerFile = QStringLiteral("caminfo.txt");
const QString kSendError = QStringLiteral("Send Command Error");
const QString kCancelled = QStringLiteral("Command Cancel OK");
// The folder beside command.txt that stations of this version make (FTP MKD, mkdir) while
// they check and write the command file: making it fails while another station holds it, so
// two stations never write in the same moment. Older stations do not know it.
const QString kLockFolder = QStringLiteral("command.lock");
// 40 attempts at 200 ms each make the 8 s.
constexpr int kLockFolderAttempts = 40; // 8 s, far longer than any station's write
constexpr int kLockFolderRetryMs = 200;

// Only a stopped live program and another user's lock get their own text; an unreadable file, or
// any other code, gets the general one.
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
        // Exactly 1 is ON; 0 and any other value show as OFF.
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
        // Covers code 1 and any value outside the enum, e.g. "CODE 1".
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
    // With the context as the timer's receiver, done is not run if the context is destroyed first.
    QTimer::singleShot(milliseconds, context, std::move(done));
}

CommandExchange::CommandExchange(MonitorState& state, ControlUi& ui, QObject* parent)
    : QObject(parent), m_state(state), m_ui(ui), m_clock(std::make_unique<CommandClock>()),
      m_transfer(new CommandTransfer(state, ui, this))
{
    // When the grace runs out, abandonStep ends the cycle, unless it has already ended and
    // m_running is false.
    m_cancelGrace.setSingleShot(true);
    connect(&m_cancelGrace, &QTimer::timeout, this, &CommandExchange::abandonStep);
    // Each tick rewrites the status line with the seconds waited so far.
    m_waitTicker.setInterval(1000);
    connect(&m_waitTicker, &QTimer::timeout, this, &CommandExchange::showWaiting);
}

CommandExchange::~CommandExchange() = default;

void CommandExchange::setClock(std::unique_ptr<CommandClock> clock)
{
    // Later cycles take their time and their pauses from the given clock.
    m_clock = std::move(clock);
}

QString CommandExchange::User_ID_Make()
{
    QString id;
    // Nine decimal digits from the system generator, leading zeros allowed, e.g. "004821937";
    // nothing checks the ID against other stations'.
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

QString CommandExchange::localFile(const QString& name) const
{
    return Paths::join(m_localFolder, name);
}

QString CommandExchange::Remote_Path(const QString& fileName) const
{
    // An empty result means there is no site to reach; callers report it as "no command folder".
    if (!MonitorState::isCameraNumber(m_state.Camera_No))
        return QString();
    const QString folder = m_state.camera(m_state.Camera_No).Cam_Com_Addr;
    if (folder.isEmpty())
        return QString(); // no command folder set: there is no site to reach
    // A folder ending in a backslash takes the name directly; otherwise a backslash is put between
    // the two.
    return folder.endsWith(QLatin1Char('\\')) ? folder + fileName
                                              : folder + QLatin1Char('\\') + fileName;
}

bool CommandExchange::isInternet() const
{
    // Any nonzero IT_select counts as internet here, while answered() captures a picture only for
    // exactly 1.
    return MonitorState::isCameraNumber(m_state.Camera_No) &&
           m_state.camera(m_state.Camera_No).IT_select != 0;
}

void CommandExchange::fetchSiteFile(const QString& fileName, Step done)
{
    if (isInternet()) {
        // The transfer's bool and reason are turned into an Outcome so both transports report
        // alike.
        m_transfer->File_DownLoad(fileName, m_localFolder, [done](bool ok, const QString& why) {
            done(ok ? Outcome::success() : Outcome::failure(why));
        });
        return;
    }
    const QString source = Remote_Path(fileName);
    if (source.isEmpty()) {
        // The failure goes out through a zero-length timer, so done always runs after
        // fetchSiteFile has returned, just as it does after a real transfer.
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
    // A read failure leaves first empty, so the check becomes CheckUnreadable with the read error
    // as the reason.
    if (const Outcome read = SafeFile::read(Paths::toHost(localFile(kCommandFile)),
                                            CommandTransfer::kMaxFileBytes, &bytes);
        !read)
        *why = read.error;
    else
        first = CommandFiles::readFirstLine(bytes, why);
    // The order matters: this window's ID, or one an earlier opening kept, wins first; then "No
    // Command"; then any other User ID line is another station's; then Live Stop; anything else is
    // unreadable. The isEmpty test stops an empty first value from matching an unset ID.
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
    // Removing the old local copy first means a failed fetch cannot leave a previous file to be
    // read as the new one.
    QFile::remove(Paths::toHost(localFile(kCommandFile)));
    // Each step is dropped once a cycle has moved on (a cancel), so a stale check never goes on.
    fetchSiteFile(kCommandFile, guarded([this, done](const Outcome& fetched) {
                      qint16 check = CheckUnreadable;
                      QString why = fetched.error;
                      if (fetched)
                          readCommandFile(&check, &why);
                      if (check == CheckUnreadable) {
                          qCWarning(lcControl).noquote()
                              << QStringLiteral("camera %1: command check: %2")
                                     .arg(m_state.Camera_No)
                                     .arg(why);
                          // The caller's callback receives only the code, so the reason is kept
                          // here for refuse().
                          m_lastWhy = why;
                      }
                      done(check);
                  }));
}

void CommandExchange::CamInfo_Read(Result done)
{
    Command_Check(guarded([this, done](qint16 check) {
        // An answer is read only while the lock is still this window's; otherwise the cycle sees
        // AnswerLockLost.
        if (check != CheckOwn) {
            done(CommandFiles::AnswerLockLost);
            return;
        }
        // Removed for the same reason as the command file: a stale answer must not be read as this
        // fetch's.
        QFile::remove(Paths::toHost(localFile(kAnswerFile)));
        fetchSiteFile(
            kAnswerFile, guarded([this, done](const Outcome& fetched) {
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
                // checkAnswer receives this cycle's command time, camera type and address; only
                // AnswerMatches copies the reported zoom, tilt, pan, AE and power into the state.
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
                    // NotYet is expected on most polling passes, so it is logged only at debug
                    // level.
                    qCDebug(lcControl).noquote()
                        << QStringLiteral("camera %1: answer: %2").arg(m_state.Camera_No).arg(why);
                } else {
                    qCWarning(lcControl).noquote()
                        << QStringLiteral("camera %1: answer: %2").arg(m_state.Camera_No).arg(why);
                }
                done(check);
            }));
    }));
}

void CommandExchange::sendCommandFile(const QByteArray& bytes, Step done)
{
    const QString local = localFile(kCommandFile);
    // The command is saved locally first, and that file is what gets uploaded or copied; a save
    // failure is reported through a zero-length timer like every other failure.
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
    // A second call while a cycle runs only beeps and answers TxBusy; the running cycle's stored
    // callback stays as it is.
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
    // The close button becomes a cancel button for the cycle; finish puts the close caption back.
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
    // Only whole seconds are compared: last at 10:00:05.300 and now 10:00:05.800 gives a pause of
    // 1000 - 800 + 5 = 205 ms, which resumes at 10:00:06.005, and startCycle then reads the clock
    // again.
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
    // The text comes from the same instant stored as m_lastCommandTime, and CamInfo_Read matches
    // the answer against it.
    m_state.Command_Time = CommandFiles::commandTimeText(now);
    checkLock();
}

void CommandExchange::checkLock()
{
    Command_Check(guarded([this](qint16 check) {
        // Negative checks (another station, live program stopped, unreadable) refuse; the window's
        // own lock is written at once; a free file first needs the lock folder.
        if (check < 0)
            refuse(check, m_lastWhy);
        else if (check == CheckOwn)
            writeCommand(); // no other station writes while this one holds the lock
        else
            takeLockFolder(1);
    }));
}

void CommandExchange::takeLockFolder(int attempt)
{
    lockFolder(true, guarded([this, attempt](const Outcome& made) {
                   if (made) {
                       // The flag is set only for a folder this window made, so dropLockFolder and
                       // finish remove no folder they did not make.
                       m_holdingFolder = true;
                       recheckAndWrite();
                       return;
                   }
                   // Any failure is retried, including a server that does not allow folders; after
                   // the last attempt the cycle goes on without the folder.
                   if (attempt < kLockFolderAttempts) {
                       // Another station is checking and writing right now; it is done within
                       // moments.
                       QTimer::singleShot(kLockFolderRetryMs, this, guarded([this, attempt] {
                                              takeLockFolder(attempt + 1);
                                          }));
                       return;
                   }
                   qCWarning(lcControl).noquote()
                       << QStringLiteral(
                              "camera %1: the lock folder %2 could not be made (%3): left behind "
                              "by a station that ended while writing, or the server does not "
                              "allow it; the command file alone is the lock")
                              .arg(m_state.Camera_No)
                              .arg(kLockFolder, made.error);
                   recheckAndWrite();
               }));
}

void CommandExchange::recheckAndWrite()
{
    // Another station may have written between the first look and the lock folder.
    Command_Check(guarded([this](qint16 check) {
        if (check < 0)
            dropLockFolder([this, check, why = m_lastWhy] { refuse(check, why); });
        else
            writeCommand();
    }));
}

void CommandExchange::dropLockFolder(std::function<void()> next)
{
    // With no folder held, next runs at once, in this call.
    if (!m_holdingFolder) {
        next();
        return;
    }
    // Cleared before the removal answers, so finish cannot start a second removal of the same
    // folder.
    m_holdingFolder = false;
    lockFolder(false, guarded([this, next](const Outcome& removed) {
                   if (!removed)
                       qCWarning(lcControl).noquote()
                           << QStringLiteral(
                                  "camera %1: the lock folder %2 could not be removed: %3")
                                  .arg(m_state.Camera_No)
                                  .arg(kLockFolder, removed.error);
                   next();
               }));
}

void CommandExchange::lockFolder(bool make, Step done)
{
    if (isInternet()) {
        // Over FTP the lock is a MKD or RMD on the server, relative to the transfer's remote
        // folder.
        m_transfer->folderCommand((make ? "MKD " : "RMD ") + kLockFolder.toLatin1(),
                                  [done](bool ok, const QString& why) {
                                      done(ok ? Outcome::success() : Outcome::failure(why));
                                  });
        return;
    }
    const QString folder = Remote_Path(kLockFolder);
    if (folder.isEmpty()) {
        QTimer::singleShot(0, this,
                           [done] { done(Outcome::failure(QStringLiteral("no command folder"))); });
        return;
    }
    // On a thread of its own, bounded like every other step on a camera's share: a share
    // that stops answering holds only that thread.
    auto reported = std::make_shared<bool>(false);
    const auto report = [reported, done](const Outcome& outcome) {
        if (!std::exchange(*reported, true))
            done(outcome);
    };
    // The thread captures copies and a QPointer, not this, so a result that arrives after the
    // exchange is destroyed is dropped.
    const QPointer<CommandExchange> self(this);
    std::thread([host = Paths::toHost(folder), make, self, report] {
        const QByteArray path = QFile::encodeName(host);
        const bool ok =
            make ? ::mkdir(path.constData(), 0777) == 0 : ::rmdir(path.constData()) == 0;
        const Outcome outcome =
            ok ? Outcome::success()
               : Outcome::failure(QStringLiteral("%1: %2").arg(host, qt_error_string(errno)));
        // The result is queued to the application object, so report and done run on the main
        // thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, report, outcome] {
                if (self)
                    report(outcome);
            },
            Qt::QueuedConnection);
    }).detach();
    // Whichever comes first, the thread's answer or this scaled timeout, decides the outcome.
    QTimer::singleShot(Timeouts::scaled(ShareCopy::kShareTimeoutMs), this, [report, folder] {
        report(Outcome::failure(QStringLiteral("%1 did not answer in time").arg(folder)));
    });
}

void CommandExchange::refuse(qint16 check, const QString& why)
{
    const QString text = refusalText(check);
    const auto refused = [this, text](const QString& reason) {
        finish(TxRefused, kSendError,
               reason.isEmpty() ? text : text + QStringLiteral(": ") + reason,
               QStringLiteral("refused: ") + text);
    };
    // Only another station's lock leads on to the holder, the age check and the forced release.
    if (check != CheckOther) {
        m_ui.showWarning(text, why);
        refused(why);
        return;
    }
    // Whose the lock is and since when, so the operator can tell an abandoned one.
    QByteArray bytes;
    // The local copy still holds the site file from the last check; if the read fails, the holder
    // is empty and the time shows as "?".
    SafeFile::read(Paths::toHost(localFile(kCommandFile)), CommandTransfer::kMaxFileBytes, &bytes);
    QString ignored;
    const std::optional<CommandFiles::FirstLine> first =
        CommandFiles::readFirstLine(bytes, &ignored);
    const QString holder = first ? first->value : QString();
    const std::optional<QDateTime> since = CommandFiles::commandTimeOf(bytes);
    // Now goes through the same text form as the file's time, so the two compare at the same
    // precision.
    const std::optional<QDateTime> now =
        CommandFiles::parseCommandTime(CommandFiles::commandTimeText(m_clock->now()));
    const QString sinceText = since ? CommandFiles::commandTimeText(*since) : QStringLiteral("?");
    const QString whose = QStringLiteral("ID %1　指令時間 %2").arg(holder, sinceText);
    const int limitMinutes = StationOptions::forceReleaseMinutes();
    // E.g. a limit of 30 minutes, since 10:00:00 and now 10:31:00 gives 1860 s ≥ 1800 s, so the
    // operator is asked; a limit of 0 or an unreadable time never asks.
    const bool abandoned = since && now && limitMinutes > 0 &&
                           since->secsTo(*now) >= static_cast<qint64>(limitMinutes) * 60;
    if (!abandoned) {
        m_ui.showWarning(text, whose);
        refused(whose);
        return;
    }
    const QString question =
        text + QLatin1Char('\n') + whose +
        QStringLiteral("\n%1 分以上操作されていません。ロックを強制解除しますか？")
            .arg(limitMinutes);
    // Declining ends the cycle as an ordinary refusal.
    if (!m_ui.askYesNo(question)) {
        refused(whose);
        return;
    }
    // The release record over another station's lock, and the lock folder it may have left.
    sendCommandFile(CommandFiles::releaseRecordBytes(),
                    guarded([this, refused, holder, sinceText, whose](const Outcome& sent) {
                        if (!sent) {
                            refused(sent.error);
                            return;
                        }
                        EventLog::note(lcControl(),
                                       QStringLiteral("camera %1: the lock of station ID %2 "
                                                      "(command time %3) was forced free by "
                                                      "the operator of station ID %4")
                                           .arg(m_state.Camera_No)
                                           .arg(holder, sinceText, m_userId));
                        // Treating the folder as held makes dropLockFolder remove the folder the
                        // other station may have left; the cycle still ends refused, with a note
                        // that the lock was forced free.
                        m_holdingFolder = true; // removed as if this window held it
                        dropLockFolder([refused, whose] {
                            refused(whose + QStringLiteral("　ロックを強制解除しました"));
                        });
                    }));
}

void CommandExchange::writeCommand()
{
    QByteArray bytes;
    if (const Outcome written = CommandFiles::commandFileBytes(m_state, m_userId, &bytes);
        !written) {
        qCWarning(lcControl).noquote() << QStringLiteral("camera %1: command file: %2")
                                              .arg(m_state.Camera_No)
                                              .arg(written.error);
        // The folder is dropped before the cycle ends, so a command that could not be built leaves
        // no lock behind.
        dropLockFolder([this, why = written.error] { finish(TxFailed, kSendError, why); });
        return;
    }
    // From here on, a cancel aborts the transfer and waits out the grace instead of ending at
    // once.
    m_phase = Phase::Sending;
    sendCommandFile(bytes, guarded([this](const Outcome& sent) {
                        if (!sent) {
                            // A command file that did not reach the site is no command: waiting for
                            // its answer would wait for ever when this window already holds the
                            // lock.
                            dropLockFolder(
                                [this, why = sent.error] { finish(TxFailed, kSendError, why); });
                            return;
                        }
                        // Set only after the file reached the site; setUserId and Command_Release
                        // rely on it.
                        m_wroteLastCommand = true;
                        verifyCommand();
                    }));
}

void CommandExchange::verifyCommand()
{
    // Read back: the command is this window's only while the site's file carries its ID.
    // (An unreadable file is taken up by the answer checks, which need the ID too.)
    m_phase = Phase::Waiting;
    Command_Check(guarded([this](qint16 check) {
        // CheckOwn and CheckUnreadable both go on to wait; a stopped live program keeps its own
        // refusal text, and a free or foreign file is refused as another user's.
        if (check == CheckOther || check == CheckFree || check == CheckLiveStop) {
            m_wroteLastCommand = false;
            const qint16 refusal = check == CheckLiveStop ? CheckLiveStop : CheckOther;
            dropLockFolder([this, refusal] {
                refuse(refusal, QStringLiteral("the command file was overwritten"));
            });
            return;
        }
        // Once the site file carries this window's ID, the file alone is the lock, so the folder
        // is no longer needed.
        dropLockFolder([this] { startWaiting(); });
    }));
}

void CommandExchange::startWaiting()
{
    m_phase = Phase::Waiting;
    // Starts the count that showWaiting rounds into seconds.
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
    // The pause comes from camera 1's Cycle_Time whatever camera is selected, and is at least 500
    // ms: 2000 gives 2 s, while 0 or a negative value gives 500 ms.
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
        // A non-negative answer check ends the wait through answered(); a negative one polls
        // again, or ends the cycle as cancelled once a cancel was asked for.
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
        // Any non-negative check other than a match counts as a failed send, with the code in the
        // reason.
        finish(TxFailed, QStringLiteral("Receive data Error"),
               QStringLiteral("answer check %1").arg(check));
        return;
    }
    // A picture is captured only when IT_select is exactly 1; any other camera ends here as done.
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
        // A failed capture still ends as TxDone, because the command itself was answered.
        finish(TxDone, QString(), QString(), QStringLiteral("answered, picture capture failed"));
    }));
}

void CommandExchange::finish(qint16 result, const QString& status, const QString& reason,
                             const QString& outcome)
{
    // Every guarded step still pending from this cycle now finds the step changed and does
    // nothing.
    ++m_step; // whatever still runs belongs to the ended cycle
    m_transfer->abort();
    if (m_holdingFolder) {
        // Abandoned inside the lock folder: it goes now, whatever becomes of it.
        m_holdingFolder = false;
        // The removal's result is ignored; the flag was cleared first, so no other path removes
        // the folder again.
        lockFolder(false, [](const Outcome&) {});
    }
    m_cancelGrace.stop();
    m_waitTicker.stop();
    m_pausing = false;
    m_phase = Phase::Idle;
    // A given status is shown with its reason; without one, a waiting text that was shown is put
    // back to plain "Send Command OK".
    if (!status.isEmpty())
        m_ui.showStatus(status, reason);
    else if (m_waitShown)
        m_ui.showStatus(QStringLiteral("Send Command OK")); // the wait is over
    m_waitShown = false;
    m_outcome = outcome.isEmpty() ? status : outcome;
    // E.g. finish(TxFailed, kSendError, why) logs "-1 (Send Command Error)", because the outcome
    // falls back to the status.
    const QString described = QStringLiteral("%1 (%2)").arg(result).arg(m_outcome);
    StationEvents::commandSent(lcControl(), m_state.Camera_No, m_command, described);
    StationEvents::commandAnswered(m_state.Camera_No, m_command, described);
    m_ui.setCloseCaption(QStringLiteral("閉じる"));
    m_ui.showBusyPointer(false);
    // Cleared before the callback and the signal, so either of them may start a new Command_Tx
    // without getting TxBusy.
    m_running = false;
    // std::exchange empties m_done first, so the callback runs at most once per cycle.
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
        // Nothing has reached the site yet, so the cycle ends as cancelled at once; finish also
        // removes a lock folder that was taken.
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
        // The grace bounds how long a slow check or transfer can hold the cycle after the cancel.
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
    // A cancel during sending is a failure, because the command may or may not have reached the
    // site; a capture is never cut short here.
    if (m_phase == Phase::Sending)
        finish(TxFailed, kSendError, QStringLiteral("cancelled by the operator"));
    else if (m_phase != Phase::Capturing)
        finish(TxCancelled, kCancelled);
}

void CommandExchange::abandon()
{
    // Unlike cancelCommand, nothing is given a grace: any phase except capturing ends now.
    if (!m_running)
        return;
    m_cancel = true;
    abandonStep();
}

// ---- the release ----------------------------------------------------------------------------

void CommandExchange::Command_Release(Released done)
{
    // Not guarded, so a release runs to its end whatever cycle step comes meanwhile.
    Command_Check([this, done](qint16 check) {
        // An unreadable file that this window did not write is left alone, and the release reports
        // failure.
        if (check == CheckUnreadable && !m_wroteLastCommand) {
            done(false);
            return;
        }
        // No Command, another station or a stopped live program: this station holds nothing, so it
        // only forgets its own lock.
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
            // A copy to a share counts as released once it succeeds; only over FTP is the site's
            // file read back.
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
                // Released only when the first line is exactly the No Command value with its own
                // label.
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
    // Clearing both keeps a later setUserId from carrying the old IDs forward as still held.
    m_wroteLastCommand = false;
    m_unreleasedIds.clear();
}
