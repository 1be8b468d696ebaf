#pragma once

#include <QString>
#include <QStringList>

// The Linux port's command line: vantix3 [--root DIR] [--run] [--multi] [--help] [--version],
// beside the options every Qt program takes (-style, -platform, -display, -reverse, ...),
// which the application object reads itself.
struct CommandLine
{
    QString root;
    bool run = false;
    bool multi = false;
    bool help = false;
    bool version = false;
    QString error;
    QString helpText;

    static CommandLine parse(const QStringList& arguments);

    // The arguments without Qt's own options (and their values), which are Qt's to read.
    static QStringList withoutToolkitOptions(const QStringList& arguments);

    // "vantix3 3.11", as --version prints it.
    static QString versionText();
};
