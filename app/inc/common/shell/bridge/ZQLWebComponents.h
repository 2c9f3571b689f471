#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QWidget;
class Session;
class ZqEngine;
class ZqServerConnection;

// The application's web components (the "web_components" folder of its data) and their windows,
// which live in a library of their own (libZqAppWebView, on Qt WebEngine) that is loaded when the
// first such window opens: the program's start and runs without a window never load it.
// Main thread.
class ZQLWebComponents {
 public:
  // The folder installed for the run (ScopedFolder); empty when none is.
  static std::filesystem::path folder();

  class ScopedFolder {
   public:
    explicit ScopedFolder(std::filesystem::path folder);
    ~ScopedFolder();
    ScopedFolder(const ScopedFolder&) = delete;
    ScopedFolder& operator=(const ScopedFolder&) = delete;

   private:
    std::filesystem::path mPrevious;
  };

  // The web view library beside this one, loaded once; false (logged) when it cannot be.
  static bool loadWebViewLibrary();
  // Whether the web view library is in the process.
  static bool webViewLibraryLoaded();

  // Opens the source-grouping window as a sheet on `parent` with the session and the engine (not
  // owned); it closes itself when its page asks. False (logged) without the library or the folder.
  static bool openSourceGroupingWindow(QWidget* parent, std::shared_ptr<Session> session, ZqEngine* engine);

  // A recording server's configuration window: its listed pages (title, address) as tabs, or for
  // an older server without pages (legacy) its fixed status, time and recording pages.
  struct ServerConfigRequest {
    bool legacy = false;
    std::shared_ptr<ZqServerConnection> connection;
    std::vector<std::pair<std::string, std::string>> pages;
    std::string openInBrowserUrl;
    // Downloads a recording of the server (its path) through the source browser.
    std::function<void(const std::string& path)> startDownloadOfPath;
    // Runs when the window has closed.
    std::function<void()> ended;
  };
  // Opens it as a sheet on `parent`; false (logged) without the library.
  static bool openServerConfigWindow(QWidget* parent, const ServerConfigRequest& request);
  using OpenServerConfigFunction = void (*)(QWidget* parent, const ServerConfigRequest* request);
  static constexpr const char* kOpenServerConfigSymbol = "zql_open_server_config_window";
  // For a program that holds the library's code itself (a test program): while one lives, the
  // configuration windows open through its entry point, and the library is not loaded for them.
  class ScopedServerConfigEntry {
   public:
    explicit ScopedServerConfigEntry(OpenServerConfigFunction open);
    ~ScopedServerConfigEntry();
    ScopedServerConfigEntry(const ScopedServerConfigEntry&) = delete;
    ScopedServerConfigEntry& operator=(const ScopedServerConfigEntry&) = delete;

   private:
    OpenServerConfigFunction mPrevious;
  };

  // The entry point the library exports under kOpenSourceGroupingSymbol.
  using OpenSourceGroupingFunction = void (*)(QWidget* parent, const std::shared_ptr<Session>* session,
                                              ZqEngine* engine, const char* webComponentsFolder);
  static constexpr const char* kLibraryName = "libZqAppWebView.so";
  static constexpr const char* kOpenSourceGroupingSymbol = "zql_open_source_grouping_window";
};
