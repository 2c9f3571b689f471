#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QWebEngineView;
class QWidget;
class Session;
class ZQLPlaceholderView;
class ZqEngine;

// The bridge between a local web component and the engine, on a Qt WebEngine view.
//
// The component's files are served from its root folder through the scheme "myhandler-webview"
// as "myhandler-webview://app/<path below the root>"; the view goes to no other page (other
// navigations are refused and logged), serves no file outside the root (no "..", links resolved),
// has no file-URL or remote access and opens no windows. The page talks to the application by
// navigating (a frame or itself) to the reserved host: "myhandler-webview://zq-bridge/open" (ready:
// the application calls window.zqNativeOpenFn()), ".../close" (the exit callback runs),
// ".../send?<percent-escaped message>" (one ZQLWebMessage for ZQLWebCommandRouter), ".../console"
// (nothing); such navigations never happen and are taken only from the bridge's own page. Replies
// reach window.zqNativeReceiveFn(data).
//
// The scheme must be known to the web engine before its first object: RegisterScheme, which the
// constructor calls. Main thread, except sendMessage.
class ZQLWebViewConnector {
 public:
  static constexpr const char* kScheme = "myhandler-webview";
  static constexpr const char* kPageHost = "app";
  static constexpr const char* kBridgeHost = "zq-bridge";

  // Makes the scheme known to the web engine; later calls do nothing. Before any web engine
  // object of the process.
  static void RegisterScheme();

  ZQLWebViewConnector();
  ~ZQLWebViewConnector();
  ZQLWebViewConnector(const ZQLWebViewConnector&) = delete;
  ZQLWebViewConnector& operator=(const ZQLWebViewConnector&) = delete;

  // Makes the web view, puts it in the container (not owned; the connector owns the view) and
  // loads the page, a file below root, then tells it the dark mode.
  void loadLocalHtml(const std::filesystem::path& page, const std::filesystem::path& root,
                     ZQLPlaceholderView* container);
  // The session and the engine (not owned) commands go to; the page must shake hands again.
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine);
  void setExitCallback(std::function<void()> exit);
  // Sends "<id>:<uri>:<arguments>" to the page.
  void sendCommand(const std::string& id, const std::string& uri, const std::string& arguments);
  // Any thread; the script runs on the main thread.
  void sendMessage(const std::string& message);

  // {"data": text} as JSON.
  static std::string wrapStringInJsonLiteral(const std::string& text);
  // Whether the application's palette is dark.
  static bool inDarkMode();
  // The page URL of a file below the root; empty when it lies outside.
  static std::string pageUrl(const std::filesystem::path& page, const std::filesystem::path& root);

  QWebEngineView* webView() const;
  bool handshakeReceived() const;
  // The messages the page sent that were refused because they did not come from the own page.
  int refusedRequests() const;

 private:
  struct State;
  std::shared_ptr<State> mState;
};
