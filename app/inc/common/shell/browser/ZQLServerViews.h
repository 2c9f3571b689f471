#pragma once

#include <shell/panels/ZQLSourceBrowserViewController.h>

#include <QDialog>
#include <QWidget>

#include <memory>
#include <vector>

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QToolButton;
class QFrame;
class ZqServerDiscovery;
class ZQLServerDiscoveryController;

// The strip of server tabs over the source browser: one checkable tab per server of the list
// controller, named by the server (its tool tip too), the local server with the computer icon.
// A click hands the server to the browser. Main thread.
class ZQLServerContainerView : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLServerContainerView(std::shared_ptr<ZQLServerDiscoveryController> controller, QWidget* parent = nullptr);
  // Rebuilds the tabs from the controller.
  void reloadServers();
  const std::vector<QToolButton*>& serverViews() const { return mServerViews; }
  // Selects that tab as a click does.
  void selectIndex(int index);

 private:
  std::shared_ptr<ZQLServerDiscoveryController> mController;
  QHBoxLayout* mLayout = nullptr;
  std::vector<QToolButton*> mServerViews;
};

// The window of the servers entered by address: their addresses and names in a table, an
// address field with a connect button that adds one (IPv4 in canonical form only) and the
// removal of the selected rows. Main thread.
class ZQLManageServersWindowController : public QDialog {
  Q_OBJECT

 public:
  explicit ZQLManageServersWindowController(QWidget* parent = nullptr);
  // The discovery whose manual servers are shown; null shows none.
  void setDiscovery(std::shared_ptr<ZqServerDiscovery> discovery);
  // Reads the address field: adds a valid address, else says how one is written.
  void connectButtonClicked();
  void removeButtonClicked();
  void reloadTable();
  QTableWidget* tableView() const { return mTable; }
  QLineEdit* serverPopoverTextField() const { return mAddress; }
  QPushButton* removeButton() const { return mRemove; }
  QPushButton* addButton() const { return mAdd; }
  QFrame* addServerPopover() const { return mPopover; }
  // Shows the message (title, text); by default a modal box with "Ok".
  void setAlertDisplay(std::function<void(const QString&, const QString&)> display) { mAlert = std::move(display); }

 private:
  std::shared_ptr<ZqServerDiscovery> mDiscovery;
  QTableWidget* mTable = nullptr;
  QLineEdit* mAddress = nullptr;
  QPushButton* mRemove = nullptr;
  QPushButton* mAdd = nullptr;
  QFrame* mPopover = nullptr;
  std::function<void(const QString&, const QString&)> mAlert;
};

// Plain HTTP downloads through Qt's network access, for the source browser: the transfer runs
// on the main thread's event loop and is written into a temporary file of the destination's
// folder; a reply that is not a success (2xx) fails with its status.
ZQLSourceBrowserViewController::UrlDownloader ZQLQtUrlDownloader();
