#pragma once

#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/browser/panes/ZQLServerView.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <QColor>
#include <QDialog>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class QLineEdit;
class QPushButton;
class QTableWidget;
class QFrame;
class ZQLAsyncImageView;
class ZqServerDiscovery;
class ZQLServerDiscoveryController;

// The strip of server tabs over the source browser: one ZQLServerView per server of the list
// controller, side by side from the left, each min(a third of the strip's width at creation,
// the width shared out) wide. A tab shows the server's picture (the computer icon for the local
// server) and carries its name as tool tip; tabs are matched to servers by name, so a server
// that stays keeps its tab and its selection. The selected tab is filled with the theme's
// selected colour, the others with its unselected colour, rounded at the top. A click on a tab
// hands its server to the browser. Main thread.
class ZQLServerContainerView : public QWidget, public ZQLServerViewDelegate {
  Q_OBJECT

 public:
  // `width`: the strip's width at creation, which bounds the tabs' width.
  ZQLServerContainerView(std::shared_ptr<ZQLServerDiscoveryController> controller, int width,
                         QWidget* parent = nullptr);
  // Rebuilds the tabs from the controller: tabs of servers that left are removed, the others
  // reused or made, laid out and given their pictures; the selection stays with its name.
  void reloadServers();
  const std::vector<ZQLServerView*>& serverViews() const { return mServerViews; }
  // Selects that tab as a click does. Throws std::out_of_range "-[ZQLServerContainerView
  // selectIndex:] index out of bounds" for an index outside the tabs.
  void selectIndex(int64_t index);
  // Selects server `index` of the controller: its tab, or, while the tabs do not show it yet,
  // the server itself, whose tab is selected at the next reload.
  void selectServerAt(std::size_t index);
  int64_t selectedIndex() const { return mSelectedIndex; }
  QString selectedName() const { return mSelectedName; }
  void viewWasClicked(ZQLServerView* view) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The picture of server `index`: a new image view, or null when the server has no picture's
  // address. `current` is the tab's view, kept when it already shows that picture.
  ZQLAsyncImageView* ImageForIndex(std::size_t index, ZQLAsyncImageView* current) const;
  double TabWidth(std::size_t count) const;
  void LayOutTabs();

  std::shared_ptr<ZQLServerDiscoveryController> mController;
  std::vector<ZQLServerView*> mServerViews;
  int64_t mSelectedIndex = 0;
  QString mSelectedName;
  QColor mSelectedColor;
  QColor mUnselectedColor;
  QColor mBackgroundColor;
  double mMaxTabSize = 0;
};

// The window of the servers entered by address: their addresses and names in a table, an
// address field with a connect button that adds one (IPv4 in canonical form only) and the
// removal of the selected rows. Main thread.
class ZQLManageServersWindowController : public QDialog {
  Q_OBJECT

 public:
  explicit ZQLManageServersWindowController(QWidget* parent = nullptr);
  // The discovery whose manual servers are shown; null shows none. The names follow the
  // servers' answers while the window is open.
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
  // The rows again when the servers are others, else only their names (the selection stays).
  void refreshNames();

  std::shared_ptr<ZqServerDiscovery> mDiscovery;
  ZqScopedConnection mServersChanged;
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
