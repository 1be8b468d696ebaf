#include "core/app/CommandLine.h"

#include "core/platform/Paths.h"

#include <QCommandLineParser>

CommandLine CommandLine::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "VANTIX ver3.11 monitoring station: watches up to four remote camera sites."));
    const QCommandLineOption rootOption(
        QStringLiteral("root"),
        QStringLiteral("Station root folder (default %1). The station folder c:\\zel\\vantix3 "
                       "is <root>/c/zel/vantix3; drive paths X:\\a map to <root>/x/a and "
                       "network paths \\\\host\\share to <root>/unc/host/share.")
            .arg(Paths::defaultRoot()),
        QStringLiteral("DIR"));
    const QCommandLineOption runOption(
        QStringLiteral("run"),
        QStringLiteral("Start monitoring at once, as if the run button was pressed (an "
                       "unattended station resumes after a reboot)."));
    const QCommandLineOption multiOption(
        QStringLiteral("multi"),
        QStringLiteral("Open the multi-camera view with every camera running."));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    parser.addOptions({rootOption, runOption, multiOption, helpOption});

    CommandLine line;
    line.helpText =
        parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("vantix3"));
    if (!parser.parse(arguments)) {
        line.error = parser.errorText();
        return line;
    }
    if (!parser.positionalArguments().isEmpty()) {
        line.error =
            QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return line;
    }
    line.help = parser.isSet(helpOption);
    line.run = parser.isSet(runOption);
    line.multi = parser.isSet(multiOption);
    line.root = parser.isSet(rootOption) ? parser.value(rootOption) : Paths::defaultRoot();
    return line;
}
