#pragma once

#include <core/stream/block/SeekableStreamGroupSource.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimestamp.h>

#include <functional>
#include <memory>
#include <string>

// The source a recording server relays, as a seekable stream-group source fed by the server's
// relay: a stored file, or the server's live source when the path is empty. Start and Stop
// start and stop the relayed data; Close ends the relay and its reader.
//
// Made by the recording-server client, which installs its maker (ScopedMaker); a program
// without one cannot relay.
class ServerStreamsConnection : public SeekableStreamGroupSource {
 public:
  using Maker = std::function<std::shared_ptr<ServerStreamsConnection>(
      const std::string& host, const std::string& sessionId, const std::string& path)>;
  static constexpr const char* kNoClient = "ServerStreamsConnection: this program has no recording-server client";

  // The relay of the path (empty: the live source) from the server's session, by the installed
  // maker. Throws ZqException Unavailable kNoClient without one, and the maker's errors.
  static std::shared_ptr<ServerStreamsConnection> Open(const std::string& host, const std::string& sessionId,
                                                       const std::string& path);

  // Puts a maker in force for its lifetime; the one before it comes back after.
  class ScopedMaker {
   public:
    explicit ScopedMaker(Maker maker);
    ~ScopedMaker();
    ScopedMaker(const ScopedMaker&) = delete;
    ScopedMaker& operator=(const ScopedMaker&) = delete;

   private:
    Maker mPrevious;
  };

  // Ends the relay connection and joins its reader.
  virtual void Close() = 0;
  // The callback gets, on the relay's receiving thread, the last timestamp of the data just
  // handed on.
  virtual ZqScopedConnection ConnectToTimestampProgressionSignal(std::function<void(ZqTimestamp)> callback) = 0;
};
