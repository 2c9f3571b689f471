// One external API request end to end, as a client's session runs it: the JSON text parsed with
// yajl, run through ExternalApi::RunCommand (level check, validation against a request schema of
// six properties, the handler, the reply) and the reply written as compact JSON by the receiver.
// Beside it the floor: parsing the same text and writing the same message alone, with no API.
// Items are requests. The same on one API instance from 50 threads at once.
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

using Obj = ZqKeyValueList;

const std::string kRequest =
    R"({"command":"Configure","id":17,"name":"array-1","gainDb":12.5,"enabled":true,"channels":64,)"
    R"("mode":"fast","rateHz":48000})";

Obj RequestSchema() {
  const Obj properties{
      {"name", Obj{{"type", "string"}, {"pattern", "^[a-z0-9-]+$"}}},
      {"gainDb", Obj{{"type", "number"}, {"minimum", -20}, {"maximum", 40}}},
      {"enabled", Obj("type", "boolean")},
      {"channels", Obj{{"type", "integer"}, {"minimum", 1}, {"maximum", 1024}}},
      {"mode", Obj{{"type", "string"}, {"enum", ZqValueList{"fast", "slow"}}}},
      {"rateHz", Obj{{"type", "number"}, {"minimum", 8000}}},
  };
  return Obj{{"properties", properties},
             {"required", ZqValueList{"name", "gainDb", "enabled", "channels", "mode", "rateHz"}},
             {"type", "object"}};
}

Obj Parse(const std::string& text) {
  return ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(text), 0)->GetKeyValueList();
}

std::string Write(const Obj& message) {
  auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  ZqJsonWriter::WriteKeyValueList(message, stream, ZqJsonWriter::Compact, ZqJsonWriter::WholeNumbers);
  return stream->GetContentsAsString();
}

// The API of one client with the command and a receiver that writes every message as a session
// would; shared by all threads of a run.
struct Client {
  Client() : api(Api::AccessLevel::Extended, "Bench", "", "stream", 1) {
    api.RegisterCommand("Configure",
                        [](Obj request) {
                          return Obj{{"applied", true}, {"channels", request.Get("channels")}};
                        },
                        {"Configures", Api::CommandCategory("Configuration"), RequestSchema(), {}},
                        Api::AccessLevel::Admin, {});
    connection = api.ConnectToStreams([this](const Obj& message) {
      if (!message.Get("ok").GetBoolean()) refused = true;
      std::string text = Write(message);
      benchmark::DoNotOptimize(text.data());
      return Api::SendStatus();
    });
  }
  Api::ExternalApi api;
  std::atomic<bool> refused{false};
  ZqScopedConnection connection;
};

Client& SharedClient() {
  static Client client;
  return client;
}

void BM_ParseAndWriteAlone(benchmark::State& state) {
  for (auto _ : state) {
    const std::string text = Write(Parse(kRequest));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAndWriteAlone);
BENCHMARK(BM_ParseAndWriteAlone)->Threads(50)->UseRealTime();

void BM_RunCommand(benchmark::State& state) {
  Client& client = SharedClient();
  for (auto _ : state) client.api.RunCommand(Parse(kRequest));
  if (client.refused) state.SkipWithError("the command was refused");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunCommand);
BENCHMARK(BM_RunCommand)->Threads(50)->UseRealTime();

}  // namespace
