/*
 * Reads and writes the start-up file and the four camera files. Load_Settings reads the start-up
 * file, then each camera file. A missing file is given the example values and written out. An
 * existing file is read line by line through readLines, and cameraLineFields maps each line to its
 * field. Every line not taken falls back to its example value. Saving walks the same table:
 * storedText scrambles the password, RecordWriter encodes the records and SafeFile writes them,
 * and logSave logs every attempt. A camera save is refused first when unstorableSettingsLine finds
 * a line the file cannot carry.
 */
#include "core/settings/SettingsFiles.h"

#include "core/common/RecordFile.h"
#include "core/common/WholeNumber.h"
#include "core/platform/Logging.h"
#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"
#include "core/platform/TextCodec.h"
#include "core/settings/DefaultSettings.h"
#include "core/settings/Password.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <functional>

namespace {

// A settings file is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxSettingsBytes = 64 * 1024;

constexpr int kPasswordLine = 18;
constexpr int kFolderLine = 15; // IjyouTutirmtDirFTP, written again on line 19
constexpr int kFolderAgainLine = 19;

// A number as written in a settings file; an empty one is 0.
bool takeNumber(const QString& value, qint16* out)
{
    // A blank or all-space value reads as 0; otherwise WholeNumber decides, and on failure *out is
    // left alone, so the caller's example value fills it later.
    const std::optional<qint16> number =
        value.trimmed().isEmpty() ? std::optional<qint16>(0) : WholeNumber::toInt16(value);
    if (number)
        *out = *number;
    return number.has_value();
}

// Which field each line of a camera settings file holds.
struct LineField
{
    // In each table entry exactly one of the two member pointers is set: text lines name a QString
    // member, number lines a qint16 member.
    QString CameraSettings::*text = nullptr;
    qint16 CameraSettings::*number = nullptr;
};

const std::array<LineField, kCameraFileLines>& cameraLineFields()
{
    using C = CameraSettings;
    static const std::array<LineField, kCameraFileLines> fields = {{
        {&C::Image_Addr, nullptr},         {&C::WEBCAM_Addr, nullptr},
        {&C::WEBCAM_Point, nullptr},       {&C::CAM_Addr, nullptr},
        {&C::CAM_Point, nullptr},          {nullptr, &C::Cycle_Time},
        {nullptr, &C::Retry_limit},        {nullptr, &C::IT_select},
        {nullptr, &C::Point_en},           {&C::SaveFilePass, nullptr},
        {&C::SaveFileSize, nullptr},       {&C::SaveIjyouFilePath, nullptr},
        {&C::SaveIjyouFileSize, nullptr},  {&C::IjyouTutirmtDir, nullptr},
        {&C::IjyouTutirmtDirFTP, nullptr}, {&C::IjyouTutiFTPName, nullptr},
        {&C::IjyouTutiFTPUser, nullptr},   {&C::IjyouTutiFTPPass, nullptr},
        {&C::IjyouTutirmtDirFTP, nullptr}, {&C::Cam_Com_Addr, nullptr},
        {&C::OpenURLPass, nullptr},
    }};
    return fields;
}

// The value of a line as the file holds it (the password scrambled).
QString storedText(const CameraSettings& camera, int line)
{
    // Callers pass text lines only, since a number line has no text member to read.
    const LineField& field = cameraLineFields()[line - 1];
    // The in-memory password stays plain; only the returned text is trimmed of spaces and
    // scrambled.
    if (line == kPasswordLine)
        return Convert_Password(QStringLiteral("SET"), trimSpaces(camera.IjyouTutiFTPPass));
    return camera.*field.text;
}

void copyLine(CameraSettings& to, const CameraSettings& from, int line)
{
    const LineField& field = cameraLineFields()[line - 1];
    // Copies the one field of that line, so a single bad line takes its example value without
    // touching the others.
    if (field.number)
        to.*field.number = from.*field.number;
    else
        to.*field.text = from.*field.text;
}

// Sets the field of a line from its value as written; false when a number is no number.
bool takeCameraLine(CameraSettings& camera, int line, const QString& value)
{
    const LineField& field = cameraLineFields()[line - 1];
    if (field.number)
        return takeNumber(value, &(camera.*field.number));
    // The password line is restored from its scrambled form; every other text is taken exactly as
    // read, spaces included.
    camera.*field.text =
        line == kPasswordLine ? Convert_Password(QStringLiteral("RESET"), value) : value;
    return true;
}

void addProblem(LoadReport& report, SettingsProblem problem)
{
    qCWarning(lcSettings).noquote()
        << (problem.line > 0 ? QStringLiteral("settings %1, line %2: %3")
                                   .arg(problem.file)
                                   .arg(problem.line)
                                   .arg(problem.reason)
                             : QStringLiteral("settings %1: %2").arg(problem.file, problem.reason));
    report.problems << problem;
}

// Reads the lines of a file in order, each a label and a value, and hands each value to take
// (which returns false for a number that is none). A line that cannot be read is reported
// and skipped, so the lines after it keep their values. The result holds, for each line,
// whether its value was taken; the caller gives the others their example values.
QList<bool> readLines(const QByteArray& bytes, int count, const QString& host, LoadReport& report,
                      const std::function<bool(int line, const QString& value)>& take)
{
    // Every entry starts false, so lines never reached after an early end stay untaken and get
    // their example values.
    QList<bool> taken(count, false);
    RecordReader reader(bytes);
    for (int line = 1; line <= count; ++line) {
        // Each line holds two records, a label and then a value. The label is read and discarded,
        // and the value is read only when the label was read; otherwise field keeps the label's
        // failure.
        RecordField field = reader.readText();
        if (field.ok())
            field = reader.readText();
        // Input used up with no field: this line and every later one are missing, so one EndsEarly
        // problem covers them and reading stops.
        if (reader.atEnd() && !field.ok()) {
            addProblem(report,
                       {host, line, SettingsProblem::Kind::EndsEarly, QString(),
                        QStringLiteral("the file ends before line %1 of %2").arg(line).arg(count)});
            break;
        }
        if (!field.ok()) { // a line that is not CP932: the reader stays on it
            addProblem(report,
                       {host, line, SettingsProblem::Kind::NotText, QString(), field.error});
            reader.skipLine();
            continue;
        }
        // take returns false only for a number line whose value is no number.
        taken[line - 1] = take(line, field.value);
        if (!taken[line - 1])
            addProblem(report, {host, line, SettingsProblem::Kind::NotNumber, field.value,
                                QStringLiteral("\"%1\" is not a whole number from -32768 to "
                                               "32767")
                                    .arg(field.value)});
    }
    return taken;
}

// readLines on the file's bytes; a file that cannot be read takes nothing.
QList<bool> readFile(const QString& host, int count, LoadReport& report,
                     const std::function<bool(int line, const QString& value)>& take)
{
    QByteArray bytes;
    // The read is capped at kMaxSettingsBytes; an unreadable file takes no line, so every field
    // gets its example value.
    if (Outcome read = SafeFile::read(host, kMaxSettingsBytes, &bytes); !read) {
        addProblem(report, {host, 0, SettingsProblem::Kind::Unreadable, QString(), read.error});
        return QList<bool>(count, false);
    }
    return readLines(bytes, count, host, report, take);
}

Outcome writeRecords(const QString& stationPath, const RecordWriter& writer)
{
    QByteArray bytes;
    // Encoding can fail before anything is written, which leaves the old file untouched.
    if (Outcome encoded = writer.encode(&bytes); !encoded)
        return Outcome::failure(Paths::toHost(stationPath) + QStringLiteral(": ") + encoded.error);
    return SafeFile::save(Paths::toHost(stationPath), bytes, true);
}

// Every save leaves one line: what was saved where, or why it was not.
Outcome logSave(const QString& what, const QString& stationPath, Outcome saved)
{
    if (saved)
        qCInfo(lcSettings).noquote()
            << QStringLiteral("%1 saved to %2").arg(what, Paths::toHost(stationPath));
    else
        qCWarning(lcSettings).noquote() << QStringLiteral("%1 not saved to %2: %3")
                                               .arg(what, Paths::toHost(stationPath), saved.error);
    return saved;
}

void makeFolder(const QString& stationPath)
{
    // An empty folder setting creates nothing, and a failed mkpath is not reported.
    if (!stationPath.isEmpty())
        QDir().mkpath(Paths::toHost(stationPath));
}

// Creates a missing file with the example values and the folders those values name.
void createMissing(const QString& stationPath, const std::function<Outcome()>& save,
                   LoadReport& report)
{
    const QString host = Paths::toHost(stationPath);
    // The file's own folder, such as cam<N>, is made first so that the save has a place to write.
    QDir().mkpath(QFileInfo(host).absolutePath());
    // The state already holds the example values, whether or not the file could be written.
    if (Outcome saved = save())
        report.createdFiles << host;
    else
        addProblem(report, {host, 0, SettingsProblem::Kind::CreateFailed, QString(), saved.error});
}

void loadStartFile(MonitorState& state, LoadReport& report)
{
    const QString host = Paths::toHost(startSettingsPath());
    // The state takes the example values before the save, so the new file holds them.
    if (!QFileInfo::exists(host)) {
        state.Image0_Addr = DefaultSettings::initialImage();
        state.Camera_No = DefaultSettings::kCameraNo;
        createMissing(
            startSettingsPath(), [&] { return Save_Start_Settings(state); }, report);
        return;
    }
    const QList<bool> taken = readFile(host, 2, report, [&state](int line, const QString& value) {
        if (line == 2)
            return takeNumber(value, &state.Camera_No);
        state.Image0_Addr = value;
        return true;
    });
    if (!taken[0])
        state.Image0_Addr = DefaultSettings::initialImage();
    if (!taken[1])
        state.Camera_No = DefaultSettings::kCameraNo;
}

void loadCameraFile(MonitorState& state, int n, LoadReport& report)
{
    // Load_Settings passes only 1 to 4, so camera() does not throw.
    CameraSettings& camera = state.camera(n);
    const CameraSettings defaults = DefaultSettings::camera(n);
    const QString host = Paths::toHost(cameraSettingsPath(n));
    // For a missing file, all 21 lines take example values, the example archive and abnormality
    // folders are created, and then the file is written.
    if (!QFileInfo::exists(host)) {
        for (int line = 1; line <= kCameraFileLines; ++line)
            copyLine(camera, defaults, line);
        makeFolder(defaults.SaveFilePass);
        makeFolder(defaults.SaveIjyouFilePath);
        createMissing(
            cameraSettingsPath(n), [&] { return Save_Camera_Settings(state, n); }, report);
        return;
    }
    QList<bool> taken =
        readFile(host, kCameraFileLines, report, [&camera](int line, const QString& value) {
            return takeCameraLine(camera, line, value);
        });
    // Line 19 repeats line 15: either one gives the folder.
    taken[kFolderLine - 1] = taken[kFolderAgainLine - 1] =
        taken[kFolderLine - 1] || taken[kFolderAgainLine - 1];
    for (int line = 1; line <= kCameraFileLines; ++line)
        if (!taken[line - 1])
            copyLine(camera, defaults, line);
}

} // namespace

QString startSettingsPath()
{
    return Paths::join(QString::fromLatin1(Paths::kStationFolder), QStringLiteral("set.txt"));
}

QString cameraSettingsPath(int cameraNo)
{
    return Paths::join(QString::fromLatin1(Paths::kStationFolder),
                       QStringLiteral("cam%1\\set.txt").arg(cameraNo));
}

std::array<QString, kCameraFileLines> cameraSettingsLabels(int cameraNo)
{
    const QString n = QString::number(cameraNo);
    // Labels are written on save but discarded on load, so only camera 1's different line-20 label
    // affects the file's text and not what is read.
    const QString commandLabel = cameraNo == 1
                                     ? QStringLiteral("カメラ%1のコマンドファイルフォルダ名=")
                                     : QStringLiteral("カメラ%1のコマンドファイルパス=");
    return {
        QStringLiteral("カメラ%1の表示画像ファイルアドレス＆ファイルパス=").arg(n),
        QStringLiteral("インタ－ネット上のカメラ%1の撮影情報ファイルアドレス＆ファイルパス=")
            .arg(n),
        QStringLiteral("インタ－ネット上のカメラ%1の撮影情報ファイルアドレス＆ファイルパス=")
            .arg(n),
        QStringLiteral("イントラネット上のカメラ%1のタ－ゲット画像ファイルアドレス＆ファイルパス=")
            .arg(n),
        QStringLiteral("イントラネット上のカメラ%1の撮影情報ファイルアドレス＆ファイルパス=")
            .arg(n),
        QStringLiteral("カメラ%1のモニタリング周期msec（1000---->1second)").arg(n),
        QStringLiteral("カメラ%1の通信エラ－のリトライ回数リミット=").arg(n),
        QStringLiteral(
            "カメラ%1のイントラネット/インタ－ネット選択（0：イントラネット/1：インタ－ネット）=")
            .arg(n),
        QStringLiteral("カメラ%"
                       "1の撮影場所情報ファイルをダウンロ－ドするか否かを判定するステ－タスビット（"
                       "1＝有効/0＝無効）=")
            .arg(n),
        QStringLiteral("カメラ%1の画像ファイルの保存場所=").arg(n),
        QStringLiteral("カメラ%1の画像ファイルの最大保存容量=").arg(n),
        QStringLiteral("Farlink異常時のカメラ%1の画像ファイルの保存場所=").arg(n),
        QStringLiteral("Farlink異常時のカメラ%1の画像ファイルの最大保存容量=").arg(n),
        QStringLiteral("Farlink異常時の異常通知リモートディレクトリ="),
        QStringLiteral("Farlink異常時の異常通知リモートディレクトリ(FTP)="),
        QStringLiteral("Farlink異常時の異常通知ＦＴＰサーバー名="),
        QStringLiteral("Farlink異常時の異常通知ＦＴＰサーバーユーザー名="),
        QStringLiteral("Farlink異常時の異常通知ＦＴＰサーバーパスワード="),
        QStringLiteral("Farlink異常時の異常通知ＦＴＰリモートディレクトリ="),
        commandLabel.arg(n),
        QStringLiteral("カメラ%1のリモートサーバーのURL名=").arg(n),
    };
}

QString startSettingsLabel(int line)
{
    return line == 1 ? QStringLiteral("カメラの初期表示画像ファイルアドレス＆ファイルパス")
                     : QStringLiteral("カメラ No.(1-4)");
}

LoadReport Load_Settings(MonitorState& state)
{
    LoadReport report;
    state.Camera_No = 1;
    loadStartFile(state, report);
    // The camera files are read in order, and each one's problems are added to the same report.
    for (int n = 1; n <= 4; ++n)
        loadCameraFile(state, n, report);
    return report;
}

Outcome Save_Camera_Settings(const MonitorState& state, int cameraNo)
{
    const CameraSettings& camera = state.camera(cameraNo);
    const auto labels = cameraSettingsLabels(cameraNo);
    const QString what = QStringLiteral("camera %1 settings").arg(cameraNo);
    // Checked before anything is written, so a refused value keeps the old file; the message names
    // the label of the first bad line.
    if (const int line = unstorableSettingsLine(camera))
        return logSave(
            what, cameraSettingsPath(cameraNo),
            Outcome::failure(
                QStringLiteral(
                    "The value for \"%1\" cannot be stored: a value in the settings file "
                    "cannot hold a double quote (\"), a line break or another control "
                    "character, and a password cannot contain the digit 4.")
                    .arg(labels[line - 1])));
    RecordWriter writer;
    // Numbers go out as integers and texts through storedText, so the password is written
    // scrambled.
    for (int line = 1; line <= kCameraFileLines; ++line) {
        const LineField& field = cameraLineFields()[line - 1];
        if (field.number)
            writer.addInt(labels[line - 1], camera.*field.number);
        else
            writer.addText(labels[line - 1], storedText(camera, line));
    }
    return logSave(what, cameraSettingsPath(cameraNo),
                   writeRecords(cameraSettingsPath(cameraNo), writer));
}

Outcome Save_Start_Settings(const MonitorState& state)
{
    RecordWriter writer;
    writer.addText(startSettingsLabel(1), state.Image0_Addr);
    writer.addInt(startSettingsLabel(2), state.Camera_No);
    return logSave(QStringLiteral("start-up settings"), startSettingsPath(),
                   writeRecords(startSettingsPath(), writer));
}

int unstorableSettingsLine(const CameraSettings& camera)
{
    // A double quote would end the quoted value early, and a line break or another control
    // character would split the line: either shifts every later value of the file. A
    // character without a Shift-JIS form cannot be written at all.
    const auto unstorable = [](const QString& text) {
        return std::any_of(text.begin(), text.end(),
                           [](QChar c) {
                               // Catches a double quote or any control character (Unicode category
                               // Cc).
                               return c == QLatin1Char('"') || c.category() == QChar::Other_Control;
                           }) ||
               !TextCodec::toCp932(text);
    };
    // Text lines are checked in their stored form, so the password is checked scrambled: a "4"
    // (52) shifts to 34, the double quote, and is refused.
    for (int line = 1; line <= kCameraFileLines; ++line)
        if (!cameraLineFields()[line - 1].number && unstorable(storedText(camera, line)))
            return line;
    // 0 means every line can be stored.
    return 0;
}

QString trimSpaces(const QString& text)
{
    // Only U+0020 is trimmed; tabs and full-width spaces stay. "  ab " gives "ab", and an
    // all-space text gives an empty one.
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == QLatin1Char(' '))
        ++first;
    while (last > first && text[last - 1] == QLatin1Char(' '))
        --last;
    return text.mid(first, last - first);
}

QString trimLeadingSpaces(const QString& text)
{
    qsizetype first = 0;
    // Only leading spaces go; trailing spaces are kept.
    while (first < text.size() && text[first] == QLatin1Char(' '))
        ++first;
    return text.mid(first);
}
