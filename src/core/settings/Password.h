#pragma once

#include <QString>

// The FTP password is kept in its settings file rotated within the printable ASCII range, so
// that it is not readable at a glance (no protection beyond that). Mode "SET" scrambles,
// "RESET" restores, in any letter case; any other mode gives an empty text.
QString Convert_Password(const QString& mode, const QString& input);
