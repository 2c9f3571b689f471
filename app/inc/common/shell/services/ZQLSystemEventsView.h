#pragma once

#include <shell/glue/ZQLSubController.h>

#include <core/engine/SystemEventHandler.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

// One row of the system events list: an icon by severity ("warning", "error"), the event's
// title and description, and an action button (shown only for events that have an action).
class ZQLSystemEvent : public QWidget {
 public:
  explicit ZQLSystemEvent(QWidget* parent = nullptr);

  // Shows the button, under the texts (edge constant 50), or hides it (8).
  void setActionButtonActive(bool active);
  void setActionBlock(std::function<void()> action) { mAction = std::move(action); }
  // The button's action: runs the stored action.
  void actionPerformed();

  void setEvent(const SystemEventHandler::SystemError& event);
  bool actionButtonActive() const { return mActionActive; }
  int edgeConstant() const { return mEdge; }
  std::string iconName() const { return mIconName; }
  std::string titleText() const;
  std::string descriptionText() const;
  QPushButton* actionButton() const { return mButton; }

 private:
  std::function<void()> mAction;
  QLabel* mIcon;
  QLabel* mTitle;
  QLabel* mDescription;
  QPushButton* mButton;
  bool mActionActive = false;
  int mEdge = 8;
  std::string mIconName;
};

// The panel of the source browser that lists the system errors and warnings of the engine's
// main module, in the order they arrived, with the firmware-upgrade action on the events of
// arrays whose firmware must or can be upgraded ("com.brellix.arrayconnection.RequireFirmwareUpgrade"
// keys). It collapses (hidden, its top moved up by its height) when it has no row or its host hides
// it; rows cannot be selected.
//
// Threads: systemErrorAdded and systemErrorCleared run on the engine thread that raises or clears
// the event and touch only the rows under their mutex; everything else runs on the main thread.
class ZQLSystemEventsView : public ZQLSubController, public std::enable_shared_from_this<ZQLSystemEventsView> {
 public:
  static constexpr const char* kFirmwareUpgradeKey = "com.brellix.arrayconnection.RequireFirmwareUpgrade";
  static constexpr double kMinimumHeight = 49.0;
  static constexpr double kMaximumHeight = 122.5;
  // The least height of a row; a row is as high as its wrapped description needs.
  static constexpr double kRowHeight = 40.0;

  ZQLSystemEventsView();
  ~ZQLSystemEventsView() override;

  // The panel; the host puts it in its layout (and then owns it).
  QWidget* view() const { return mView.data(); }

  // Listens to the main module's error-added and error-cleared signals, then appends its current
  // events. The view must be held by a shared pointer (the connections hold it).
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  // Disconnects; ends an open firmware-upgrade sheet. The rows stay.
  void willClearSession() override;
  void clearSession() override;

  // Appends a copy (no check for duplicates). Any thread.
  void systemErrorAdded(const SystemEventHandler::SystemError& event);
  // Removes the first equal row. Any thread.
  void systemErrorCleared(const SystemEventHandler::SystemError& event);
  // Reloads the list on the main thread.
  void updateTableView();
  void setHidden(bool hidden);
  bool hidden() const { return mHidden; }

  // The row count; lays the panel out: as high as its rows (within kMinimumHeight and
  // kMaximumHeight; more rows scroll), or collapsed.
  int numberOfRows();
  // The filled cell of a row (an empty cell past the end).
  ZQLSystemEvent* cellForRow(int row);

  double heightConstant() const { return mHeight; }
  double topConstant() const { return mTop; }
  // What the firmware-upgrade button opens: by default the firmware-upgrade sheet of the arrays
  // view, when one is installed; a test or the host may replace it.
  void setFirmwareUpgradeOpener(std::function<void(ZqEngine*)> opener) { mFirmwareUpgradeOpener = std::move(opener); }
  bool firmwareUpgradeOpen() const { return mFirmwareUpgradeOpen; }
  // The host ends the sheet (or willClearSession does).
  void firmwareUpgradeEnded() { mFirmwareUpgradeOpen = false; }

 private:
  void reload();
  // Each row as high as its cell needs at the list's width; lays the panel out again.
  void fitRows();
  std::vector<SystemEventHandler::SystemError> rows() const;

  std::list<ZqScopedConnection> mSystemErrorCallbacks;
  mutable std::mutex mSystemErrorsListMutex;
  std::vector<SystemEventHandler::SystemError> mSystemErrorsVector;
  std::shared_ptr<Session> mSession;
  ZqEngine* mEngine = nullptr;
  bool mHidden = false;
  double mHeight = kMinimumHeight;
  double mTop = 0;
  // The rows' heights at the list's last width.
  double mRowsHeight = 0;
  QPointer<QWidget> mView;
  QListWidget* mTableView;
  std::function<void(ZqEngine*)> mFirmwareUpgradeOpener;
  bool mFirmwareUpgradeOpen = false;
};
