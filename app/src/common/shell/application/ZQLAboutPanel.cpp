#include "shell/application/ZQLAboutPanel.h"

#include "ui_ZQLAboutPanel.h"

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>

#include <zqf/platform/ZqPlatform.h>

#include <QFile>
#include <QMessageBox>

#include <filesystem>

ZQLAboutPanel::ZQLAboutPanel(QWidget* parent) : QDialog(parent), mUi(std::make_unique<Ui::ZQLAboutPanel>()) {
  mUi->setupUi(this);
  QString version = QString::fromStdString(ZqEngine::GetMainModule().GetProductVersion().ToString(ZqVersion::Full));
  const std::filesystem::path linked =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) / "Loomdesk" / "version";
  QFile file(QString::fromStdString(linked.string()));
  if (file.open(QIODevice::ReadOnly)) {
    version += QString("\nLinked to Loomdesk %1").arg(QString::fromUtf8(file.readAll()));
  }
  mUi->version->setText("Version: " + version);
  const QString name = QString::fromStdString(ZqEngine::GetMainModule().GetProductName());
  setWindowTitle(QString("About %1").arg(name));
  mUi->name->setText(name);
  connect(mUi->licenseBtn, &QPushButton::clicked, this, [this] { launchLicenses(); });
  mUi->colorBackground->setBackgroundColor(Qt::white);
}

ZQLAboutPanel::~ZQLAboutPanel() = default;

QString ZQLAboutPanel::versionText() const { return mUi->version->text(); }

void ZQLAboutPanel::showAboutPanel() {
  show();
  raise();
  activateWindow();
}

std::filesystem::path ZQLAboutPanel::licensesPage() {
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) / "copyright" / "index.html";
}

void ZQLAboutPanel::launchLicenses() {
  const std::filesystem::path page = licensesPage();
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(page, ignored)) {
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Licenses"),
                                tr("The licence page is not installed: %1").arg(QString::fromStdString(page.string())),
                                QMessageBox::Ok, this);
    box->setObjectName("licensesMissing");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
    return;
  }
  ZqPlatform::GetInstance()->SystemOpenFile(page);
}
