// What an external API sends, as its client's session would see it: every message in order, its
// compact JSON text, and the kill requests. Tests of the API and of the command sets that run on
// it wait here for messages on events.
#pragma once

#include <zqf/api/framework/IExternalApi.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace apitest {

// Compact JSON with whole numbers written as integers: the text a session writes for a message.
inline std::string JsonText(const ZqValue& value) {
  auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  ZqJsonWriter writer(stream, ZqJsonWriter::Compact, ZqJsonWriter::WholeNumbers);
  writer.WriteValue(value);
  return stream->GetContentsAsString();
}
inline std::string JsonText(const ZqKeyValueList& message) { return JsonText(ZqValue(message)); }
inline std::string JsonText(const ZqValueList& list) { return JsonText(ZqValue(list)); }

// Whether the message answers the request: it names the same command and carries the same "id"
// (or none, like the request); an error without a command answers a request without one.
inline bool IsAnswerTo(const ZqKeyValueList& message, const ZqKeyValueList& request) {
  if (message.HasKey("streamId") || message.HasKey("binary")) return false;
  const bool sameId =
      request.HasKey("id") ? message.HasKey("id") && message.Get("id") == request.Get("id") : !message.HasKey("id");
  if (!sameId) return false;
  if (message.HasKey("command")) return request.HasKey("command") && message.Get("command") == request.Get("command");
  return !message.Get("ok").GetBoolean();
}

class ApiMessageRecorder {
 public:
  explicit ApiMessageRecorder(Api::IExternalApi<ZqKeyValueList>& api)
      : api_(api),
        messages_(api.ConnectToStreams([state = state_](const ZqKeyValueList& message) {
          {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->received.push_back(message);
          }
          state->changed.notify_all();
          return Api::SendStatus([] { return true; });
        })),
        kills_(api.ConnectToKill([state = state_] {
          {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->killedAfter.push_back(state->received.size());
          }
          state->changed.notify_all();
        })) {}

  std::vector<ZqKeyValueList> Messages() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->received;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const ZqKeyValueList& message : Messages()) texts.push_back(JsonText(message));
    return texts;
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->received.size();
  }
  // For each kill request, how many messages had come before it.
  std::vector<std::size_t> Kills() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->killedAfter;
  }

  // False when fewer than `count` messages have come within the guard, which only ends a test
  // that would otherwise hang.
  bool WaitForCount(std::size_t count, std::chrono::seconds guard = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, guard, [&] { return state_->received.size() >= count; });
  }

  // Runs the request and returns its answer, the first message after it that answers it (see
  // IsAnswerTo); throws std::runtime_error when none comes within 20 seconds.
  ZqKeyValueList Run(const ZqKeyValueList& request) {
    const std::size_t before = Count();
    api_.RunCommand(request);
    std::unique_lock<std::mutex> lock(state_->mutex);
    const ZqKeyValueList* answer = nullptr;
    const bool answered = state_->changed.wait_for(lock, std::chrono::seconds(20), [&] {
      for (std::size_t i = before; i < state_->received.size(); ++i) {
        if (IsAnswerTo(state_->received[i], request)) {
          answer = &state_->received[i];
          return true;
        }
      }
      return false;
    });
    if (!answered) throw std::runtime_error("no answer to " + JsonText(request));
    return *answer;
  }
  std::string RunText(const ZqKeyValueList& request) { return JsonText(Run(request)); }

 private:
  // Shared with the slots: a message sent on another thread while the recorder goes (its
  // connections end, a call under way does not) still finds it.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ZqKeyValueList> received;
    std::vector<std::size_t> killedAfter;
  };

  Api::IExternalApi<ZqKeyValueList>& api_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
  ZqScopedConnection messages_;
  ZqScopedConnection kills_;
};

}  // namespace apitest
