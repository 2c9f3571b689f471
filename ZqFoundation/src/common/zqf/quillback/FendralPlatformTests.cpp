/*
 * Builds the unit's platform tests, each a named function that yields a status and one
 * measurement. When a test runs, it first looks for a scripted outcome in the settings folder and
 * only without one performs its real check. GetTests gathers what the checks need and binds it
 * into them, so the tests can run after it has returned.
 */
#include <zqf/quillback/FendralUnitPlatform.h>

#include <zqf/diagnostics/SemanticReport.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/platform/ZqPlatformTest.h>
#include <zqf/quillback/FendralHardwareController.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

namespace {

// Limits the script to 65536 bytes when it is parsed.
constexpr long long kMaximumScriptBytes = 1 << 16;

// The outcome a test run asks of one test: "passed", "failed" or "feedback" in the settings
// folder's "platform_tests.json"; nothing when the file names none.
std::optional<ZqPlatformTest::TestStatus> Scripted(const std::filesystem::path& folder, const std::string& identifier) {
  const std::filesystem::path file = folder / FendralUnitPlatform::kPlatformTestScript;
  // The file is looked up on each run of a test, so a script can be added or changed without
  // building the tests again.
  if (!std::filesystem::exists(file)) return std::nullopt;
  const std::shared_ptr<ZqValue> script =
      ZqJsonParser::ParseAsZqValue(ZqFileIoStream::Open(file, ZqStream::Mode::Read), kMaximumScriptBytes);
  if (!script || !script->GetKeyValueList().HasKey(identifier)) return std::nullopt;
  const std::string outcome = script->GetKeyValueList().Get(identifier).GetString();
  if (outcome == "passed") return ZqPlatformTest::TestStatus::Passed;
  if (outcome == "failed") return ZqPlatformTest::TestStatus::Failed;
  if (outcome == "feedback") return ZqPlatformTest::TestStatus::AwaitingHumanFeedback;
  // A misspelt outcome such as "pass" throws, so it is not mistaken for a test without a script.
  throw std::runtime_error("Unknown scripted test outcome: " + outcome);
}

std::shared_ptr<ZqPlatformTest> MakeTest(const std::filesystem::path& settings, const char* identifier,
                                         const char* name, const char* what, std::function<bool()> check) {
  auto test = std::make_shared<ZqPlatformTest>();
  test->identifier = identifier;
  test->name = name;
  // The closure copies the identifier and description into strings, so it does not depend on how
  // long the caller's pointers stay valid.
  test->test = [settings, identifier = std::string(identifier), what = std::string(what), check] {
    ZqPlatformTest::TestResult result;
    if (const std::optional<ZqPlatformTest::TestStatus> scripted = Scripted(settings, identifier)) {
      result.status = *scripted;
      // The measurement counts as good unless the script says "failed", so "feedback" gives a good
      // measurement with a status that still awaits a person.
      result.measurements.push_back({*scripted != ZqPlatformTest::TestStatus::Failed, what, "scripted", "scripted"});
      return result;
    }
    const bool present = check();
    result.status = present ? ZqPlatformTest::TestStatus::Passed : ZqPlatformTest::TestStatus::Failed;
    result.measurements.push_back({present, what, "present", present ? "present" : "absent"});
    return result;
  };
  return test;
}

}  // namespace

std::vector<std::shared_ptr<ZqPlatformTest>> FendralUnitPlatform::GetTests() const {
  const std::filesystem::path settings = GetDirectory(SystemDirectory::Settings);
  const ZqBatteryAccess battery = GetBatteryAccess();
  // Storage and network are looked up once, when the list is built, and those tests report that
  // result on every run. The card and the battery are queried anew each time their test runs.
  const bool storage = GetStorageManager() != nullptr;
  const bool network = GetNetworkController() != nullptr;
  return {
      MakeTest(settings, "check_image", "Check the display image", "controller card",
               [] { return ZqMainControllerCardPresent(); }),
      MakeTest(settings, "format_sdcard", "Format the SD card", "storage", [storage] { return storage; }),
      MakeTest(settings, "check_wifi_ap", "Check the wifi access point", "network", [network] { return network; }),
      MakeTest(settings, "check_battery", "Check the battery", "battery reading",
               [battery] {
                 // Passes only if the access is of the charge reading kind, has a function to
                 // call, and that call returns a value. The order keeps a null pointer or an empty
                 // function from being used.
                 const auto* reading = std::get_if<ZqBatteryChargeReading>(&battery);
                 return reading != nullptr && reading->read && reading->read().has_value();
               }),
  };
}
