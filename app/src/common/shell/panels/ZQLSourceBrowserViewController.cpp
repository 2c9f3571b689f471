#include <shell/panels/ZQLSourceBrowserViewController.h>

#include <shell/glue/ZQLCocoaDispatch.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <exception>

void ZQLSourceBrowserViewController::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  mSession = std::move(session);
  mEngine = engine;
}

void ZQLSourceBrowserViewController::clearSession() {
  mChangedConnection = ZqScopedConnection();
  mLiveSources = nullptr;
  mSession.reset();
  mEngine = nullptr;
}

void ZQLSourceBrowserViewController::controllerSetupComplete() {
  if (!mSession) {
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
  mLiveSources = std::move(sources);
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  mChangedConnection = ZqScopedConnection::Create(changed.connect([weak] {
    ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak] {
      if (const auto self = weak.lock()) self->connectToLive();
    });
  }));
  connectToLive();
}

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

void ZQLSourceBrowserViewController::connectToLive() {
  if (mConnected) {
    return;
  }
  try {
    const std::shared_ptr<StreamGroupSource> source = FirstLiveArray();
    if (!source) {
      return;
    }
    mConnected = true;
    mChangedConnection = ZqScopedConnection();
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
  const auto signalPath = mSession->GetSessionResource<SignalPathSessionResource>();
  if (!signalPath) {
    return;
  }
  signalPath->HandleCommand("SetResource",
                            ZqKeyValueList{{"resource", std::string(SignalPathSessionResource::kSourceNone)}});
  signalPath->HandleCommand("SetResource",
                            ZqKeyValueList{{"resource", std::string(LiveSessionResource::kResourceKey)},
                                           {"streamGroupSourceIdentifier", source->GetUniqueIdentifier()}});
}

void ZQLSourceBrowserViewController::openFile(const std::string& path) {
  ZqPrintMessage("Cannot open %s: this version has no source browser", path.c_str());
}
