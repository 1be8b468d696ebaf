/*
 * Turns the start-up load report into at most two message boxes. An information box first lists
 * each settings file created with example values, then a warning gives one line per problem,
 * naming the file and, where the kind has one, the line.
 */
#include "gui/settings/LoadReportMessages.h"

#include "gui/platform/ControlLook.h"
#include "gui/platform/MessageBoxes.h"

namespace {

// One problem as the operator reads it: the file, the line and what was wrong there.
QString problemText(const SettingsProblem& p)
{
    using Kind = SettingsProblem::Kind;
    switch (p.kind) {
    case Kind::EndsEarly:
        return QStringLiteral("%1：%2 行目から後がありません").arg(p.file).arg(p.line);
    case Kind::NotText:
        return QStringLiteral("%1：%2 行目が Shift-JIS の文字ではありません")
            .arg(p.file)
            .arg(p.line);
    case Kind::NotNumber:
        return QStringLiteral("%1：%2 行目の「%3」が -32768 から 32767 までの数字ではありません")
            .arg(p.file)
            .arg(p.line)
            .arg(p.value);
    case Kind::CreateFailed:
        return QStringLiteral("%1：作成できません（%2）").arg(p.file, p.reason);
    // Unreadable shares the fallback text after the switch with any kind value not listed.
    case Kind::Unreadable:
        break;
    }
    return QStringLiteral("%1：読み込めません（%2）").arg(p.file, p.reason);
}

} // namespace

void showLoadReport(QWidget* parent, const LoadReport& report)
{
    const QString& title = ControlLook::kStationTitle;
    if (!report.createdFiles.isEmpty())
        MessageBoxes::information(
            parent, title,
            QStringLiteral("次の設定ファイルがなかったため、例の値で作成しました。\n\n%1\n\n"
                           "監視を始める前に、各カメラの設定を開いて実際の値を入力してください。")
                .arg(report.createdFiles.join(QLatin1Char('\n'))));
    // A report with created files only stops after the first box; a report with neither created
    // files nor problems shows nothing.
    if (report.problems.isEmpty())
        return;
    QStringList lines;
    // Problems are listed in the report's own order.
    for (const SettingsProblem& p : report.problems)
        lines << problemText(p);
    MessageBoxes::warning(
        parent, title,
        QStringLiteral("設定ファイルの次の項目を読み込めませんでした。\n\n%1\n\n"
                       "読み込めなかった項目だけ例の値を使い、ほかの項目はファイルの値を使います。"
                       "ファイルはそのカメラの設定を保存するまで書き換えません。")
            .arg(lines.join(QLatin1Char('\n'))));
}
