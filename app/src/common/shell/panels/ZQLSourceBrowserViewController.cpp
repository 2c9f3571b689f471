#include <shell/panels/ZQLSourceBrowserViewController.h>

#include <shell/glue/ZQLCocoaDispatch.h>

#include <core/engine/ZqEngine.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/stream/block/StreamGroupSource.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>

#include <zqf/log/ZqLog.h>

#include <exception>

void ZQLSourceBrowserViewController::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  mSession = std::move(session);
  mEngine = engine;
}

void ZQLSourceBrowserViewController::clearSession() {
  mListUpdatedConnection = ZqScopedConnection();
  mLiveSources.reset();
  mSession.reset();
  mEngine = nullptr;
}

void ZQLSourceBrowserViewController::controllerSetupComplete() {
  SourceDiscoveryModule* discovery = mEngine == nullptr ? nullptr : FindModule<SourceDiscoveryModule>(*mEngine);
  const auto sources = discovery == nullptr ? nullptr : discovery->GetSourceDiscovery();
  if (!sources) {
    return;
  }
  // The session's own query: the same result while the session holds it.
  listenForLiveSources(sources->AskForLiveSources(DiscoveryOptions{true, true, true, true}));
}

void ZQLSourceBrowserViewController::listenForLiveSources(std::shared_ptr<SourceQueryResult> sources) {
  mLiveSources = std::move(sources);
  if (!mLiveSources) {
    return;
  }
  const std::weak_ptr<ZQLSourceBrowserViewController> weak = weak_from_this();
  mListUpdatedConnection = mLiveSources->ConnectToListUpdated([weak] {
    ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak] {
      if (const auto self = weak.lock()) self->connectToLive();
    });
  });
  connectToLive();
}

std::shared_ptr<StreamGroupSource> ZQLSourceBrowserViewController::FirstLiveArray() const {
  if (!mLiveSources) {
    return nullptr;
  }
  for (const auto& source : mLiveSources->GetStreamGroupSources()) {
    if (source->HasInputStreamGroupOfType("MicrophoneArray")) {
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
    mListUpdatedConnection = ZqScopedConnection();
    ZqPrintMessage("Connecting to the live source %s", source->GetUniqueIdentifier().c_str());
    if (mLiveSourceSelection) {
      mLiveSourceSelection(source);
    }
  } catch (const std::exception& error) {
    ZqPrintError("ZQLSourceBrowserViewController -connectToLive caught c++ exception: %s", error.what());
  }
}

void ZQLSourceBrowserViewController::openFile(const std::string& path) {
  ZqPrintMessage("Cannot open %s: this version has no source browser", path.c_str());
}
