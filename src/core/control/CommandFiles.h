#pragma once

#include "core/common/Outcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

struct MonitorState;

// The two files of the command exchange, in the station's record syntax (CP932, CR LF, text
// quoted, integers bare). Each line holds two fields.
//
// command.txt as the station writes it: twelve lines, value first, fixed label second, or the
// one-line release record. caminfo.txt as the site writes it: ten lines whose second field is
// the value (the first is the site's own label and is not read).
namespace CommandFiles {

inline const QString kNoCommand = QStringLiteral("No Command");
inline const QString kNoCommandLabel = QStringLiteral("現在コマンド送信されておりません");
inline const QString kUserIdLabel = QStringLiteral("ユーザー識別ＩＤ");
inline const QString kLiveStop = QStringLiteral("Live Stop");

// The form of Command_Time: date and time to the second, echoed unchanged by the site.
inline const QString kCommandTimeFormat = QStringLiteral("yyyy/MM/dd HH:mm:ss");
QString commandTimeText(const QDateTime& time);
// A command time as the site echoed it; empty when it is not a date and time.
std::optional<QDateTime> parseCommandTime(const QString& text);

// The twelve-line command file for the current control fields.
Outcome commandFileBytes(const MonitorState& state, const QString& userId, QByteArray* out);
// The one-line release record.
QByteArray releaseRecordBytes();

// Value and label of a command file's first line.
struct FirstLine
{
    QString value;
    QString label;
};
// Empty when the first line cannot be read (missing, not CP932, no two fields); *why says.
std::optional<FirstLine> readFirstLine(const QByteArray& bytes, QString* why);

// The command time (line 2) of a command file: since when its station holds the lock.
std::optional<QDateTime> commandTimeOf(const QByteArray& bytes);

// The answer file's values, lines 2 to 10.
struct Answer
{
    QString commandTime;
    QString model;
    qint16 address = 0;
    qint16 errorFlag = 0;
    qint16 zoom = 0;  // Wide_count
    qint16 tilt = 0;  // Up_count
    qint16 pan = 0;   // Right_count
    qint16 ae = 0;    // AE_EN
    qint16 power = 0; // POWER
};

// Outcome of checking an answer against the command sent, as CamInfo_Read reports it. The
// checks run in the file's order and stop at the first that fails.
enum AnswerCheck : qint16 {
    AnswerMatches = 0,
    AnswerNotYet = -1,     // another command time: the site has not answered this command
    AnswerUnreadable = -2, // short, not numbers, not CP932, not a date: keep waiting
    AnswerOtherModel = 1,
    AnswerOtherAddress = 2,
    AnswerSiteError = 3, // error flag 1
    AnswerLockLost = 4,  // the site's command file no longer carries this window's ID
    AnswerOutOfRange = 5 // a counter or flag the camera cannot have (pan 50): never shown
};
AnswerCheck checkAnswer(const QByteArray& bytes, const QString& commandTime, const QString& model,
                        qint16 address, Answer* values, QString* why);

} // namespace CommandFiles
