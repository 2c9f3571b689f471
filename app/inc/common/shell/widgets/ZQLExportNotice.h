#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// Tells the user that an export is done and where its file went: the message "Export done" with
// `text` and one button "Ok", window-modal on `parent`'s window (object name "exportDoneNotice").
// Returns at once; the message deletes itself when closed. Main thread.
QMessageBox* ZQLShowExportDone(QWidget* parent, const QString& text);

// The same for a finished download: the message "Download done" (object name
// "downloadDoneNotice").
QMessageBox* ZQLShowDownloadDone(QWidget* parent, const QString& text);
