#pragma once

#include <shell/glue/ZQLSubController.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ZqServer;
class ZqServerDiscovery;
class ZqStorageDiscoveryModule;
class ZQLSourceBrowserViewController;

// The list behind the strip of server tabs: the local server and every ready remote server of
// the engine's server discovery, in its order. Tab i is server i; the selected server is handed
// to the source browser, and a selected server that leaves the list gives way to the first one
// (the local server). The strip is 40 high with two or more servers, else hidden (0).
// Main thread, except serversChanged: the list changes on the main thread only, where the tabs
// follow it.
class ZQLServerDiscoveryController : public ZQLSubController,
                                     public std::enable_shared_from_this<ZQLServerDiscoveryController> {
 public:
  struct StripDisplay {
    // The tabs are read again (count, names, pictures, selection).
    std::function<void()> reload;
    std::function<void(int height)> setHeight;
    // Selects the tab of server i as a click does (selectServer).
    std::function<void(std::size_t index)> select;
  };
  void setStripDisplay(StripDisplay display) { mStrip = std::move(display); }
  void setSourceController(std::shared_ptr<ZQLSourceBrowserViewController> controller);

  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  void controllerSetupComplete() override;
  void willClearSession() override;
  void clearSession() override;

  // Any thread: the list is queued for the main thread (also from there), which takes it and
  // updates the strip in one step, so a tab's index always names the server it shows.
  void serversChanged(std::vector<std::shared_ptr<ZqServer>> servers);
  std::size_t serverCount() const;
  std::string nameForIndex(std::size_t index) const;
  bool isLocalAt(std::size_t index) const;
  // The picture's address of a remote server; empty for the local one.
  std::string imageUrlForIndex(std::size_t index) const;
  // Hands server i to the source browser unless it is the selected one.
  void clickedIndex(std::size_t index);
  // Selects the tab of the first network server with that host name; nothing without one.
  void selectServer(const std::string& hostName);
  // The index of the selected server; -1 for none.
  int selectedIndex() const;
  std::shared_ptr<ZqServerDiscovery> discovery() const;

 private:
  void ServersChangedOnMain(std::vector<std::shared_ptr<ZqServer>> servers);

  std::vector<std::shared_ptr<ZqServer>> mServers;
  std::shared_ptr<ZqServer> mSelectedServer;
  ZqScopedConnection mServersChangedConnection;
  ZqStorageDiscoveryModule* mDiscovery = nullptr;
  std::weak_ptr<ZQLSourceBrowserViewController> mSourceController;
  StripDisplay mStrip;
};

// Whether the text is an IPv4 address written exactly in its canonical dotted-decimal form.
bool ValidateIPv4Text(const std::string& text);
