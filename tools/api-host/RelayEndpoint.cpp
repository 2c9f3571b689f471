#include "RelayEndpoint.h"

#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/AudioEngine.h>
#include <modules/server/passthrough/ServerStreamsProvider.h>
#include <modules/server/passthrough/StreamRelayServlet.h>

#include <core/engine/ZqEngine.h>
#include <core/export/session/ExporterSessionResource.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/Session.h>
#include <core/source/discovery/DiscoveryOptions.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/storage/remote/StreamRelayProtocol.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/network/server/AsioHttpConnectionFactory.h>
#include <zqf/network/server/AsioHttpConnectionHandler.h>
#include <zqf/network/server/HttpServletProvider.h>
#include <zqf/platform/ZqPlatform.h>

#include <fstream>
#include <stdexcept>
#include <string>

struct RelayEndpoint::Parts {
  std::shared_ptr<Session> session;
  std::shared_ptr<LiveSessionResource> live;
  RelaySessions sessions;
  HttpServletProvider servlets;
  std::unique_ptr<StreamRelayServlet> servlet;
  std::unique_ptr<AsioHttpConnectionHandler> handler;
};

RelayEndpoint::RelayEndpoint(ZqEngine& engine, std::optional<uint64_t> queueLimitBytes)
    : mParts(std::make_unique<Parts>()) {
  auto* provider = FindModule<ServerStreamsProvider>(engine);
  auto* discovery = FindModule<SourceDiscoveryModule>(engine);
  if (!provider || !discovery) {
    ZqPrintWarning("zq-api-host: no stream relay without the server streams provider and the source discovery");
    return;
  }
  if (queueLimitBytes) provider->SetQueueLimitBytes(*queueLimitBytes);
  DiscoveryOptions options;
  options.discoverSimulatedArrays = true;
  Parts& parts = *mParts;
  parts.session = std::make_shared<Session>();
  parts.live =
      std::make_shared<LiveSessionResource>(&engine, discovery->GetSourceDiscovery()->AskForLiveSources(options));
  // Nothing but the relay drives the relay's playback.
  parts.session->AddSessionResource(parts.live);
  parts.session->AddSessionResource(std::make_shared<FileSessionResource>(nullptr));
  parts.session->AddSessionResource(std::make_shared<ExporterSessionResource>(&engine));
  parts.live->SetupForSession(*parts.session);
  // A server keeps its live sources flowing: the audio engine paces them at the array rate
  // whether or not anything listens here.
  if (auto* audio = FindModule<AudioEngine>(engine)) {
    audio->InitSamplerate(StreamGroupSource::ArrayRate, false);
    audio->Start();
  }

  const std::string id = parts.sessions.Add(parts.session);
  mIdFile = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "relay-session";
  std::filesystem::create_directories(mIdFile.parent_path());
  ZqFileSystemUtils::DeleteFile(mIdFile);
  ZqFileSystemUtils::CreatePrivateFile(mIdFile);
  std::ofstream(mIdFile) << id << "\n";

  parts.servlet = std::make_unique<StreamRelayServlet>(*provider, parts.sessions);
  parts.servlets.AddHttpServlet(StreamRelayServlet::kPathKey, parts.servlet.get());
  AsioHttpConnectionHandlerOptions handlerOptions;
  handlerOptions.port = streamrelay::kPort;
  try {
    auto handler = std::make_unique<AsioHttpConnectionHandler>(
        std::make_shared<RegularAsioHttpConnectionFactory>(&parts.servlets), handlerOptions);
    handler->Start();
    parts.handler = std::move(handler);
  } catch (const std::exception& e) {
    ZqPrintWarning("zq-api-host: the stream relay does not serve: %s", e.what());
  }
}

RelayEndpoint::~RelayEndpoint() {
  if (mParts->handler) mParts->handler->TakeDown();
  mParts->handler.reset();
  if (mParts->live) mParts->live->SessionWillTerminate();
}

int RelayEndpoint::GetPort() const { return mParts->handler ? mParts->handler->GetPort() : 0; }
