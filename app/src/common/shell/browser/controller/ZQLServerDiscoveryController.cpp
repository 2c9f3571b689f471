/*
 * Keeps the list of servers and the selected one, and tells the source browser about a new
 * selection. Updates from the discovery pass through serversChanged to the main thread, where
 * ServersChangedOnMain replaces the list, repairs the selection and refreshes the tab strip
 * through the hooks in mStrip. setSession has to come before controllerSetupComplete, which
 * subscribes to the discovery and takes in the current list. The object must be owned by a
 * shared_ptr, because its callbacks are built from weak_from_this and shared_from_this.
 */
#include <shell/browser/controller/ZQLServerDiscoveryController.h>

#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/glue/ZQLCocoaDispatch.h>

#include <core/engine/ZqEngine.h>
#include <core/serverclient/facade/ZqServer.h>
#include <core/serverclient/facade/ZqServerDiscovery.h>
#include <core/serverclient/facade/ZqServerNetwork.h>
#include <modules/storagediscovery/ZqStorageDiscoveryModule.h>

#include <zqf/log/ZqLog.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <utility>

bool ValidateIPv4Text(const std::string& text) {
  // inet_pton stops at the first NUL, so text that contains one is refused before a mere part of
  // it is parsed.
  if (text.find('\0') != std::string::npos) return false;
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  char canonical[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address, canonical, sizeof(canonical)) == nullptr) return false;
  return text == canonical;
}

void ZQLServerDiscoveryController::setSourceController(std::shared_ptr<ZQLSourceBrowserViewController> controller) {
  mSourceController = controller;
  if (!controller) return;
  const std::weak_ptr<ZQLServerDiscoveryController> weak = weak_from_this();
  // The browser holds this controller weakly through the selector, so the two do not keep each
  // other alive.
  controller->setServerSelector([weak](const std::string& hostName) {
    if (const auto self = weak.lock()) self->selectServer(hostName);
  });
}

void ZQLServerDiscoveryController::setSession(std::shared_ptr<Session> /*session*/, ZqEngine* engine) {
  mDiscovery = engine == nullptr ? nullptr : FindModule<ZqStorageDiscoveryModule>(*engine);
}

std::shared_ptr<ZqServerDiscovery> ZQLServerDiscoveryController::discovery() const {
  return mDiscovery == nullptr ? nullptr : mDiscovery->GetServerDiscovery();
}

void ZQLServerDiscoveryController::controllerSetupComplete() {
  const std::shared_ptr<ZqServerDiscovery> servers = discovery();
  if (!servers) return;
  const std::weak_ptr<ZQLServerDiscoveryController> weak = weak_from_this();
  // Subscribing before the current list is read means that a change in between is not missed; at
  // worst the same list arrives twice.
  mServersChangedConnection =
      ZqScopedConnection::Create(servers->ConnectToServersChanged([weak](std::vector<std::shared_ptr<ZqServer>> list) {
        if (const auto self = weak.lock()) self->serversChanged(std::move(list));
      }));
  serversChanged(servers->GetCurrentServers());
}

// Ends the updates but keeps the selection, which clearSession drops.
void ZQLServerDiscoveryController::willClearSession() { mServersChangedConnection = ZqScopedConnection(); }

void ZQLServerDiscoveryController::clearSession() {
  mServersChangedConnection = ZqScopedConnection();
  mSelectedServer.reset();
  mDiscovery = nullptr;
}

void ZQLServerDiscoveryController::serversChanged(std::vector<std::shared_ptr<ZqServer>> servers) {
  // The list changes only on the main thread, with the tabs that show it: a click until then
  // still picks the server of the tab clicked.
  const auto self = shared_from_this();
  // The strong reference keeps the controller alive until the queued block has run.
  ZQLCocoaDispatch::dispatchAsync(
      [self, servers = std::move(servers)]() mutable { self->ServersChangedOnMain(std::move(servers)); });
}

void ZQLServerDiscoveryController::ServersChangedOnMain(std::vector<std::shared_ptr<ZqServer>> servers) {
  mServers = std::move(servers);
  const std::size_t count = mServers.size();
  // Servers are compared by pointer. If the selected one is still listed nothing is chosen anew;
  // otherwise, and at the very first list, the first server is selected.
  if (std::find(mServers.begin(), mServers.end(), mSelectedServer) == mServers.end()) {
    if (count == 0) {
      ZqPrintError("No servers, where did my local server go?");
    } else {
      clickedIndex(0);
    }
  }
  // One server needs no tabs: the strip is 40 high from two servers on and 0 below that.
  if (mStrip.setHeight) mStrip.setHeight(count >= 2 ? 40 : 0);
  // Comes last, so that the strip reads the new list and the new selection.
  if (mStrip.reload) mStrip.reload();
}

std::size_t ZQLServerDiscoveryController::serverCount() const { return mServers.size(); }

std::string ZQLServerDiscoveryController::nameForIndex(std::size_t index) const {
  return index < mServers.size() ? mServers[index]->GetName() : "";
}

bool ZQLServerDiscoveryController::isLocalAt(std::size_t index) const {
  return index < mServers.size() && mServers[index]->IsLocal();
}

std::string ZQLServerDiscoveryController::imageUrlForIndex(std::size_t index) const {
  return index < mServers.size() && !mServers[index]->IsLocal() ? mServers[index]->ServerImageUrl() : "";
}

int ZQLServerDiscoveryController::selectedIndex() const {
  const auto found = std::find(mServers.begin(), mServers.end(), mSelectedServer);
  return found == mServers.end() ? -1 : static_cast<int>(found - mServers.begin());
}

void ZQLServerDiscoveryController::clickedIndex(std::size_t index) {
  // A repeated click on the selected server ends here, so the browser is not told again.
  if (index >= mServers.size() || mServers[index] == mSelectedServer) return;
  const std::shared_ptr<ZqServer> server = mServers[index];
  // Stored before the browser is told, so that code called from there already sees the new
  // selection.
  mSelectedServer = server;
  if (const auto browser = mSourceController.lock()) browser->serverSelected(server);
}

void ZQLServerDiscoveryController::selectServer(const std::string& hostName) {
  std::size_t found = 0;
  bool any = false;
  for (std::size_t i = 0; i < mServers.size() && !any; ++i) {
    // A server that is not a ZqServerNetwork has no host name to compare and is passed over; the
    // loop ends at the first match.
    const auto network = std::dynamic_pointer_cast<ZqServerNetwork>(mServers[i]);
    if (network && ZQLSourceBrowserViewController::hostNamesMatch(network->GetHostName(), hostName)) {
      found = i;
      any = true;
    }
  }
  if (!any) return;
  // With a strip hook set, the choice is left to the strip and clickedIndex is not called from
  // here.
  if (mStrip.select) {
    mStrip.select(found);
  } else {
    clickedIndex(found);
  }
}
