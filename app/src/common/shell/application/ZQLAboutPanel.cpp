/*
 * Fills the dialog from the engine's product data and the resource folder when it is built, then
 * shows the licence page on request. The licence button leads to launchLicenses, which warns if
 * the page file is absent and otherwise hands it to the platform's opener. The opener answers on
 * another thread, so a failure is queued back to the application's thread before showLicensesHere
 * builds or raises a window.
 */
#include "shell/application/ZQLAboutPanel.h"

#include "ui_ZQLAboutPanel.h"

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>

#include <zqf/platform/ZqPlatform.h>

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>

ZQLAboutPanel::ZQLAboutPanel(QWidget* parent) : QDialog(parent), mUi(std::make_unique<Ui::ZQLAboutPanel>()) {
  mUi->setupUi(this);
  QString version = QString::fromStdString(ZqEngine::GetMainModule().GetProductVersion().ToString(ZqVersion::Full));
  const std::filesystem::path linked =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) / "Loomdesk" / "version";
  QFile file(QString::fromStdString(linked.string()));
  // The version file is optional: if it cannot be opened, the label keeps the product version
  // alone.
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

// Defined here, where the generated Ui class is complete, because unique_ptr needs the full type
// to delete it.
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
  // The error_code overload does not throw, so a path that cannot be examined is treated like a
  // missing page.
  if (!std::filesystem::is_regular_file(page, ignored)) {
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Licenses"),
                                tr("The licence page is not installed: %1").arg(QString::fromStdString(page.string())),
                                QMessageBox::Ok, this);
    box->setObjectName("licensesMissing");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // open() returns at once, so the box lives on the heap and deletes itself when closed.
    box->open();
    return;
  }
  // The opener tells on its own thread, once it has ended, whether it showed the page.
  const QPointer<ZQLAboutPanel> guard(this);
  // The dialog may be deleted before the opener ends, hence the guard and the copied path. The
  // guard is tested only inside the queued call, on the thread that owns the widgets, because a
  // test on the opener's thread could race with the deletion.
  ZqPlatform::GetInstance()->SystemOpenFile(page, [guard, page](bool opened) {
    if (opened) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, page] {
          if (!guard.isNull()) guard->showLicensesHere(page);
        },
        Qt::QueuedConnection);
  });
}

void ZQLAboutPanel::showLicensesHere(const std::filesystem::path& page) {
  // The window deletes itself on close, which resets this QPointer; the next failure then builds a
  // new one, while an open window is just brought forward.
  if (mLicensesWindow.isNull()) {
    auto* window = new QDialog(this);
    window->setObjectName("licensesPage");
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(tr("Licenses"));
    auto* note = new QLabel(tr("No program of the desktop could show the licence page %1; it is shown here.")
                                .arg(QString::fromStdString(page.string())),
                            window);
    note->setObjectName("licensesPageNote");
    note->setWordWrap(true);
    note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* browser = new QTextBrowser(window);
    browser->setObjectName("licensesPageBrowser");
    browser->setOpenExternalLinks(true);
    browser->setSource(QUrl::fromLocalFile(QString::fromStdString(page.string())));
    auto* close = new QPushButton(tr("Close"), window);
    connect(close, &QPushButton::clicked, window, &QDialog::close);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(note);
    layout->addWidget(browser, 1);
    layout->addWidget(close, 0, Qt::AlignRight);
    window->resize(720, 540);
    mLicensesWindow = window;
  }
  mLicensesWindow->show();
  mLicensesWindow->raise();
  mLicensesWindow->activateWindow();
}
