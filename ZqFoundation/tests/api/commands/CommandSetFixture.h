// An API as a host product builds it for one client: a command of its own, two streams, an
// upload state, then the introspection and stream command sets; with the recorder of what the
// client receives.
#pragma once

#include <zqf/api/commands/IntrospectionApiV1.h>
#include <zqf/api/commands/StreamApi.h>
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "api/framework/ApiMessageRecorder.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace apitest {

// A subscription the test switches off, which takes updates.
class SwitchableSubscription final : public Api::ExternalApiStreamSubscription {
 public:
  bool IsActive() const override { return active; }
  bool SupportsUpdate() const override { return true; }
  void Update(const ZqKeyValueList& parameters) override { updates.push_back(parameters); }
  // Atomic, so a test can switch it while another thread asks IsActive.
  std::atomic<bool> active{true};
  std::vector<ZqKeyValueList> updates;
};

// Answers each block with the running total: blocks of 3 and 5 bytes are answered with 3 and then
// 8. Counting the Finalize calls lets a test tell none, one and several apart.
class CountingUpload final : public Api::ExternalApiBinaryState {
 public:
  ZqKeyValueList OnData(std::shared_ptr<const ZqDataBlock> block) override {
    bytes += block->Size();
    return ZqKeyValueList("bytes", static_cast<long long>(bytes));
  }
  void Finalize() override { ++finalized; }
  std::size_t bytes = 0;
  int finalized = 0;
};

// Shared with the introspection test, which expects this very schema inside the init schema of
// "Levels".
inline ZqKeyValueList LevelParameters() {
  return ZqKeyValueList{{"properties", ZqKeyValueList("band", ZqKeyValueList("type", "string"))},
                        {"required", ZqValueList{"band"}},
                        {"type", "object"}};
}

// The registered functions hold this, so the object has to stay where it was built; the mutex
// member already rules out copying and moving.
struct ClientApi {
  // Streams: "Levels" (parameters: a required "band"; category "Sensor"), "Status" (none;
  // "Other") and "Secret" (level 100). Command: "Echo" ("Other"). Upload state: "upload".
  explicit ClientApi(Api::AccessLevel level, bool withCommandSets = true)
      : api(level, "Test server", "The API of the tests", "stream", 8) {
    const ZqKeyValueList dataSchema{{"properties", ZqKeyValueList("value", ZqKeyValueList("type", "number"))},
                                    {"type", "object"}};
    for (const char* name : {"Levels", "Status", "Secret"}) {
      // Captured by value below, since the stream's function is called long after this loop has
      // ended.
      const std::string stream = name;
      api.RegisterStream(
          stream,
          [this, stream](ZqKeyValueList, const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) {
            // Owned both by the API and by the made list, so a test can switch it off or read its
            // updates while the API uses it.
            auto subscription = std::make_shared<SwitchableSubscription>();
            std::lock_guard<std::mutex> lock(mutex);
            made.push_back({stream, subscription, writer});
            return subscription;
          },
          Api::StreamDocumentation{stream + " of the tests",
                                   Api::CommandCategory(stream == "Levels" ? "Sensor" : "Other"),
                                   stream == "Levels" ? LevelParameters() : ZqKeyValueList(), dataSchema},
          stream == "Secret" ? Api::AccessLevel::Extended : Api::AccessLevel::ReadOnly);
    }
    // A request without "text" is answered with an empty "echo".
    api.RegisterCommand(
        "Echo", [](ZqKeyValueList request) { return ZqKeyValueList("echo", request.GetDefault("text", ZqValue(""))); },
        Api::CommandDocumentation{
            "Echoes the text", Api::CommandCategory("Other"),
            ZqKeyValueList("properties", ZqKeyValueList("text", ZqKeyValueList("type", "string"))),
            ZqKeyValueList("properties", ZqKeyValueList("echo", ZqKeyValueList("type", "string")))},
        Api::AccessLevel::ReadOnly, {});
    api.RegisterBinaryState(
        "upload", [this](ZqKeyValueList) { return uploads.emplace_back(std::make_shared<CountingUpload>()); },
        Api::StreamDocumentation{"Uploads of the tests", Api::CommandCategory("Other"), {}, {}},
        Api::AccessLevel::ReadOnly);
    // Without the command sets the API holds just "Echo", the three streams and the upload state.
    if (withCommandSets) {
      Api::IntrospectionApiV1::RegisterCommands(Api::CommandCategory("Documentation"), api);
      Api::StreamApi::RegisterCommands(Api::CommandCategory("Streaming"), api);
    }
  }

  struct Made {
    std::string stream;
    std::shared_ptr<SwitchableSubscription> subscription;
    std::shared_ptr<Api::ExternalApiStreamWriterInstance> writer;
  };
  Made MadeAt(std::size_t index) {
    // Returns a copy, which stays usable after the lock is released. An index for a subscription
    // not yet made throws std::out_of_range.
    std::lock_guard<std::mutex> lock(mutex);
    return made.at(index);
  }
  // The answer's "data", or its "error" as {"error": text}.
  ZqKeyValueList Data(const ZqKeyValueList& request) {
    const ZqKeyValueList answer = recorder.Run(request);
    // A refused request keeps its error text in the result, so a failed comparison shows the
    // reason.
    if (!answer.Get("ok").GetBoolean()) return ZqKeyValueList("error", answer.Get("error"));
    return answer.Get("data").GetKeyValueList();
  }
  std::string Error(const ZqKeyValueList& request) {
    const ZqKeyValueList answer = recorder.Run(request);
    // The placeholder makes a test that expects an error fail with a telling value when the
    // request succeeds.
    return answer.Get("ok").GetBoolean() ? "(answered)" : answer.Get("error").GetString();
  }

  // Guards made, which the stream functions fill and MadeAt reads.
  std::mutex mutex;
  std::vector<Made> made;
  std::vector<std::shared_ptr<CountingUpload>> uploads;
  // Declared after the containers its functions write to, so it is destroyed before them. The
  // recorder is built from it and therefore has to follow.
  Api::ExternalApi api;
  ApiMessageRecorder recorder{api};
};

}  // namespace apitest
