#pragma once

#include <QString>

// Address at which a site's web server publishes one file of a camera's remote folder: the
// site's base address, the folder, then the file name. The base may or may not end in "/" and
// the folder may or may not start with "/"; both spellings give the same address. An empty
// folder leaves "//" before the name, which the site's web server reads as its root folder.
// An empty base gives an empty address, which no download accepts.
QString Make_OpenURL(const QString& base, const QString& folder, const QString& remoteName);
