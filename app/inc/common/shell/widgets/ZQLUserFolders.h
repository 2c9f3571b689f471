#pragma once

#include <QString>

#include <functional>

class QFileDialog;

// Where file panels start: the folder the user last chose a file or folder in, while it exists,
// else the user's own folders (the XDG user directories, as xdg-user-dirs names them), never the
// program's working directory. A folder that does not exist gives the home folder. Main thread.
namespace ZQLUserFolders {

// The documents folder (exported tables, presets).
QString documents();
// The pictures folder (exported images).
QString pictures();
// pictures() for an image file extension ("png", "jpg", "jpeg", "pdf" without the dot), else
// documents().
QString forExtension(const QString& extension);

// The last folder used, while it exists; else `fallback`.
QString lastUsedOr(const QString& fallback);
// Notes a chosen path: a folder is the last used itself, a file gives its folder. Empty paths are
// ignored.
void noteUsed(const QString& path);
// Starts the panel in lastUsedOr(fallback) and notes what it is accepted with.
void startIn(QFileDialog& panel, const QString& fallback);

// Keeps the last used folder between runs: `load` is asked once, before the first use, and
// `save` gets every new folder. Installed by the application for its run; none keeps it for the
// run only.
void setStore(std::function<QString()> load, std::function<void(const QString&)> save);

}  // namespace ZQLUserFolders
