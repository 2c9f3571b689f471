#include <shell/widgets/ZQLExportNotice.h>

#include <QMessageBox>
#include <QWidget>

QMessageBox* ZQLShowExportDone(QWidget* parent, const QString& text) {
  QWidget* window = parent != nullptr ? parent->window() : nullptr;
  auto* notice = new QMessageBox(QMessageBox::Information, QObject::tr("Export done"), QObject::tr("Export done"),
                                 QMessageBox::NoButton, window);
  notice->setObjectName("exportDoneNotice");
  notice->setInformativeText(text);
  notice->addButton(QObject::tr("Ok"), QMessageBox::AcceptRole);
  notice->setAttribute(Qt::WA_DeleteOnClose);
  notice->setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  notice->open();
  return notice;
}
