/*
 * Parses the station's own command line once Qt's application options are taken out.
 * withoutToolkitOptions keeps the program name and every argument not in the toolkit table, and
 * drops a toolkit option together with its separate value when it takes one. parse gives what
 * remains to QCommandLineParser, and turns a parse failure or any positional argument into an
 * error text, returning with every flag still unset. versionText gives the line --version prints.
 */
#include "core/app/CommandLine.h"

#include "core/platform/Paths.h"

#include <QCommandLineParser>
#include <array>

namespace {

// A toolkit option's name without dashes, and whether it takes a value, which is the next argument
// unless it is attached with "=".
struct ToolkitOption
{
    const char* name;
    bool takesValue;
};

// The options QGuiApplication and QApplication read from the command line (one or two dashes,
// a value apart or after "=").
constexpr std::array kToolkitOptions{
    ToolkitOption{"platform", true},        ToolkitOption{"platformpluginpath", true},
    ToolkitOption{"platformtheme", true},   ToolkitOption{"plugin", true},
    ToolkitOption{"qwindowgeometry", true}, ToolkitOption{"geometry", true},
    ToolkitOption{"qwindowtitle", true},    ToolkitOption{"title", true},
    ToolkitOption{"qwindowicon", true},     ToolkitOption{"icon", true},
    ToolkitOption{"display", true},         ToolkitOption{"name", true},
    ToolkitOption{"session", true},         ToolkitOption{"style", true},
    ToolkitOption{"stylesheet", true},      ToolkitOption{"reverse", false},
    ToolkitOption{"widgetcount", false},    ToolkitOption{"nograb", false},
    ToolkitOption{"dograb", false},         ToolkitOption{"sync", false},
};

// The toolkit option an argument is, if any; "-style=fusion" carries its value along.
const ToolkitOption* toolkitOption(const QString& argument, bool* valueAttached)
{
    // An argument that does not begin with a dash is never a toolkit option, so values and
    // positional words pass through.
    if (!argument.startsWith(QLatin1Char('-')))
        return nullptr;
    // "-style" and "--style" both reduce to "style". For "--style=fusion" the name is
    // "style=fusion", valueAttached is true, and the section call cuts it to "style".
    QString name = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
    *valueAttached = name.contains(QLatin1Char('='));
    name = name.section(QLatin1Char('='), 0, 0);
    // The match is exact and case-sensitive, so "Style" or "stylex" stays for the station's
    // parser, which rejects it as unknown.
    for (const ToolkitOption& option : kToolkitOptions)
        if (name == QLatin1String(option.name))
            return &option;
    return nullptr;
}

} // namespace

QStringList CommandLine::withoutToolkitOptions(const QStringList& arguments)
{
    QStringList own;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        bool valueAttached = false;
        // Index 0 is the program name and is always kept, since QCommandLineParser takes the first
        // argument as the program. For example, {"vantix3", "-style", "fusion", "--run"} becomes
        // {"vantix3", "--run"}.
        const ToolkitOption* option = i > 0 ? toolkitOption(arguments[i], &valueAttached) : nullptr;
        if (!option)
            own << arguments[i];
        else if (option->takesValue && !valueAttached)
            ++i; // its value too
    }
    return own;
}

QString CommandLine::versionText()
{
    return QStringLiteral("vantix3 %1").arg(QStringLiteral(VANTIX_VERSION));
}

CommandLine CommandLine::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "VANTIX ver3.11 monitoring station: watches up to four remote camera sites.\n"
        "Qt's standard options (-style, -platform, -display, -reverse, ...) are accepted too."));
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
    const QCommandLineOption versionOption(
        QStringList{QStringLiteral("v"), QStringLiteral("version")},
        QStringLiteral("Show the version and exit."));
    parser.addOptions({rootOption, runOption, multiOption, helpOption, versionOption});

    CommandLine line;
    // The help text is taken before parsing so that an error result still carries it, with the
    // placeholder executable name replaced by vantix3.
    line.helpText =
        parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("vantix3"));
    // Because only the remaining arguments are parsed, a Qt option's value such as "fusion" is not
    // taken for a positional argument.
    if (!parser.parse(withoutToolkitOptions(arguments))) {
        line.error = parser.errorText();
        return line;
    }
    // Any leftover word is refused, and only the first one is named in the error.
    if (!parser.positionalArguments().isEmpty()) {
        line.error =
            QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return line;
    }
    line.help = parser.isSet(helpOption);
    line.version = parser.isSet(versionOption);
    line.run = parser.isSet(runOption);
    line.multi = parser.isSet(multiOption);
    line.root = parser.isSet(rootOption) ? parser.value(rootOption) : Paths::defaultRoot();
    return line;
}
