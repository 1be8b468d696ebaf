#include "gui/settings/LoadReportMessages.h"

#include "gui/platform/ControlLook.h"
#include "gui/platform/MessageBoxes.h"

void showLoadReport(QWidget* parent, const LoadReport& report)
{
    const QString& title = ControlLook::kStationTitle;
    if (!report.createdFiles.isEmpty())
        MessageBoxes::information(
            parent, title,
            QStringLiteral("These settings files were missing and have been created with "
                           "example values:\n\n%1\n\nOpen each camera's settings (各種設定) "
                           "and enter its real values before running.")
                .arg(report.createdFiles.join(QLatin1Char('\n'))));
    if (report.problems.isEmpty())
        return;
    QStringList lines;
    for (const SettingsProblem& p : report.problems)
        lines << (p.line > 0
                      ? QStringLiteral("%1, line %2: %3").arg(p.file).arg(p.line).arg(p.reason)
                      : QStringLiteral("%1: %2").arg(p.file, p.reason));
    MessageBoxes::warning(
        parent, title,
        QStringLiteral("Some settings could not be read:\n\n%1\n\nThe station uses example "
                       "values for what could not be read. The files are left as they are "
                       "until you save that camera's settings.")
            .arg(lines.join(QLatin1Char('\n'))));
}
