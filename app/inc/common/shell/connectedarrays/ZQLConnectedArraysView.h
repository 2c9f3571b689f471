#pragma once

#include <filesystem>
#include <memory>

#include <QPointer>
#include <QWidget>

class Session;
class ZQLPlaceholderView;
class ZQLSegmentedControl;
class ZQLSourceGroupingWindow;
class ZQLWebViewConnector;
class ZqEngine;

// The panel of the connected array groups: the web component "arraygroupview" in a web view
// bridge, and a configure button that opens the source-grouping sheet. The source browser shows it
// while the session has synchronised arrays. Main thread.
class ZQLConnectedArraysView : public QWidget {
 public:
  static constexpr const char* kComponent = "arraygroupview";

  explicit ZQLConnectedArraysView(QWidget* parent = nullptr);
  ~ZQLConnectedArraysView() override;

  // Puts the panel into its owner's container, embedded rather than in place of it.
  void embedIn(ZQLPlaceholderView* container);
  // The web components folder the page is taken from; ZQLWebComponents::folder() unless set.
  void setWebComponentsFolder(std::filesystem::path folder) { mWebComponentsFolder = std::move(folder); }

  // Stores both (the engine is not owned), makes a new bridge for them and loads the page into it.
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine);
  // Relayed sources cannot be grouped here: the configure button is hidden.
  void setIsRelayed(bool relayed);
  // Opens the source-grouping window as a sheet on the main window; it is released when it closes.
  void configureArrayGroups();

  // The page of the folder, and the root its files are served from (the folder itself).
  static std::filesystem::path pagePath(const std::filesystem::path& webComponentsFolder);
  static std::filesystem::path rootOf(const std::filesystem::path& page);

  ZQLWebViewConnector* connector() const { return mConnector.get(); }
  ZQLPlaceholderView* arrayWebViewPlaceholder() const { return mPlaceholder; }
  ZQLSegmentedControl* configureButton() const { return mConfigureButton; }
  ZQLSourceGroupingWindow* sourceGroupingWindow() const;
  const std::filesystem::path& webUiRoot() const { return mWebUiRoot; }

 private:
  std::filesystem::path componentsFolder() const;

  std::shared_ptr<Session> mSession;
  ZqEngine* mEngine = nullptr;
  std::filesystem::path mWebComponentsFolder;
  std::filesystem::path mWebUiRoot;
  std::unique_ptr<ZQLWebViewConnector> mConnector;
  QPointer<ZQLSourceGroupingWindow> mSourceGroupingWindow;
  ZQLPlaceholderView* mPlaceholder = nullptr;
  ZQLSegmentedControl* mConfigureButton = nullptr;
};
