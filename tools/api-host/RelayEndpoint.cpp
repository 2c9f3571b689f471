#include "RelayEndpoint.h"

#include "ServerSessions.h"

#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/AudioEngine.h>
#include <modules/server/passthrough/ServerStreamsProvider.h>
#include <modules/server/passthrough/StreamRelayServlet.h>

#include <core/engine/ZqEngine.h>
#include <core/storage/remote/StreamRelayProtocol.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/filesystem/ZqFstream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/network/server/AsioHttpConnectionFactory.h>
#include <zqf/network/server/AsioHttpConnectionHandler.h>
#include <zqf/network/server/HttpServletProvider.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/thread/ZqTimer.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

// How often a host that serves the port while another host keeps the session file asks whether
// that host has ended.
constexpr double kFileOwnerPollSeconds = 2;

// The session file belongs to the host that holds the lock beside it (flock: it goes with the
// process, in whatever network it serves). Hosts on one settings folder in networks of their own
// each serve a port 8081; only the holder writes the file, so that its clients keep naming a
// session it knows.
class RelaySessionFile {
 public:
  RelaySessionFile(std::filesystem::path file, std::string id) : mFile(std::move(file)), mId(std::move(id)) {}
  ~RelaySessionFile() {
    mPoll.reset();
    if (mLock >= 0) ::close(mLock);
  }
  RelaySessionFile(const RelaySessionFile&) = delete;
  RelaySessionFile& operator=(const RelaySessionFile&) = delete;

  // Writes the file when no other live process holds it; otherwise leaves it and takes it over
  // once that process has ended.
  void Claim() {
    if (TakeOver()) return;
    ZqPrintWarning("zq-api-host: %s is kept by another host that serves port %d; it stays as that host wrote it",
                   mFile.c_str(), streamrelay::kPort);
    mPoll = std::make_unique<ZqTimer>(
        ZqTimeInterval::Seconds(kFileOwnerPollSeconds), [this] { TakeOver(); }, true);
  }

 private:
  // True once the file is this host's.
  bool TakeOver() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mOwned) return true;
    try {
      std::filesystem::create_directories(mFile.parent_path());
      if (mLock < 0) {
        const std::filesystem::path lockFile = mFile.string() + ".lock";
        mLock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (mLock < 0) {
          ZqPrintError("zq-api-host: cannot open %s: %s", lockFile.c_str(), std::strerror(errno));
          return false;
        }
      }
      if (::flock(mLock, LOCK_EX | LOCK_NB) != 0) return false;
      ZqFileSystemUtils::DeleteFile(mFile);
      ZqFileSystemUtils::CreatePrivateFile(mFile);
      ZqOfstream(mFile) << mId << "\n";
      mOwned = true;
      if (mPoll) ZqPrintMessage("zq-api-host: %s names this host's relay session now", mFile.c_str());
    } catch (const std::exception& e) {
      ZqPrintError("zq-api-host: cannot write %s: %s", mFile.c_str(), e.what());
    }
    return mOwned;
  }

  const std::filesystem::path mFile;
  const std::string mId;
  std::mutex mMutex;
  int mLock = -1;       // under mMutex
  bool mOwned = false;  // under mMutex
  // Cancelled (and waited for) before the rest goes.
  std::unique_ptr<ZqTimer> mPoll;
};

}  // namespace

struct RelayEndpoint::Parts {
  RelaySessions registry;
  std::unique_ptr<ServerSessions> sessions;
  HttpServletProvider servlets;
  std::unique_ptr<StreamRelayServlet> servlet;
  std::unique_ptr<AsioHttpConnectionHandler> handler;
  std::unique_ptr<RelaySessionFile> sessionFile;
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
  parts.sessionFile = std::make_unique<RelaySessionFile>(mIdFile, id);
  parts.sessionFile->Claim();
}

RelayEndpoint::~RelayEndpoint() {
  TakeDown();
  mParts->sessions.reset();
}

void RelayEndpoint::TakeDown() {
  // The file is left to the next host as soon as this one no longer serves.
  mParts->sessionFile.reset();
  if (mParts->handler) mParts->handler->TakeDown();
  mParts->handler.reset();
}

int RelayEndpoint::GetPort() const { return mParts->handler ? mParts->handler->GetPort() : 0; }

HttpServletProvider* RelayEndpoint::GetServlets() { return mParts->handler ? &mParts->servlets : nullptr; }

ServerSessions* RelayEndpoint::GetSessions() { return mParts->handler ? mParts->sessions.get() : nullptr; }
