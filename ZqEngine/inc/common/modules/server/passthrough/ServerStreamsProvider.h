#pragma once

#include <core/module/CommandHandler.h>
#include <core/module/ZqEngineModule.h>

#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class HttpServletRequest;
class RecordingManagerInterface;
class SeekableStreamGroupSource;
class Session;
class ZqEngine;
class ZqWebSocketServer;

// The server end of the stream relay: for one accepted relay websocket and one session it sends
// the metadata of the session's live source ("source=live") or of one stored recording
// ("source=file&filePath=..."), relays its blocks after "Start:{}" and carries out the client's
// commands (stop, jumps, loops, selections). A stored recording is paced by a data trigger in
// real time. "filePath" must name an indexed recording lying directly in a storage location
// (the recording-path check); any other path gets an "error" event and nothing is opened.
//
// The relay and selection queues are bounded (queue limit, 64 MiB each by default): a client
// that falls behind that far is logged and closed. A connection runs at most the selection limit
// of selections at once (8 by default), as each holds a worker of the internal pool and a ring
// of frames: a NewSelection beyond it is answered with the error event "NewSelection failed for
// selection id <id>: <limit> selections are running already" and starts nothing. A relay whose
// client asks for nothing (a command carried out: "Start", a seek, a loop, a selection) within
// kStartTimeLimit of its metadata is closed with 1008 ("Not started in time"): an idle relay
// holds a thread of the server.
//
// Threads: HandleConnectionForSession runs on the servlet's thread for the whole connection;
// several connections may run at once. The rest from any thread.
class ServerStreamsProvider : public ZqEngineModule, public CommandHandler {
 public:
  static constexpr const char* kModuleId = "com.brellix.server.passthrough.ServerStreamsProvider";
  static constexpr uint64_t kDefaultQueueLimitBytes = uint64_t{64} << 20;
  static constexpr size_t kDefaultSelectionLimit = 8;
  static constexpr std::chrono::seconds kStartTimeLimit{10};

  // One client command: the text before the first ":" and the JSON object after it.
  struct Command {
    std::string name;
    ZqKeyValueList args;
  };

  // The controls of a running data trigger. Stop returns once the trigger has ended (at once
  // when it had); setting the position of an ended trigger does nothing.
  struct TriggerControls {
    std::function<void()> stop;
    std::function<void(ZqTimestamp)> setPosition;
  };

  // The canonical path of a recording a client may relay, or none to refuse it.
  using RecordingPathCheck = std::function<std::optional<std::string>(const std::string& path)>;

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  CommandHandler* GetCommandHandler() override { return this; }

  // "GetSupportedModes" -> {"modes": ["LiveRelay", "FileRelay", "MultiRelayMode"]}; any other
  // name throws std::invalid_argument "... Unknown command <name>".
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;

  // Serves one relay connection and returns when it is over (the websocket is then closed).
  // Lets through only the errors of finding the session's resources and of building the
  // metadata.
  void HandleConnectionForSession(ZqWebSocketServer& ws, std::shared_ptr<Session> session);
  // The same, and the relay ends (through its teardown, as when the client goes) within a quarter
  // of a second once `sessionEnded` answers true; it is asked on this thread.
  void HandleConnectionForSession(ZqWebSocketServer& ws, std::shared_ptr<Session> session,
                                  std::function<bool()> sessionEnded);

  // The next client message as a command. Throws for a binary message (after closing the
  // websocket), for arguments that are not a JSON object, and the websocket's errors.
  static Command ReadCommand(ZqWebSocketServer& ws);
  // Parses one command text (up to its first NUL).
  static Command ParseCommand(const std::string& text);
  // Starts the pacing task of a seekable source: blocks of 5805056 ns from its current
  // position, in real time, within its loop, back to its start at its end. Returns once the
  // task runs.
  static TriggerControls RunSeekableStreamDataTrigger(std::shared_ptr<SeekableStreamGroupSource> source);

  // A query parameter of the relay request: the raw query is split at "&" before its values
  // are percent-decoded, so an encoded "&" or "#" stays in its value. "" when absent.
  static std::string RelayQueryParameter(const HttpServletRequest& request, const std::string& name);

  void SetQueueLimitBytes(uint64_t bytes) { mQueueLimit.store(bytes); }
  uint64_t GetQueueLimitBytes() const { return mQueueLimit.load(); }
  // The selections one connection may run at once; connections opened later follow a change.
  void SetSelectionLimit(size_t selections) { mSelectionLimit.store(selections); }
  size_t GetSelectionLimit() const { return mSelectionLimit.load(); }
  // The recording state that array audio and video follow under the live policies: by default
  // the storage module's recording manager (none without the storage module: not recording).
  using RecordingManagerSource = std::function<std::shared_ptr<RecordingManagerInterface>()>;
  void SetRecordingManagerSource(RecordingManagerSource source);

  // Replaces the check of "filePath" (by default: an indexed recording of the storage module's
  // archive; without the storage module every path is refused).
  void SetRecordingPathCheck(RecordingPathCheck check);
  // The check of "filePath": the canonical path of the recording, or none to refuse it.
  std::optional<std::string> CheckRecordingPath(const std::string& path);

 private:
  std::shared_ptr<RecordingManagerInterface> FindRecordingManager();

  std::atomic<ZqEngine*> mEngine{nullptr};
  std::atomic<uint64_t> mQueueLimit{kDefaultQueueLimitBytes};
  std::atomic<size_t> mSelectionLimit{kDefaultSelectionLimit};
  std::mutex mCheckMutex;
  // Held while a file relay opens its recording and takes its source.
  std::mutex mOpenMutex;
  RecordingPathCheck mRecordingPathCheck;
  RecordingManagerSource mRecordingManagerSource;
};
