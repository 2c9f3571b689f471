#pragma once

#include <filesystem>
#include <memory>

#include <QDialog>

class Session;
class ZQLPlaceholderView;
class ZQLWebViewConnector;
class ZqEngine;
class ZqSourceDiscovery;

// The sheet in which the user groups arrays into one source: the web component
// "source-grouping" in a web view bridge. The grouping itself runs in the page and in the commands
// the bridge forwards; the sheet closes when the page asks. Main thread.
class ZQLSourceGroupingWindow : public QDialog {
 public:
  explicit ZQLSourceGroupingWindow(QWidget* parent = nullptr);
  ~ZQLSourceGroupingWindow() override;

  // Stores both (the engine is not owned) and holds the engine's source discovery while it lives.
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine);
  // Loads "source-grouping/native-main.html" of the web components folder in the bridge, with
  // that folder as the root of its files, and hands the bridge the session.
  void loadContent(const std::filesystem::path& webComponentsFolder);

  // The page of the folder, and the root its files are served from (two levels above the page).
  static std::filesystem::path pagePath(const std::filesystem::path& webComponentsFolder);
  static std::filesystem::path rootOf(const std::filesystem::path& page);

  ZQLWebViewConnector* connector() const { return mConnector.get(); }
  ZQLPlaceholderView* mainWebView() const { return mMainWebView; }

 private:
  std::shared_ptr<Session> mSession;
  ZqEngine* mEngine = nullptr;
  std::shared_ptr<ZqSourceDiscovery> mSourceDiscovery;
  std::filesystem::path mWebUiRoot;
  std::unique_ptr<ZQLWebViewConnector> mConnector;
  ZQLPlaceholderView* mMainWebView = nullptr;
};
