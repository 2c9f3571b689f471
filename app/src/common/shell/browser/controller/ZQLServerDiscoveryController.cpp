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
  mServersChangedConnection =
      ZqScopedConnection::Create(servers->ConnectToServersChanged([weak](std::vector<std::shared_ptr<ZqServer>> list) {
        if (const auto self = weak.lock()) self->serversChanged(std::move(list));
      }));
  serversChanged(servers->GetCurrentServers());
}

void ZQLServerDiscoveryController::willClearSession() { mServersChangedConnection = ZqScopedConnection(); }

void ZQLServerDiscoveryController::clearSession() {
  mServersChangedConnection = ZqScopedConnection();
  mSelectedServer.reset();
  mDiscovery = nullptr;
}

void ZQLServerDiscoveryController::serversChanged(std::vector<std::shared_ptr<ZqServer>> servers) {
  {
    const std::lock_guard<std::mutex> lock(mServersMtx);
    mServers = std::move(servers);
  }
  const auto self = shared_from_this();
  ZQLCocoaDispatch::dispatchAsync([self] { self->ServersChangedOnMain(); });
}

void ZQLServerDiscoveryController::ServersChangedOnMain() {
  bool selectFirst = false;
  std::size_t count = 0;
  {
    const std::lock_guard<std::mutex> lock(mServersMtx);
    count = mServers.size();
    selectFirst = std::find(mServers.begin(), mServers.end(), mSelectedServer) == mServers.end();
  }
  if (selectFirst) {
    if (count == 0) {
      ZqPrintError("No servers, where did my local server go?");
    } else {
      clickedIndex(0);
    }
  }
  if (mStrip.setHeight) mStrip.setHeight(count >= 2 ? 40 : 0);
  if (mStrip.reload) mStrip.reload();
}

std::size_t ZQLServerDiscoveryController::serverCount() const {
  const std::lock_guard<std::mutex> lock(mServersMtx);
  return mServers.size();
}

std::string ZQLServerDiscoveryController::nameForIndex(std::size_t index) const {
  const std::lock_guard<std::mutex> lock(mServersMtx);
  return index < mServers.size() ? mServers[index]->GetName() : "";
}

bool ZQLServerDiscoveryController::isLocalAt(std::size_t index) const {
  const std::lock_guard<std::mutex> lock(mServersMtx);
  return index < mServers.size() && mServers[index]->IsLocal();
}

std::string ZQLServerDiscoveryController::imageUrlForIndex(std::size_t index) const {
  const std::lock_guard<std::mutex> lock(mServersMtx);
  return index < mServers.size() && !mServers[index]->IsLocal() ? mServers[index]->ServerImageUrl() : "";
}

int ZQLServerDiscoveryController::selectedIndex() const {
  const std::lock_guard<std::mutex> lock(mServersMtx);
  const auto found = std::find(mServers.begin(), mServers.end(), mSelectedServer);
  return found == mServers.end() ? -1 : static_cast<int>(found - mServers.begin());
}

void ZQLServerDiscoveryController::clickedIndex(std::size_t index) {
  std::shared_ptr<ZqServer> server;
  {
    const std::lock_guard<std::mutex> lock(mServersMtx);
    if (index >= mServers.size() || mServers[index] == mSelectedServer) return;
    server = mServers[index];
    mSelectedServer = server;
  }
  if (const auto browser = mSourceController.lock()) browser->serverSelected(server);
}

void ZQLServerDiscoveryController::selectServer(const std::string& hostName) {
  std::size_t found = 0;
  bool any = false;
  {
    const std::lock_guard<std::mutex> lock(mServersMtx);
    for (std::size_t i = 0; i < mServers.size(); ++i) {
      const auto network = std::dynamic_pointer_cast<ZqServerNetwork>(mServers[i]);
      if (network && ZQLSourceBrowserViewController::hostNamesMatch(network->GetHostName(), hostName)) {
        found = i;
        any = true;
        break;
      }
    }
  }
  if (!any) return;
  if (mStrip.select) {
    mStrip.select(found);
  } else {
    clickedIndex(found);
  }
}
