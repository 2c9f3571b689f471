/*
 * Shows a message box when an export or download has finished, without waiting for the user. Both
 * public functions share one builder and differ in title and object name.
 */
#include <shell/widgets/ZQLExportNotice.h>

#include <QMessageBox>
#include <QWidget>

namespace {

QMessageBox* ShowDone(QWidget* parent, const QString& title, const char* name, const QString& text) {
  QWidget* window = parent != nullptr ? parent->window() : nullptr;
  auto* notice = new QMessageBox(QMessageBox::Information, title, title, QMessageBox::NoButton, window);
  notice->setObjectName(name);
  notice->setInformativeText(text);
  notice->addButton(QObject::tr("Ok"), QMessageBox::AcceptRole);
  // The box deletes itself when closed, so callers must not keep the returned pointer beyond that
  // without a guard such as QPointer.
  notice->setAttribute(Qt::WA_DeleteOnClose);
  notice->setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  notice->open();
  return notice;
}

}  // namespace

QMessageBox* ZQLShowExportDone(QWidget* parent, const QString& text) {
  return ShowDone(parent, QObject::tr("Export done"), "exportDoneNotice", text);
}

QMessageBox* ZQLShowDownloadDone(QWidget* parent, const QString& text) {
  return ShowDone(parent, QObject::tr("Download done"), "downloadDoneNotice", text);
}
