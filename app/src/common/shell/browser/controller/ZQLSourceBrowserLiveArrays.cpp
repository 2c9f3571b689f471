// The source browser's live arrays: listening for the connected arrays and their names, the
// connection to the first one at start and on request, the array browser and the diagnostics.
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>

#include "shell/browser/controller/ZQLSessionResources.h"

#include <shell/glue/ZQLCocoaDispatch.h>

#include <core/array/ArrayGroup.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using ZQLSessionResources::ResourceOf;

// What the user knows a live source by: its arrays' serial numbers (the array group's text),
// else its identifier.
std::string ArrayName(const StreamGroupSource& source) {
  // A source without a group, with a group of zero elements, or whose group lookup throws ends at
  // the identifier below, so one bad source cannot break the naming of the others.
  try {
    if (const std::shared_ptr<const ArrayGroup> group = source.GetArrayGroup()) {
      if (group->GetNumberOfArrayGroupElements() > 0) return group->AsPrintableText();
    }
  } catch (const std::exception& error) {
    ZqPrintWarning("The live source %s has no array name: %s", source.GetUniqueIdentifier().c_str(), error.what());
  }
  return source.GetUniqueIdentifier();
}

}  // namespace

// The flag admits one display at a time and falls back to false only when the display calls the
// function it is handed. The weak pointer lets that call come after the controller has gone.
void ZQLSourceBrowserViewController::runArrayDiagnostics() {
  if (mArrayDiagnosticsShown || !mArrayDiagnosticsDisplay) {
    return;
  }
  // Set before the display is called, so a request that arrives while it is opening is already
  // refused.
  mArrayDiagnosticsShown = true;
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  mArrayDiagnosticsDisplay(mSession, mEngine, [weak] {
    if (const auto self = weak.lock()) self->mArrayDiagnosticsShown = false;
  });
}

// Builds a lister and a change signal from the session's live resource and hands both to
// listenForLiveSources. A session without that resource, or one that throws on the lookup, leaves
// listening off, so a later call can try again.
void ZQLSourceBrowserViewController::startListeningForArrays() {
  if (mLiveEnabled || !mSession) {
    return;
  }
  std::shared_ptr<LiveSessionResource> live;
  try {
    live = mSession->GetSessionResource<LiveSessionResource>();
  } catch (const std::exception& error) {
    ZqPrintWarning("The source browser finds no live sources: %s", error.what());
  }
  if (!live) {
    return;
  }
  // The lister is stored in mLiveSources. Holding the resource weakly there keeps the controller
  // from prolonging its life, and once it has gone the lister returns an empty list.
  const std::weak_ptr<LiveSessionResource> weakLive = live;
  listenForLiveSources(
      [weakLive] {
        std::vector<std::shared_ptr<StreamGroupSource>> sources;
        if (const auto resource = weakLive.lock()) {
          for (const SyncedSource& synced : resource->GetSyncedSources()) sources.push_back(synced.source);
        }
        return sources;
      },
      live->sourcesChangedSignal);
}

void ZQLSourceBrowserViewController::listenForLiveSources(LiveSources sources, ZqSignal<void()>& changed) {
  if (mLiveEnabled || !sources) {
    return;
  }
  mLiveSources = sources;
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  mSignalConnectionsLiveArray.push_back(ZqScopedConnection::Create(changed.connect([weak] {
    if (const auto self = weak.lock()) self->arrayConnectionChanged();
  })));
  // Must be true before the first call below, because the handler lists sources only while it is
  // set. That call picks up the arrays already connected, for which no signal may come.
  mLiveEnabled = true;
  arrayConnectionChanged();
}

// Drops the signal connections and publishes an empty list. mLiveSources stays set, so
// connectToLive can still find an array after listening has stopped.
void ZQLSourceBrowserViewController::stopListeningForArrays() {
  if (!mLiveEnabled) {
    return;
  }
  mLiveEnabled = false;
  mSignalConnectionsLiveArray.clear();
  arrayConnectionChanged(true);
}

void ZQLSourceBrowserViewController::arrayConnectionChanged(bool cleared) {
  // The session and the views belong to the main thread. The sources are read there when the
  // change is handled: a change handled after a newer one must not bring back an older list.
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, cleared] {
    const auto self = weak.lock();
    if (!self) {
      return;
    }
    std::vector<std::string> names;
    // With cleared set, or once listening has stopped, the names stay empty and the change is
    // handled as the loss of all arrays.
    if (!cleared && self->mLiveEnabled && self->mLiveSources) {
      for (const auto& source : self->mLiveSources()) {
        if (source) names.push_back(ArrayName(*source));
      }
    }
    const bool shown = !names.empty();
    const auto signalPath = ResourceOf<SignalPathSessionResource>(self->mSession);
    // Only a selection that points at the live resource and has no main source left is dropped; a
    // selected recording is untouched when an array disconnects.
    if (signalPath && signalPath->GetSelectedResourceKey() == LiveSessionResource::kResourceKey &&
        !signalPath->GetMainStreamGroupSource()) {
      // The selected live source has gone.
      self->selectNoSource();
    }
    self->LiveArraysChanged(shown, names);
    // Tried at each change that finds sources, until ConnectAtStart meets a microphone array and
    // clears the flag.
    if (shown && self->mConnectAtStart) self->ConnectAtStart();
  });
}

// Publishes the new state with a single mLiveArraysChanged. The menu entry is set first: with
// shown false it is already false when hideArrayBrowserView looks at it, so that method announces
// only if the browser was visible.
void ZQLSourceBrowserViewController::LiveArraysChanged(bool shown, std::vector<std::string> names) {
  mLiveMenuItemEnabled = shown;
  // Showing the area, or hiding a shown one, announces the change itself: once per change.
  const bool wasShown = mArrayBrowserShown;
  if (shown) {
    mConnectedArrays = std::move(names);
    showArrayBrowserView();
  } else {
    hideArrayBrowserView();
  }
  // Covers the case in which neither method above has announced. For example, no arrays before and
  // none now: wasShown is false, hiding stays silent, and the announcement is made here. If the
  // browser was visible, hiding has made it and this is skipped.
  if (!(shown ? mArrayBrowserShown : wasShown)) mLiveArraysChanged();
}

// Can also be called without new names: it reads the synchroniser's list itself and keeps the
// stored one when that is empty. With both empty nothing is shown or announced.
void ZQLSourceBrowserViewController::showArrayBrowserView() {
  // The arrays are the live resource's synchronised sources: this computer's, or those the
  // current recording server relays.
  std::vector<std::string> names;
  const auto live = ResourceOf<LiveSessionResource>(mSession);
  if (const auto synchronizer = live ? live->GetStreamDataSynchronizer() : nullptr) {
    for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
      if (synced.source) names.push_back(ArrayName(*synced.source));
    }
  }
  // Names from the synchroniser replace those LiveArraysChanged has just stored; an empty result
  // must not wipe them.
  if (!names.empty()) mConnectedArrays = std::move(names);
  if (mConnectedArrays.empty()) {
    return;
  }
  mArrayBrowserShown = true;
  // The arrays a server relays are watched through the live entry, as this computer's are.
  if (arrayBrowserRelayed()) mLiveMenuItemEnabled = true;
  mLiveArraysChanged();
}

void ZQLSourceBrowserViewController::hideArrayBrowserView() {
  const bool shown = mArrayBrowserShown;
  mArrayBrowserShown = false;
  mConnectedArrays.clear();
  // The exchange runs only for a relaying server, because of the short circuit. With a local
  // server the live entry keeps its state, which LiveArraysChanged sets.
  const bool relayedEntry = arrayBrowserRelayed() && std::exchange(mLiveMenuItemEnabled, false);
  if (shown || relayedEntry) mLiveArraysChanged();
}

// No current connection counts as not relayed, the same as a local server.
bool ZQLSourceBrowserViewController::arrayBrowserRelayed() const {
  return mCurrentServerConnection && !mCurrentServerConnection->IsLocalServer();
}

std::vector<std::string> ZQLSourceBrowserViewController::connectedArrays() const { return mConnectedArrays; }

void ZQLSourceBrowserViewController::ConnectAtStart() {
  if (FirstLiveArray()) {
    // Cleared before connecting, so changes caused by the selection do not start a second
    // connection. connectToLive catches its failures, so a failed attempt is not repeated either.
    mConnectAtStart = false;
    connectToLive();
  }
}

// Takes the first source in list order that has a microphone array input. Other live sources still
// count as connected names, so the list can be shown while this returns null.
std::shared_ptr<StreamGroupSource> ZQLSourceBrowserViewController::FirstLiveArray() const {
  if (!mLiveSources) {
    return nullptr;
  }
  for (const auto& source : mLiveSources()) {
    if (source && source->HasInputStreamGroupOfType("MicrophoneArray")) {
      return source;
    }
  }
  return nullptr;
}

// Reads the sources again at the moment of the request, so an array that has gone meanwhile ends
// in a quiet return. A set mLiveSourceSelection replaces SelectLive entirely.
void ZQLSourceBrowserViewController::connectToLive() {
  try {
    const std::shared_ptr<StreamGroupSource> source = FirstLiveArray();
    if (!source) {
      return;
    }
    ZqPrintMessage("Connecting to the live source %s", source->GetUniqueIdentifier().c_str());
    if (mLiveSourceSelection) {
      mLiveSourceSelection(source);
    } else {
      SelectLive(source);
    }
  } catch (const std::exception& error) {
    ZqPrintError("ZQLSourceBrowserViewController -connectToLive caught c++ exception: %s", error.what());
  }
}

void ZQLSourceBrowserViewController::SelectLive(const std::shared_ptr<StreamGroupSource>& source) {
  if (!mSession) {
    return;
  }
  // Checked before anything is cleared: without a signal path resource the current selection stays
  // as it is.
  const auto signalPath = mSession->GetSessionResource<SignalPathSessionResource>();
  if (!signalPath) {
    return;
  }
  // The old source and the file selection go before the command, so that they do not clear the
  // live source it selects.
  selectNoSource();
  clearSelection();
  signalPath->HandleCommand("SetResource",
                            ZqKeyValueList{{"resource", std::string(LiveSessionResource::kResourceKey)},
                                           {"streamGroupSourceIdentifier", source->GetUniqueIdentifier()}});
}
