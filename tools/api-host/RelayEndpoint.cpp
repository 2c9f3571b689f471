#include "RelayEndpoint.h"

#include "ServerSessions.h"

#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/AudioEngine.h>
#include <modules/server/passthrough/ServerStreamsProvider.h>
#include <modules/server/passthrough/StreamRelayServlet.h>

#include <core/engine/ZqEngine.h>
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
  RelaySessions registry;
  std::unique_ptr<ServerSessions> sessions;
  HttpServletProvider servlets;
  std::unique_ptr<StreamRelayServlet> servlet;
  std::unique_ptr<AsioHttpConnectionHandler> handler;
};

RelayEndpoint::RelayEndpoint(ZqEngine& engine, std::optional<uint64_t> queueLimitBytes,
                             std::optional<size_t> selectionLimit)
    : mParts(std::make_unique<Parts>()) {
  auto* provider = FindModule<ServerStreamsProvider>(engine);
  auto* discovery = FindModule<SourceDiscoveryModule>(engine);
  if (!provider || !discovery) {
    ZqPrintWarning("zq-api-host: no stream relay without the server streams provider and the source discovery");
    return;
  }
  if (queueLimitBytes) provider->SetQueueLimitBytes(*queueLimitBytes);
  if (selectionLimit) provider->SetSelectionLimit(*selectionLimit);
  Parts& parts = *mParts;
  parts.sessions = std::make_unique<ServerSessions>(engine, parts.registry);
  // A server keeps its live sources flowing: the audio engine paces them at the array rate
  // whether or not anything listens here.
  if (auto* audio = FindModule<AudioEngine>(engine)) {
    audio->InitSamplerate(StreamGroupSource::ArrayRate, false);
    audio->Start();
  }

  const std::string id = parts.sessions->Open();
  mIdFile = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "relay-session";

  parts.servlet = std::make_unique<StreamRelayServlet>(*provider, parts.registry);
  parts.servlets.AddHttpServlet(StreamRelayServlet::kPathKey, parts.servlet.get());
  AsioHttpConnectionHandlerOptions handlerOptions;
  handlerOptions.port = streamrelay::kPort;
  handlerOptions.connectionOptions.websocketMessageLimit = kMessageLimitBytes;
  try {
    auto handler = std::make_unique<AsioHttpConnectionHandler>(
        std::make_shared<RegularAsioHttpConnectionFactory>(&parts.servlets), handlerOptions);
    handler->Start();
    parts.handler = std::move(handler);
  } catch (const std::exception& e) {
    // Another host on the same settings folder may serve the port: its session stays in the file.
    ZqPrintWarning("zq-api-host: the stream relay does not serve: %s", e.what());
    return;
  }
  std::filesystem::create_directories(mIdFile.parent_path());
  ZqFileSystemUtils::DeleteFile(mIdFile);
  ZqFileSystemUtils::CreatePrivateFile(mIdFile);
  std::ofstream(mIdFile) << id << "\n";
}

RelayEndpoint::~RelayEndpoint() {
  TakeDown();
  mParts->sessions.reset();
}

void RelayEndpoint::TakeDown() {
  if (mParts->handler) mParts->handler->TakeDown();
  mParts->handler.reset();
}

int RelayEndpoint::GetPort() const { return mParts->handler ? mParts->handler->GetPort() : 0; }

HttpServletProvider* RelayEndpoint::GetServlets() { return mParts->handler ? &mParts->servlets : nullptr; }

ServerSessions* RelayEndpoint::GetSessions() { return mParts->handler ? mParts->sessions.get() : nullptr; }
