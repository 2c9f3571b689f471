#include <modules/server/passthrough/StreamRelayServlet.h>

#include <modules/server/passthrough/ServerStreamsProvider.h>

#include <core/session/Session.h>

#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/log/ZqLog.h>
#include <zqf/network/server/ZqWebSocketServer.h>
#include <zqf/network/websocket/WebsocketSession.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace {

constexpr uint16_t kTryAgainLater = 1013;

// Equal texts, in a time that depends on their lengths only.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

struct RelaySessions::Entry {
  std::string id;
  std::shared_ptr<Session> session;
  std::atomic<bool> removed{false};
  std::mutex mutex;
  std::condition_variable released;
  std::vector<const Hold*> holds;  // under mutex
};

RelaySessions::Hold::Hold(std::shared_ptr<Entry> entry, std::function<bool()> takesPlace)
    : mEntry(std::move(entry)), mTakesPlace(std::move(takesPlace)) {
  std::lock_guard<std::mutex> lock(mEntry->mutex);
  mEntry->holds.push_back(this);
}

RelaySessions::Hold::~Hold() {
  {
    std::lock_guard<std::mutex> lock(mEntry->mutex);
    mEntry->holds.erase(std::find(mEntry->holds.begin(), mEntry->holds.end(), this));
  }
  mEntry->released.notify_all();
}

const std::shared_ptr<Session>& RelaySessions::Hold::GetSession() const { return mEntry->session; }

bool RelaySessions::Hold::Removed() const { return mEntry->removed.load(); }

std::string RelaySessions::Add(std::shared_ptr<Session> session) {
  auto entry = std::make_shared<Entry>();
  entry->id = ZqCryptoValueHeapBuffer::GenerateRandom(32)->HexValue();
  entry->session = std::move(session);
  std::lock_guard<std::mutex> lock(mMutex);
  mEntries.push_back(entry);
  return entry->id;
}

std::shared_ptr<RelaySessions::Entry> RelaySessions::FindEntry(const std::string& id) const {
  // Every entry is compared, so the time does not tell which one (if any) matched.
  std::shared_ptr<Entry> found;
  for (const auto& entry : mEntries) {
    const bool same = SameText(entry->id, id);
    if (same && !found) found = entry;
  }
  return found;
}

void RelaySessions::Remove(const std::string& id) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
      if (SameText((*it)->id, id)) {
        entry = *it;
        mEntries.erase(it);
        break;
      }
    }
  }
  if (!entry) return;
  entry->removed = true;
  std::unique_lock<std::mutex> lock(entry->mutex);
  entry->released.wait(lock, [&] { return entry->holds.empty(); });
}

std::shared_ptr<Session> RelaySessions::Find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto entry = FindEntry(id);
  return entry ? entry->session : nullptr;
}

std::unique_ptr<RelaySessions::Hold> RelaySessions::HoldSession(const std::string& id, int atMost, bool& full,
                                                                std::function<bool()> takesPlace) const {
  full = false;
  // Held under the registry's lock, so that a Remove either comes first or waits for the hold.
  std::lock_guard<std::mutex> lock(mMutex);
  auto entry = FindEntry(id);
  if (!entry) return nullptr;
  {
    std::lock_guard<std::mutex> held(entry->mutex);
    full = std::count_if(entry->holds.begin(), entry->holds.end(),
                         [](const Hold* hold) { return hold->TakesPlace(); }) >= atMost;
  }
  if (full) return nullptr;
  return std::make_unique<Hold>(std::move(entry), std::move(takesPlace));
}

class StreamRelayServlet::AddressHold {
 public:
  AddressHold(StreamRelayServlet& servlet, std::string address, ZqWebSocketServer& server)
      : mServlet(servlet), mAddress(std::move(address)), mServer(server) {}
  ~AddressHold() {
    std::lock_guard<std::mutex> lock(mServlet.mMutex);
    const auto relays = mServlet.mRelaysByAddress.find(mAddress);
    if (relays == mServlet.mRelaysByAddress.end()) return;
    std::vector<ZqWebSocketServer*>& servers = relays->second;
    servers.erase(std::find(servers.begin(), servers.end(), &mServer));
    if (servers.empty()) mServlet.mRelaysByAddress.erase(relays);
  }
  AddressHold(const AddressHold&) = delete;
  AddressHold& operator=(const AddressHold&) = delete;

 private:
  StreamRelayServlet& mServlet;
  const std::string mAddress;
  ZqWebSocketServer& mServer;
};

std::unique_ptr<StreamRelayServlet::AddressHold> StreamRelayServlet::HoldAddress(ZqWebSocketServer& server) {
  const std::string address = server.GetRemoteAddress();
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<ZqWebSocketServer*>& servers = mRelaysByAddress[address];
  // A relay whose websocket has begun to close gives its place up at once, while it is torn down.
  const auto open =
      std::count_if(servers.begin(), servers.end(), [](ZqWebSocketServer* relay) { return relay->IsOpen(); });
  if (open >= kRelaysPerAddress) return nullptr;
  servers.push_back(&server);
  return std::make_unique<AddressHold>(*this, address, server);
}

void StreamRelayServlet::Refuse(ZqWebSocketServer& server, const std::string& reason) {
  static constexpr const char* kSignature = "void StreamRelayServlet::HandleWebsocket(ZqWebSocketServer &)";
  {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mRefusedUnlogged;
    const auto now = std::chrono::steady_clock::now();
    if (!mRefusalLogged || now - *mRefusalLogged >= std::chrono::seconds(10)) {
      ZqPrintWarning("%s Refused %llu relays (the latest from %s): %s", kSignature,
                     static_cast<unsigned long long>(mRefusedUnlogged), server.GetRemoteAddress().c_str(),
                     reason.c_str());
      mRefusedUnlogged = 0;
      mRefusalLogged = now;
    }
  }
  server.CloseWith(kTryAgainLater, reason);
}

std::unique_ptr<WebsocketSession> StreamRelayServlet::CreateWebsocketSession(const HttpServletRequest& /*request*/,
                                                                             const std::string& /*address*/) const {
  return nullptr;
}

void StreamRelayServlet::HandleWebsocket(ZqWebSocketServer& server) {
  static constexpr const char* kSignature = "void StreamRelayServlet::HandleWebsocket(ZqWebSocketServer &)";
  try {
    const std::string id = ServerStreamsProvider::RelayQueryParameter(server.GetRequest(), "session");
    bool full = false;
    // The websocket turns closed before the close frame its client sees goes out: when the client
    // closes, as soon as its close frame is read; when this side closes, before its own is sent.
    const std::unique_ptr<RelaySessions::Hold> hold =
        id.empty() ? nullptr
                   : mSessions.HoldSession(id, kRelaysPerSession, full, [&server] { return server.IsOpen(); });
    if (full) return Refuse(server, "Too many relays of the session");
    if (!hold) {
      ZqPrintError("%s Refused a relay from %s: no such session", kSignature, server.GetRemoteAddress().c_str());
      server.Close();
      return;
    }
    const std::unique_ptr<AddressHold> address = HoldAddress(server);
    if (!address) return Refuse(server, "Too many relays from the address");
    server.SetAuthenticated();
    try {
      server.SetElevatedPriority();
    } catch (const std::exception& e) {
      ZqPrintWarning("%s %s", kSignature, e.what());
    }
    const RelaySessions::Hold& held = *hold;
    mProvider.HandleConnectionForSession(server, held.GetSession(), [&held] { return held.Removed(); });
  } catch (const std::exception& e) {
    ZqPrintError("%s %s", kSignature, e.what());
    try {
      server.Close();
    } catch (const std::exception&) {
    }
  }
}
