#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class ZQLAboutPanel;
}

// The About window, from its form "ZQLAboutPanel.ui": the program's name and version on white
// and a button that opens the licences page of the program's data.
class ZQLAboutPanel : public QDialog {
  Q_OBJECT

 public:
  explicit ZQLAboutPanel(QWidget* parent = nullptr);
  ~ZQLAboutPanel() override;

  void showAboutPanel();
  void launchLicenses();
  QString versionText() const;

 private:
  std::unique_ptr<Ui::ZQLAboutPanel> mUi;
};
