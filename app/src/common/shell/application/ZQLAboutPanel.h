#pragma once

#include <QDialog>
#include <QPointer>

#include <filesystem>
#include <memory>

namespace Ui {
class ZQLAboutPanel;
}

// The About window, from its form "ZQLAboutPanel.ui": the program's name and version on white
// and the button "Licenses", which hands the licence page of the resources to the desktop's
// opener (a page that is not installed is said so). Where the desktop cannot show it (no
// browser), the page opens in a window of the program ("licensesPage") that names its file.
class ZQLAboutPanel : public QDialog {
  Q_OBJECT

 public:
  explicit ZQLAboutPanel(QWidget* parent = nullptr);
  ~ZQLAboutPanel() override;

  void showAboutPanel();
  void launchLicenses();
  // "copyright/index.html" of the resource folder, which ./run writes.
  static std::filesystem::path licensesPage();
  QString versionText() const;
  // The program's own window of the licence page, while one is open.
  QDialog* licensesWindow() const { return mLicensesWindow.data(); }

 private:
  void showLicensesHere(const std::filesystem::path& page);

  std::unique_ptr<Ui::ZQLAboutPanel> mUi;
  QPointer<QDialog> mLicensesWindow;
};
