#pragma once

#include <QString>
#include <QStringList>

// The Linux port's command line: vantix3 [--root DIR] [--run] [--multi] [--help].
struct CommandLine
{
    QString root;
    bool run = false;
    bool multi = false;
    bool help = false;
    QString error;
    QString helpText;

    static CommandLine parse(const QStringList& arguments);
};
