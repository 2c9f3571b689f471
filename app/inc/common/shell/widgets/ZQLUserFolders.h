#pragma once

#include <QString>

// Where save panels start: the user's own folders (the XDG user directories, as
// xdg-user-dirs names them), never the program's working directory. A folder that does not
// exist gives the home folder.
namespace ZQLUserFolders {

// The documents folder (exported tables, presets).
QString documents();
// The pictures folder (exported images).
QString pictures();
// pictures() for an image file extension ("png", "jpg", "jpeg", "pdf" without the dot), else
// documents().
QString forExtension(const QString& extension);

}  // namespace ZQLUserFolders
