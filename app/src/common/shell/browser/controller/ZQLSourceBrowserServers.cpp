// The source browser's recording servers: the selected server's listing, relayed arrays and
// configuration pages, its loss, the finding of a server by its host, and the deletion of its
// recordings.
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>

#include "shell/browser/controller/ZQLServerReplies.h"

#include <shell/glue/ZQLCocoaDispatch.h>

#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/serverclient/connection/ZqServiceState.h>
#include <core/serverclient/facade/ZqServer.h>
#include <core/serverclient/facade/ZqServerDiscovery.h>
#include <core/serverclient/facade/ZqServerNetwork.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/Session.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/ui/UserErrorHandler.h>
#include <modules/storagediscovery/ZqStorageDiscoveryModule.h>

#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kLiveModule = "com.brellix.session.LiveSessionResource";
constexpr const char* kSourcesUpdate = "com.brellix.session.LiveSessionResource.ConnectedSourcesUpdate";
constexpr const char* kArraysUpdate = "com.brellix.session.LiveSessionResource.ConnectedArraysUpdate";

using ZQLServerReplies::IsType;
using ZQLServerReplies::ServerSessionResource;

// A source entry whose first input stream is a microphone array.
bool IsArraySource(const ZqValue& entry) {
  // The type is checked at each level before the matching getter is called, so an entry of another
  // shape counts as "not an array" instead of being read wrongly.
  if (entry.GetValueType() != ZqValue::ZqValueType::KeyValueList) return false;
  const ZqKeyValueList& source = entry.GetKeyValueList();
  if (!IsType(source, "inputStreams", ZqValue::ZqValueType::ValueList)) return false;
  const ZqValueList& streams = source.Get("inputStreams").GetValueList();
  // The emptiness test has to come before streams[0]. Later streams are not looked at, so an entry
  // with a microphone array in second place does not count.
  if (streams.begin() == streams.end() || streams[0].GetValueType() != ZqValue::ZqValueType::KeyValueList) return false;
  const ZqKeyValueList& stream = streams[0].GetKeyValueList();
  if (!IsType(stream, "attributes", ZqValue::ZqValueType::KeyValueList)) return false;
  const ZqKeyValueList& attributes = stream.Get("attributes").GetKeyValueList();
  return IsType(attributes, "Type", ZqValue::ZqValueType::String) &&
         attributes.Get("Type").GetString() == "MicrophoneArray";
}

// An error that is not a string is shown by the name of its value type, so the alert has some text
// in either case.
std::string ErrorText(const ZqKeyValueList& reply) {
  const ZqValue& error = reply.Get("error");
  return error.GetValueType() == ZqValue::ZqValueType::String ? error.GetString() : error.GetValueTypeString();
}

// The unsigned char parameter matters: std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string HostLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

// A discovery set on the controller wins over the engine's module. The result is null without an
// engine or without the module, so callers have to test it.
std::shared_ptr<ZqServerDiscovery> ZQLSourceBrowserViewController::serverDiscovery() const {
  if (mServerDiscovery) return mServerDiscovery;
  auto* module = mEngine == nullptr ? nullptr : FindModule<ZqStorageDiscoveryModule>(*mEngine);
  return module == nullptr ? nullptr : module->GetServerDiscovery();
}

// The server is remembered even when it is null or of another type, but then the current
// connection stays the former one. Code that needs both must check both, as preferencesPressed
// does.
void ZQLSourceBrowserViewController::serverSelected(std::shared_ptr<ZqServer> server) {
  mCurrentServer = server;
  if (!server || server->GetType() != 0) return;
  const auto network = std::dynamic_pointer_cast<ZqServerNetwork>(server);
  if (network) serverConnectionSelected(network->GetConnection());
}

// Switches the browser to another server: first everything tied to the former connection is
// undone, then the local or the remote branch sets up the new one. The local branch lists the
// folder directly, while the remote one waits for the ready callback to do the rest.
void ZQLSourceBrowserViewController::serverConnectionSelected(std::shared_ptr<ZqServerConnection> connection) {
  if (!connection) return;
  hideArrayBrowserView();
  mServerHeader.serverName = connection->GetCommonName();
  mServerHeader.manageServerShown = false;
  // Must run while mCurrentServerConnection is still the former one, as the listener was
  // subscribed there. Resetting it also lets RemoteReadyWork subscribe anew for the next server.
  if (mLiveRelayUpdateListener) {
    if (mCurrentServerConnection) mCurrentServerConnection->UnSubscribe(mLiveRelayUpdateListener);
    mLiveRelayUpdateListener.reset();
    if (const auto live = ServerSessionResource<LiveSessionResource>(mSession)) live->ClearServerConnection();
  }
  // The former server's error and ready callbacks are given up before the loss flag is reset and
  // the new connection is stored.
  mCurrentActiveConnection = ZqScopedConnection();
  mCurrentReadyConnection = ZqScopedConnection();
  mServerLossAnnounced = false;
  setCurrentArchive(nullptr);
  mCurrentServerConnection = connection;
  // Emptied so the former server's pages and address are not offered while the new server's reply
  // is outstanding.
  mCurrentServerPageCategories = ZqValueList();
  mOpenInBrowserUrl.clear();
  clearFolderContents();
  if (connection->IsLocalServer()) {
    mServerHeader.localServer = true;
    ServerHeaderChanged();
    startListeningForArrays();
    // The browsed local folder (the storage's, or the one the user chose) is listed again.
    setCurrentArchive(mLocalRecordingArchive);
    populateSourceCollectionUi();
    return;
  }
  mServerHeader.localServer = false;
  ServerHeaderChanged();
  stopListeningForArrays();
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  const std::string name = connection->GetName();
  // The connection keeps this callback, so it holds the controller weakly. The name travels along
  // because websocketDown compares it with the server that is current when the report is handled.
  mCurrentActiveConnection = connection->AddErrorCallback([weak, name] {
    if (const auto self = weak.lock()) self->websocketDown(name);
  });
  // A loss is said once, however often the connection reports it (its close and its error, each
  // failed reconnect), until the server has answered again.
  mCurrentReadyConnection = connection->AddReadyCallback([weak] {
    if (const auto self = weak.lock()) self->mServerLossAnnounced = false;
  });
  {
    // Runs now for a ready server, which every remote server of the strip is.
    const ZqScopedConnection ready = connection->AddReadyCallback([weak, connection] {
      // This registration is a local of the block, unlike the two above, which are kept in members
      // to hear later events.
      if (const auto self = weak.lock()) self->RemoteReadyWork(connection);
    });
  }
  arrayConnectionChanged(true);
}

// Asks a ready server for its relayed sources or arrays and its configuration pages, then installs
// the archive that lists its recordings. The replies come back through the load callbacks and
// pageCategoriesReceived.
void ZQLSourceBrowserViewController::RemoteReadyWork(const std::shared_ptr<ZqServerConnection>& connection) {
  auto self = shared_from_this();
  try {
    // Multi relay is tried first and live relay is the fallback; each pairs a first query with a
    // subscription for later changes. A server with neither is still asked for its pages and
    // listed.
    if (connection->SupportsMultiRelay()) {
      connection->SendWebSocketCommand(kLiveModule, "GetConnectedSources", ZqKeyValueList(),
                                       [self](const ZqKeyValueList& reply) { self->loadRemoteSourcesCallback(reply); });
      // There is one listener slot for both kinds of relay. The test keeps a second run of this
      // work from subscribing twice.
      if (!mLiveRelayUpdateListener) {
        const std::weak_ptr<ZQLSourceBrowserViewController> weak = self;
        // The subscription lasts as long as the server is selected, so it holds the controller
        // weakly, whereas the reply handler above holds it strongly.
        mLiveRelayUpdateListener = connection->Subscribe(kSourcesUpdate, [weak](const ZqKeyValueList& update) {
          if (const auto browser = weak.lock()) browser->remoteSourcesUpdated(update);
        });
      }
    } else if (connection->SupportsLiveRelay()) {
      connection->SendWebSocketCommand(kLiveModule, "GetConnectedArrays", ZqKeyValueList(),
                                       [self](const ZqKeyValueList& reply) { self->loadRemoteArraysCallback(reply); });
      if (!mLiveRelayUpdateListener) {
        const std::weak_ptr<ZQLSourceBrowserViewController> weak = self;
        mLiveRelayUpdateListener = connection->Subscribe(kArraysUpdate, [weak](const ZqKeyValueList& update) {
          if (const auto browser = weak.lock()) browser->remoteArraysUpdated(update);
        });
      }
    }
    // Captured now, so pageCategoriesReceived can tell whether the reply still belongs to the
    // selected server.
    const std::string commonName = connection->GetCommonName();
    connection->SendWebSocketCommand("com.brellix.webinterface.WebPreferencesResource", "ListPageCategories",
                                     ZqKeyValueList(), [self, commonName](const ZqKeyValueList& reply) {
                                       ZQLCocoaDispatch::dispatchAsync([self, reply, commonName] {
                                         self->pageCategoriesReceived(reply, commonName);
                                       });
                                     });
  } catch (const std::exception& error) {
    // A failed command is logged and no more; the archive below is installed regardless, so the
    // recordings can be listed even if the relay query threw.
    ZqPrintError("%s : %s", "serverConnectionSelected", error.what());
  }
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([self, connection] {
    // The user may have chosen another server before this block runs, and its archive must not be
    // replaced by this one's.
    if (self->mCurrentServerConnection != connection) return;
    std::shared_ptr<ZqRemoteSourceArchive> archive =
        self->mRemoteArchiveFactory ? self->mRemoteArchiveFactory(connection) : nullptr;
    if (!archive) ZqPrintWarning("No archive lists the recordings of %s", connection->GetHostName().c_str());
    self->setCurrentArchive(archive);
    self->populateSourceCollectionUi();
  });
}

// Takes over the reply if its server is still the current one, compared by common name. Either key
// may be missing, in which case the empty value set on selection stays; the manage button appears
// in both cases.
void ZQLSourceBrowserViewController::pageCategoriesReceived(const ZqKeyValueList& reply,
                                                            const std::string& commonName) {
  if (!mCurrentServerConnection || mCurrentServerConnection->GetCommonName() != commonName) return;
  if (IsType(reply, "pages", ZqValue::ZqValueType::ValueList)) {
    mCurrentServerPageCategories = reply.Get("pages").GetValueList();
  }
  if (IsType(reply, "openInBrowserUrl", ZqValue::ZqValueType::String)) {
    mOpenInBrowserUrl = reply.Get("openInBrowserUrl").GetString();
  }
  mServerHeader.manageServerShown = true;
  ServerHeaderChanged();
}

// Points the live session at the current server and shows the array view if that yields sources.
// With showLive, set when a live link is being opened, it also goes on to the live view.
void ZQLSourceBrowserViewController::ConnectRelayedLive(bool showLive) {
  const auto live = ServerSessionResource<LiveSessionResource>(mSession);
  if (!live) return;
  // Comes before the sources are read, because the synchronizer is expected to hold the server's
  // sources from here on.
  live->SetServerConnection(mCurrentServerConnection);
  const std::shared_ptr<StreamDataSynchronizer> synchronizer = live->GetStreamDataSynchronizer();
  // A missing synchronizer gives an empty list and so ends in the same alert as a server without
  // sources.
  const std::vector<SyncedSource> sources =
      synchronizer ? synchronizer->GetSyncedSources() : std::vector<SyncedSource>();
  auto self = shared_from_this();
  // Copied before queuing, so the alert names the host that was tried even if another server is
  // selected by then.
  const std::string host = mCurrentServerConnection ? mCurrentServerConnection->GetHostName() : "";
  const bool empty = sources.empty();
  ZQLCocoaDispatch::dispatchAsync([self, empty, showLive, host] {
    if (empty) {
      self->showError("Failed to connect to remote array", "Could not connect to '" + host + "'.");
      return;
    }
    self->showArrayBrowserView();
    if (showLive) self->showLive();
  });
}

// Handles the first answer of a live relay server. An error is shown, a missing or empty list ends
// without a message, and a list with entries leads to ConnectRelayedLive.
void ZQLSourceBrowserViewController::loadRemoteArraysCallback(const ZqKeyValueList& reply) {
  auto self = shared_from_this();
  // Read once at the start: the block queued below clears the flag, so reading it again at the end
  // could give false and the live view would not open.
  const bool inLink = mOpenLiveUrlInProgress.load();
  if (inLink) {
    ZQLCocoaDispatch::dispatchAsync([self] {
      self->hideIndicator();
      self->mOpenLiveUrlInProgress = false;
    });
  }
  if (reply.HasKey("error")) {
    const std::string text = "Error " + ErrorText(reply) + " in " +
                             "-[ZQLSourceBrowserViewController loadRemoteArraysCallback:]_block_invoke_2" + ".";
    ZQLCocoaDispatch::dispatchAsync([self, text] { self->showError("Error", text); });
    return;
  }
  if (!IsType(reply, "arrays", ZqValue::ZqValueType::ValueList)) return;
  const ZqValueList& arrays = reply.Get("arrays").GetValueList();
  if (arrays.begin() == arrays.end()) return;
  ConnectRelayedLive(inLink);
}

// Multi relay counterpart of loadRemoteArraysCallback: it searches the reply for a microphone
// array and connects to the first one found. Unlike ConnectRelayedLive it returns without an alert
// when the live session yields no sources.
void ZQLSourceBrowserViewController::loadRemoteSourcesCallback(const ZqKeyValueList& reply) {
  auto self = shared_from_this();
  const bool inLink = mOpenLiveUrlInProgress.load();
  if (inLink) {
    ZQLCocoaDispatch::dispatchAsync([self] {
      self->hideIndicator();
      self->mOpenLiveUrlInProgress = false;
    });
  }
  if (reply.HasKey("error")) {
    const std::string text = "Error " + ErrorText(reply) + " in " +
                             "-[ZQLSourceBrowserViewController loadRemoteSourcesCallback:]_block_invoke_2" + ".";
    ZQLCocoaDispatch::dispatchAsync([self, text] { self->showError("Failed to connect to remote array", text); });
    return;
  }
  if (!IsType(reply, "sources", ZqValue::ZqValueType::ValueList)) return;
  for (const ZqValue& entry : reply.Get("sources").GetValueList()) {
    if (!IsArraySource(entry)) continue;
    const ZqKeyValueList& source = entry.GetKeyValueList();
    if (IsType(source, "uniqueIdentifier", ZqValue::ZqValueType::String)) {
      // Remembers which source was found, so the identifier is that of the first array entry that
      // carries one as a string and is reached by the loop.
      mSourceIdentifierRequestedInUrl = source.Get("uniqueIdentifier").GetString();
    }
    const auto live = ServerSessionResource<LiveSessionResource>(mSession);
    if (!live) return;
    live->SetServerConnection(mCurrentServerConnection);
    const auto synchronizer = live->GetStreamDataSynchronizer();
    if (!synchronizer || synchronizer->GetSyncedSources().empty()) return;
    ZQLCocoaDispatch::dispatchAsync([self, inLink] {
      self->showArrayBrowserView();
      if (inLink) self->showLive();
    });
    // Ends the search at the first array: for entries camera, array A, array B the loop skips the
    // camera, connects for A and does not reach B.
    return;
  }
}

// Handles later changes of a live relay server. The array view is hidden and shown again, so it is
// rebuilt on the new set; an update with an error or without an "arrays" list changes nothing.
void ZQLSourceBrowserViewController::remoteArraysUpdated(const ZqKeyValueList& update) {
  if (update.HasKey("error") || !IsType(update, "arrays", ZqValue::ZqValueType::ValueList)) return;
  const ZqValueList& arrays = update.Get("arrays").GetValueList();
  // Worked out before queuing, so the block carries one bool instead of a reference to an update
  // that may be gone when it runs.
  const bool any = arrays.begin() != arrays.end();
  auto self = shared_from_this();
  ZQLCocoaDispatch::dispatchAsync([self, any] {
    self->selectNoSource();
    // The details stay open while arrays remain and close once the last one has gone.
    if (!any) self->hideDetailsView();
    self->hideArrayBrowserView();
    const auto live = ServerSessionResource<LiveSessionResource>(self->mSession);
    if (any) {
      if (live) live->SetServerConnection(self->mCurrentServerConnection);
      self->showArrayBrowserView();
    } else if (live) {
      live->ClearServerConnection();
    }
  });
}

// Multi relay counterpart of remoteArraysUpdated, with one difference: an update that has no error
// but also no "sources" list counts as "no array left" and disconnects the live session.
void ZQLSourceBrowserViewController::remoteSourcesUpdated(const ZqKeyValueList& update) {
  if (update.HasKey("error")) return;
  auto self = shared_from_this();
  bool posted = false;
  if (IsType(update, "sources", ZqValue::ZqValueType::ValueList)) {
    for (const ZqValue& entry : update.Get("sources").GetValueList()) {
      if (!IsArraySource(entry)) continue;
      posted = true;
      ZQLCocoaDispatch::dispatchAsync([self] {
        self->selectNoSource();
        self->hideArrayBrowserView();
        if (const auto live = ServerSessionResource<LiveSessionResource>(self->mSession)) {
          live->SetServerConnection(self->mCurrentServerConnection);
        }
        self->showArrayBrowserView();
      });
    }
  }
  // Reached with false when no entry was an array, even if other sources are listed; then the
  // views close and the live session lets go of the server.
  if (posted) return;
  ZQLCocoaDispatch::dispatchAsync([self] {
    self->selectNoSource();
    self->hideDetailsView();
    self->hideArrayBrowserView();
    if (const auto live = ServerSessionResource<LiveSessionResource>(self->mSession)) live->ClearServerConnection();
  });
}

// Turns a connection's error report into one alert and detaches the sessions. The state is
// examined inside the queued block, so the report is judged by what is selected when it is
// handled, not when it was sent.
void ZQLSourceBrowserViewController::websocketDown(const std::string& name) {
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchAsync([weak, name] {
    const auto self = weak.lock();
    if (!self) return;
    // The report of a server given up meanwhile, or of a loss already said.
    const std::shared_ptr<ZqServerConnection> connection = self->mCurrentServerConnection;
    if (!connection || connection->GetName() != name) return;
    // A server entered by address that the user has just removed is not lost.
    if (const auto discovery = self->serverDiscovery();
        discovery && connection->GetService().type == ZqServerDiscovery::kManualType) {
      // The search compares pointers, so it asks whether this very connection object is still in
      // the manual list, not whether one of the same name is.
      const auto manual = discovery->GetManualServerConnections();
      if (std::find(manual.begin(), manual.end(), connection) == manual.end()) return;
    }
    // exchange returns the former value: the first report gets false and goes on, later ones get
    // true and stop. It stands after the other tests so that an ignored report does not use up the
    // one announcement.
    if (self->mServerLossAnnounced.exchange(true)) return;
    self->selectNoSource();
    self->hideDetailsView();
    // Both the live and the file session may be using the lost server, so both are told to drop it
    // before the alert is shown.
    if (const auto live = ServerSessionResource<LiveSessionResource>(self->mSession)) live->ClearServerConnection();
    if (const auto file = ServerSessionResource<FileSessionResource>(self->mSession)) file->ClearServerConnection();
    // True just while showError runs, so other code can tell that this alert is the one on screen.
    self->mRunningServerLostModalAlert = true;
    self->showError("Lost connection to server " + name, "");
    self->mRunningServerLostModalAlert = false;
    // The strip goes back to this computer's folder once the server has left its list.
  });
}

// Opens the server's configuration through the display function, once at a time. Nothing happens
// without a connected server of type 0 or without a display function.
void ZQLSourceBrowserViewController::preferencesPressed() {
  if (!mCurrentServer || mCurrentServer->GetType() != 0 || !mCurrentServerConnection || mConfigShown) return;
  if (!mServerConfigDisplay) return;
  // Set before the display function is called, so a second press is ignored until the closing
  // callback resets it.
  mConfigShown = true;
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  // An empty page list selects the legacy display. The list is also empty until
  // pageCategoriesReceived has stored a server's pages.
  const bool legacy = mCurrentServerPageCategories.begin() == mCurrentServerPageCategories.end();
  mServerConfigDisplay(legacy, mCurrentServerConnection, mCurrentServerPageCategories, mOpenInBrowserUrl, [weak] {
    const auto self = weak.lock();
    if (!self) return;
    self->mConfigShown = false;
    // The listing is fetched again on closing, as the settings may have changed what the server
    // shows.
    self->populateSourceCollectionUi();
  });
}

// Refreshes the listing of a remote server; the local folder is left alone.
void ZQLSourceBrowserViewController::updateFolderWhenReady() {
  if (!mCurrentServerConnection || mCurrentServerConnection->IsLocalServer()) return;
  populateSourceCollectionUi();
}

// ---- Finding a server by its host

std::string ZQLSourceBrowserViewController::localServerHostName() {
  return std::string(ZqServiceState::kLocalDiskName) + ".local";
}

void ZQLSourceBrowserViewController::goToLocalServer() {
  // The selector is optional; without one the strip keeps its current server.
  if (mServerSelector) mServerSelector(localServerHostName());
}

// Compares without regard to case or trailing dots, so "Mic-1.local." equals "mic-1.local". An
// empty name matches nothing, not even another empty one, so a connection without an address is
// not found by accident.
bool ZQLSourceBrowserViewController::hostNamesMatch(std::string a, std::string b) {
  while (!a.empty() && a.back() == '.') a.pop_back();
  while (!b.empty() && b.back() == '.') b.pop_back();
  return !a.empty() && HostLower(a) == HostLower(b);
}

// Looks for the host at once and then every half second until the time is used up. A timeout of
// 1.0 gives looks at 1.0, 0.5 and 0.0, three in all. The callback gets the connection, or null at
// the end; it is not called if the controller goes away while waiting.
void ZQLSourceBrowserViewController::findConnectionToHost(
    const std::string& host, double timeoutSeconds, std::function<void(std::shared_ptr<ZqServerConnection>)> callback) {
  std::shared_ptr<ZqServerConnection> found;
  if (const auto discovery = serverDiscovery()) {
    for (const auto& connection : discovery->GetCurrentServerConnections()) {
      // The host may be given by name or by IPv4 address, and the first connection that fits
      // either is taken.
      if (hostNamesMatch(connection->GetHostName(), host) || hostNamesMatch(connection->GetIpv4Address(), host)) {
        found = connection;
        break;
      }
    }
  }
  // With a timeout of zero or less this is a single look, and the callback runs before the
  // function returns.
  if (found || timeoutSeconds <= 0.0) {
    callback(found);
    return;
  }
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  // mutable is needed so the lambda can move its captured callback on to the next round. The 500
  // milliseconds here and the 0.5 seconds subtracted below have to stay equal, or the timeout no
  // longer fits the real time.
  delayed(500, [weak, host, timeoutSeconds, callback = std::move(callback)]() mutable {
    const auto self = weak.lock();
    if (!self) return;
    self->findConnectionToHost(host, timeoutSeconds - 0.5, std::move(callback));
  });
}

// ---- Deleting the current server's recordings

std::string ZQLSourceBrowserViewController::refusalReason(const std::string& refusal) {
  // "<type> <Class>::<method>(<parameters>)[ const] " before the reason, " (@<signature>)" after it.
  static const std::regex kLeadingSignature(R"(^(?:[\w:<>,*& ]+ )?[\w:~<>]+::[\w~<>]+\([^)]*\)(?: const)? )");
  static const std::regex kTrailingSignature(R"( \(@[^()]*\([^)]*\)[^()]*\)$)");
  // "void A::B(int) Refused: file is open (@void A::B(int))" loses its leading signature here and
  // the trailing one on the next line, leaving "Refused: file is open"; the prefix is then cut to
  // give "file is open".
  std::string reason = std::regex_replace(refusal, kLeadingSignature, "");
  reason = std::regex_replace(reason, kTrailingSignature, "");
  const std::string refused = "Refused: ";
  // rfind with position 0 matches at the very start and nowhere else, so the same words inside a
  // reason are kept.
  if (reason.rfind(refused, 0) == 0) reason.erase(0, refused.size());
  // If stripping left nothing, the full refusal is returned, so the alert has no blank line.
  return reason.empty() ? refusal : reason;
}

// Gives one line of the alert: for "a.x" the reason "file is open" becomes "'a.x': file is open",
// while "a.x is open" stays as it is.
std::string ZQLSourceBrowserViewController::RefusalLine(const std::string& path, const std::string& refusal) {
  // The reason alone, naming the file once.
  const std::string reason = refusalReason(refusal);
  return reason.find(path) != std::string::npos ? reason : "'" + path + "': " + reason;
}

std::string ZQLSourceBrowserViewController::RefusalsText(const std::string& heading,
                                                         const std::vector<std::string>& refusals) {
  // Ten files at most, as an alert's text has to stay readable.
  constexpr std::size_t kNamed = 10;
  std::string text = heading;
  for (std::size_t index = 0; index < refusals.size() && index < kNamed; ++index) text += "\n" + refusals[index];
  // The count covers what the loop left out: of 13 refusals ten are listed and the last line says
  // "and 3 more files".
  if (refusals.size() > kNamed) text += "\nand " + std::to_string(refusals.size() - kNamed) + " more files";
  return text;
}

// Sends one delete command for each path and gathers the replies in a shared counter; the last
// reply refreshes the listing and reports the refusals together. An empty list of paths sends
// nothing and shows nothing.
void ZQLSourceBrowserViewController::DeleteOnServer(const std::vector<std::string>& paths) {
  const std::shared_ptr<ZqServer> server = mCurrentServer;
  // This computer's folder has no server to ask: its files are deleted as local ones.
  if (!server || server->IsLocal()) return;
  // Shared by the reply handlers, which may run on different threads, hence the mutex. The
  // handlers' shared pointers keep it alive after this function has returned.
  struct Pending {
    std::mutex mutex;
    std::size_t left = 0;
    std::vector<std::string> refusals;
  };
  auto pending = std::make_shared<Pending>();
  // The full count is set before the first command goes out. Counting up while sending could let
  // an early reply reach zero and report too soon.
  pending->left = paths.size();
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  // Taken now, so the alert names the server that was asked even if another one is selected when
  // the replies arrive.
  const std::string serverName =
      mCurrentServerConnection ? mCurrentServerConnection->GetCommonName() : server->GetName();
  for (const std::string& path : paths) {
    server->DeleteFile(path, [weak, pending, server, serverName, path](const ZqKeyValueList& reply) {
      // A command that threw answers its "exception"; a refusal of the storage an "error" or a
      // "status" other than the deletion's.
      std::string refusal;
      // The branches are tried in order and the first match gives the reason. An empty refusal
      // means the file counts as deleted.
      if (IsType(reply, "exception", ZqValue::ZqValueType::String)) {
        refusal = reply.Get("exception").GetString();
      } else if (reply.HasKey("error")) {
        refusal = ErrorText(reply);
      } else if (IsType(reply, "status", ZqValue::ZqValueType::String) &&
                 reply.Get("status").GetString() != "File deleted") {
        refusal = reply.Get("status").GetString();
      }
      std::vector<std::string> refusals;
      {
        std::lock_guard<std::mutex> lock(pending->mutex);
        if (!refusal.empty()) pending->refusals.push_back(RefusalLine(path, refusal));
        // Counted under the lock, so just one handler sees zero: with three paths the replies
        // leave 2, 1 and 0, and the third goes on.
        if (--pending->left > 0) return;
        refusals = pending->refusals;
      }
      // Once the server has answered every file: its listing again, and what it refused.
      ZQLCocoaDispatch::dispatchAsync([weak, server, serverName, refusals] {
        const auto self = weak.lock();
        if (!self) return;
        // The listing is refreshed if this server is still the selected one, but the refusals
        // below are shown either way.
        if (self->mCurrentServer == server) self->populateSourceCollectionUi();
        if (refusals.empty()) return;
        self->showError("Delete failed", RefusalsText("The server '" + serverName + "' did not delete", refusals));
      });
    });
  }
}
