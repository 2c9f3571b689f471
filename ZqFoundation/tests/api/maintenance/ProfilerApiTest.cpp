// The profiling streams and the dot graph command on a fake profiler backend, with the profile
// folder in a temporary folder of the test.
#include <zqf/api/maintenance/ProfilerApi.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/numeric/ZqProfiler.h>
#include <zqf/platform/ZqPlatform.h>

#include "api/framework/ApiMessageRecorder.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqUpdateArchives.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// Writes two heap dumps beside the prefix when started, and answers graphs with what it was asked.
class FakeProfiler final : public ZqProfilerBackend {
 public:
  bool HeapSupported() const override { return heapSupported; }
  // The dumps are on disk before this returns, so the stream finds both the first time it looks in
  // the folder.
  void StartHeap(const std::filesystem::path& prefix) override {
    // Only the file name is noted, which lets a test learn the name the API chose without knowing
    // it beforehand.
    Note("heap start " + prefix.filename().string());
    for (const char* ending : {".0001.heap", ".0002.heap"}) {
      ZqTestTempFolder::WriteFile(prefix.string() + ending, "dump");
    }
  }
  // Leaves no note, so the recorded calls consist of starts and stops only.
  void DumpHeap(const std::string&) override {}
  void StopHeap() override { Note("heap stop"); }
  bool HeapActive() const override { return false; }
  bool CpuSupported() const override { return cpuSupported; }
  void StartCpu(const std::filesystem::path& file) override { Note("cpu start " + file.filename().string()); }
  void StopCpu() override { Note("cpu stop"); }
  void FlushCpu() override {}
  bool CpuActive() const override { return false; }
  // Returning the path and the option's number as the graph lets a test read from the answer what
  // the API passed on. The report itself is not opened.
  std::string MakeDotGraph(const std::filesystem::path& report, ProfilerAnalysis::GraphOptions option) override {
    return "digraph { \"" + report.string() + "\" " + std::to_string(static_cast<int>(option)) + " }";
  }
  // Returns a copy made under the lock, so a test can inspect it while a stream is still calling
  // the profiler.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  // The two flags have no lock, so a test sets them before it builds a client.
  bool heapSupported = true;
  bool cpuSupported = true;

 private:
  void Note(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

// An API with only the profiler's commands and streams registered. The support flags take effect
// at registration, so the backend has to be installed and set before this is built. The recorder
// is declared after the API it refers to.
struct ProfilerClient {
  ProfilerClient() : api(Api::AccessLevel::Extended, "Test server", "The API of the tests", "stream", 8) {
    Api::ProfilerApi::RegisterCommands(Api::CommandCategory("Other"), api);
  }
  Api::ExternalApi api;
  apitest::ApiMessageRecorder recorder{api};
};

// Each member relies on the ones before it: the platform takes the folder's path, and the override
// refers to the platform. Destruction runs in reverse, so the override ends before the folder
// goes.
class ProfilerApiTest : public ::testing::Test {
 protected:
  ZqTestTempFolder folder;
  // Only the temporary directory is redirected; it is where the profiles are written and where
  // reports are looked up.
  ZqStagingPlatform platform{*ZqPlatform::GetInstance(), {{ZqPlatform::SystemDirectory::Temporary, folder.Path()}}};
  ZqScopedPlatformOverride platformOverride{platform};
  FakeProfiler profiler;
};

TEST_F(ProfilerApiTest, RegistersNothingUnlessBothProfilersAreSupported) {
  {
    // No backend has been installed at this point, which has to be treated like a profiler without
    // support.
    ProfilerClient withoutBackend;
    EXPECT_TRUE(withoutBackend.api.GetCommandList().empty());
    EXPECT_TRUE(withoutBackend.api.GetStreamList().empty());
  }
  ZqScopedProfilerBackend backend(profiler);
  // One supported profiler is not enough: with either flag off, even the supported one's stream
  // stays unregistered.
  for (const auto& [heap, cpu] : {std::pair{true, false}, std::pair{false, true}}) {
    profiler.heapSupported = heap;
    profiler.cpuSupported = cpu;
    ProfilerClient client;
    EXPECT_TRUE(client.api.GetCommandList().empty()) << heap << cpu;
    EXPECT_TRUE(client.api.GetStreamList().empty()) << heap << cpu;
  }
  profiler.heapSupported = profiler.cpuSupported = true;
  ProfilerClient client;
  EXPECT_EQ(client.api.GetCommandList(), std::vector<std::string>{"GetProfilerGraph"});
  EXPECT_EQ(client.api.GetStreamList(), (std::vector<std::string>{"ProfileCPU", "ProfileHeap"}));
  // The lookup takes a stream's name as well as a command's.
  EXPECT_EQ(client.api.GetCommandAccessLevel("ProfileHeap"), Api::AccessLevel::Extended);
}

TEST_F(ProfilerApiTest, TheCpuStreamReportsItsProfileAtOnceAndStopsTheProfilerWhenItEnds) {
  ZqScopedProfilerBackend backend(profiler);
  ProfilerClient client;
  // The subscription is identified by a text here and by a number in the heap test; stopping needs
  // the same id.
  client.api.InitSubscription("ProfileCPU", std::string("cpu"), ZqKeyValueList());
  ASSERT_TRUE(client.recorder.WaitForCount(1));
  const ZqKeyValueList message = client.recorder.Messages().at(0);
  const ZqValueList& reports = message.Get("data").GetKeyValueList().Get("reports").GetValueList();
  ASSERT_EQ(reports.Size(), 1u) << apitest::JsonText(message);
  const std::filesystem::path report = reports.Begin()->GetString();
  EXPECT_EQ(report.parent_path(), folder.Path());
  // The file handed to the profiler and the file reported to the client have to be the same one.
  EXPECT_EQ(profiler.Calls(), std::vector<std::string>{"cpu start " + report.filename().string()});
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(report.filename().string().rfind("cpu-", 0), 0u) << report;
  client.api.StopSubscription(std::string("cpu"));
  // Checked with no wait in between: the profiler must have stopped by the time the subscription's
  // end returns.
  EXPECT_EQ(profiler.Calls().back(), "cpu stop");
}

TEST_F(ProfilerApiTest, TheHeapStreamListsTheDumpsOfItsProfileEveryTwoSeconds) {
  ZqScopedProfilerBackend backend(profiler);
  // A dump of another profile in the same folder. The exact comparison below fails if the stream
  // lists everything it finds instead of its own prefix.
  ZqTestTempFolder::WriteFile(folder / "heap-1.0001.heap", "an older profile");
  ProfilerClient client;
  client.api.InitSubscription("ProfileHeap", 7, ZqKeyValueList());
  EXPECT_EQ(client.recorder.Count(), 0u) << "nothing is sent at the start";
  ASSERT_TRUE(client.recorder.WaitForCount(1));
  const ZqKeyValueList message = client.recorder.Messages().at(0);
  EXPECT_EQ(message.Get("stream").GetString(), "ProfileHeap");
  // Cutting off the note's fixed beginning leaves the prefix that the API chose for this profile.
  const std::string prefix = profiler.Calls().at(0).substr(std::string("heap start ").size());
  // The comparison is on the whole text, so it also fixes the order: dump 0001 comes before 0002.
  EXPECT_EQ(apitest::JsonText(message.Get("data")), "{\"reports\":[\"" + (folder / (prefix + ".0001.heap")).string() +
                                                        "\",\"" + (folder / (prefix + ".0002.heap")).string() + "\"]}");
  client.api.StopSubscription(7);
  EXPECT_EQ(profiler.Calls().back(), "heap stop");
}

TEST_F(ProfilerApiTest, GraphsReadOnlyReportsOfTheProfileFolder) {
  ZqScopedProfilerBackend backend(profiler);
  ProfilerClient client;
  const std::string inFolder = (folder / "cpu-42").string();
  struct Case {
    std::string report;
    std::string option;
    std::string answer;
  };
  // Only the last part of the path counts, and it is joined to the profile folder:
  // "/etc/elsewhere/cpu-42" is read as cpu-42 in the folder, the same as the bare name. The digit
  // after the path is the option's number, 5 for cpu_total_delay.
  const std::vector<Case> cases = {
      {inFolder, "cpu_total_delay", "{\"graph\":\"digraph { \\\"" + inFolder + "\\\" 5 }\"}"},
      {"cpu-42", "heap_inuse_memory", "{\"graph\":\"digraph { \\\"" + inFolder + "\\\" 1 }\"}"},
      {"/etc/elsewhere/cpu-42", "cpu_mean_delay", "{\"graph\":\"digraph { \\\"" + inFolder + "\\\" 7 }\"}"},
  };
  for (const Case& c : cases) {
    const ZqKeyValueList answer =
        client.recorder.Run({{"command", "GetProfilerGraph"}, {"report", c.report}, {"option", c.option}});
    EXPECT_EQ(apitest::JsonText(answer.Get("data")), c.answer) << c.report;
  }
  // Here the last part is "..", which joined to the folder would lead to its parent, so taking the
  // file name alone is not enough and both are refused.
  for (const std::string& report : {std::string(".."), std::string("/tmp/..")}) {
    const ZqKeyValueList answer =
        client.recorder.Run({{"command", "GetProfilerGraph"}, {"report", report}, {"option", "cpu_delay_count"}});
    EXPECT_FALSE(answer.Get("ok").GetBoolean()) << report;
  }
  // The report is one that was accepted above, so the refusal can only come from the option.
  const ZqKeyValueList refused =
      client.recorder.Run({{"command", "GetProfilerGraph"}, {"report", "cpu-42"}, {"option", "everything"}});
  EXPECT_FALSE(refused.Get("ok").GetBoolean()) << "the schema names the seven options";
}

}  // namespace
