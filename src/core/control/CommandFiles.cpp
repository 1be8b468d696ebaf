#include "core/control/CommandFiles.h"

#include "core/common/RecordFile.h"
#include "core/control/ModEVI.h"
#include "core/settings/MonitorState.h"

namespace CommandFiles {

QString commandTimeText(const QDateTime& time)
{
    return time.toString(kCommandTimeFormat);
}

std::optional<QDateTime> parseCommandTime(const QString& text)
{
    // The station's own form first; a site that rewrites the time in another common form
    // still compares by what it denotes. Both sides are read in one fixed zone, so a change
    // of daylight saving time between them cannot shift the comparison.
    static const QString kForms[] = {kCommandTimeFormat, QStringLiteral("yyyy/M/d H:mm:ss"),
                                     QStringLiteral("yyyy-MM-dd HH:mm:ss"),
                                     QStringLiteral("yyyy-MM-ddTHH:mm:ss")};
    // Surrounding spaces are dropped before matching, and the forms are tried in order until one
    // parses.
    const QString trimmed = text.trimmed();
    for (const QString& form : kForms) {
        QDateTime time = QDateTime::fromString(trimmed, form);
        if (time.isValid()) {
            // Both the sent and the echoed time are stamped UTC without shifting their digits, so
            // 10:15:03 stays 10:15:03 on both sides.
            time.setTimeSpec(Qt::UTC);
            return time;
        }
    }
    return std::nullopt;
}

Outcome commandFileBytes(const MonitorState& state, const QString& userId, QByteArray* out)
{
    // A text value ends at the next double quote: one inside a value would corrupt the file.
    for (const QString* text : {&userId, &state.Command_Time, &state.Camera_type,
                                &state.Tilt_spdCnt, &state.Pan_spdCnt}) {
        // Only these five fields are checked for quotes; the remaining fields are written as they
        // stand.
        if (text->contains(QLatin1Char('"')))
            return Outcome::failure(QStringLiteral("the value %1 holds a double quote").arg(*text));
    }
    RecordWriter writer;
    writer.addValueFirst(userId, QStringLiteral("ユーザー識別ＩＤ"));
    writer.addValueFirst(state.Command_Time, QStringLiteral("指令時間"));
    writer.addValueFirst(state.Cam_Command, QStringLiteral("遠隔コマンド"));
    writer.addValueFirst(state.Camera_type, QStringLiteral("カメラ機種"));
    writer.addValueFirst(state.Camera_Addr, QStringLiteral("カメラアドレス1-7"));
    writer.addValueFirst(state.Tilt_spdCnt, QStringLiteral("Tilt時の移動速度カウンタ（1-14)"));
    writer.addValueFirst(state.Pan_spdCnt, QStringLiteral("PAN時の移動速度カウンタ(1-14)"));
    writer.addValueFirst(state.Wide_count,
                         QStringLiteral("Tele/Wide方向への移動カウンタ（0～＋10）"));
    writer.addValueFirst(state.Up_count,
                         QStringLiteral("Down/Up方向への移動カウンタ（-10～＋10）"));
    writer.addValueFirst(state.Right_count,
                         QStringLiteral("Left/Right方向への移動カウンタ（-10～＋10）"));
    writer.addValueFirst(state.AE_EN, QStringLiteral("AEの有効/無効判定フラグ（1=有効/0＝無効）"));
    writer.addValueFirst(state.POWER, QStringLiteral("電源のON/OFF状態(1=ON/0=OFF)"));
    // An encoding failure here, such as text with no CP932 form, is returned to the caller and
    // *out is not to be used.
    return writer.encode(out);
}

QByteArray releaseRecordBytes()
{
    RecordWriter writer;
    // A single line, "No Command" with its label; readFirstLine on these bytes gives back both
    // fields.
    writer.addValueFirst(kNoCommand, kNoCommandLabel);
    QByteArray bytes;
    writer.encode(&bytes); // fixed CP932 text: cannot fail
    return bytes;
}

std::optional<FirstLine> readFirstLine(const QByteArray& bytes, QString* why)
{
    RecordReader reader(bytes);
    const RecordField value = reader.readText();
    if (!value.ok()) {
        *why = QStringLiteral("line %1: %2").arg(value.line).arg(value.error);
        return std::nullopt;
    }
    // The label belongs to the first line; a one-field line has none ("Live Stop" is
    // recognised by its value alone).
    const RecordField label = reader.readText();
    FirstLine first;
    first.value = value.value;
    if (label.ok() && label.line == 1)
        first.label = label.value;
    return first;
}

std::optional<QDateTime> commandTimeOf(const QByteArray& bytes)
{
    RecordReader reader(bytes);
    reader.readText(); // the user identification and its label
    reader.readText();
    const RecordField time = reader.readText();
    if (!time.ok() || time.line != 2)
        return std::nullopt;
    return parseCommandTime(time.value);
}

namespace {

// Reads the second field of the next line; the first (the site's label) is skipped.
class AnswerReader
{
public:
    explicit AnswerReader(const QByteArray& bytes) : m_reader(bytes) {}

    bool text(QString* out)
    {
        if (!skipLabel())
            return false;
        const RecordField field = m_reader.readText();
        *out = field.value;
        // The value is stored even if the read fails; callers look only at the returned flag.
        return note(field);
    }

    bool number(qint16* out)
    {
        if (!skipLabel())
            return false;
        return note(m_reader.readInt16(out));
    }

    QString error() const { return m_error; }

private:
    bool skipLabel() { return note(m_reader.readText()); }
    bool note(const RecordField& field)
    {
        if (!field.ok())
            m_error = QStringLiteral("line %1: %2").arg(field.line).arg(field.error);
        return field.ok();
    }

    RecordReader m_reader;
    QString m_error;
};

} // namespace

AnswerCheck checkAnswer(const QByteArray& bytes, const QString& commandTime, const QString& model,
                        qint16 address, Answer* values, QString* why)
{
    AnswerReader reader(bytes);
    Answer answer;
    QString ignored;
    auto unreadable = [&] {
        *why = reader.error();
        return AnswerUnreadable;
    };
    // The first answer line is read only to move past it; its value is discarded.
    if (!reader.text(&ignored) || !reader.text(&answer.commandTime))
        return unreadable();
    const std::optional<QDateTime> echoed = parseCommandTime(answer.commandTime);
    const std::optional<QDateTime> sent = parseCommandTime(commandTime);
    // The message names whichever side failed to parse: the sent time if the echo parsed,
    // otherwise the echoed one.
    if (!echoed || !sent) {
        *why = QStringLiteral("command time \"%1\" is not a date and time")
                   .arg(echoed ? commandTime : answer.commandTime);
        return AnswerUnreadable;
    }
    // secsTo counts whole seconds, so the two times must fall in the same second. Echoed 10:15:03
    // against sent 10:15:04 gives 1, which counts as an answer to an earlier command.
    if (qAbs(echoed->secsTo(*sent)) >= 1) {
        *why = QStringLiteral("answers the command of %1").arg(answer.commandTime);
        return AnswerNotYet;
    }
    if (!reader.text(&answer.model))
        return unreadable();
    if (answer.model != model) {
        *why = QStringLiteral("model \"%1\" instead of \"%2\"").arg(answer.model, model);
        return AnswerOtherModel;
    }
    if (!reader.number(&answer.address))
        return unreadable();
    if (answer.address != address) {
        *why = QStringLiteral("address %1 instead of %2").arg(answer.address).arg(address);
        return AnswerOtherAddress;
    }
    if (!reader.number(&answer.errorFlag))
        return unreadable();
    // Only an error flag of exactly 1 stops here; any other flag value goes on to the position
    // checks.
    if (answer.errorFlag == 1) {
        *why = QStringLiteral("the site reports that the command failed");
        return AnswerSiteError;
    }
    if (!reader.number(&answer.zoom) || !reader.number(&answer.tilt) ||
        !reader.number(&answer.pan) || !reader.number(&answer.ae) || !reader.number(&answer.power))
        return unreadable();
    // The controls cannot show, and the camera cannot be at, a position outside its range.
    if (!Mod_EVI::kZoom.contains(answer.zoom) || !Mod_EVI::kTilt.contains(answer.tilt) ||
        !Mod_EVI::kPan.contains(answer.pan) || !Mod_EVI::kFlag.contains(answer.ae) ||
        !Mod_EVI::kFlag.contains(answer.power)) {
        *why =
            QStringLiteral("zoom %1, tilt %2, pan %3, AE %4, power %5 outside the camera's ranges")
                .arg(answer.zoom)
                .arg(answer.tilt)
                .arg(answer.pan)
                .arg(answer.ae)
                .arg(answer.power);
        return AnswerOutOfRange;
    }
    *values = answer;
    return AnswerMatches;
}

} // namespace CommandFiles
