/*
 * Exercises the production side of a Gen1 array against a simulated controller: describing,
 * checking, planning, writing and reading back the factory settings, and storing assembly,
 * calibration and changelog data. The fixture makes a controller, lets the test change it, and
 * only then builds the array over it. Tests act through a production object and then inspect the
 * controller's recorded requests, EEPROM bytes and reset count. Configuration files live in scoped
 * folders that are filled before each test, and clock pauses are recorded instead of slept.
 */
#include <zqf/array/usb/device/ZqUsbProductionMicArrayGen1.h>

#include <zqf/array/description/SensorCalibrationData.h>
#include <zqf/array/description/ZqArrayAssemblyInfo.h>
#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/array/usb/device/ZqUsbStaticConfigurations.h>
#include <zqf/array/usb/driver/ZqMorvaneHostContext.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/jsonschema/Validator.h>
#include <zqf/parameter/ZqParameterDescription.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "array/usb/device/ZqSimulatedUsbArrayDescription.h"
#include "array/usb/device/ZqUsbStaticConfigResources.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

namespace zq_usb_production_mic_array_gen1_test {

namespace {

namespace sim = ZqSimulatedUsbArray;
namespace configs = ZqUsbStaticConfigurations;
namespace resources = ZqUsbStaticConfigResources;
using Production = ZqUsbProductionMicArrayGen1;
using Settings = std::map<std::string, std::string>;

// The monotonic clock's pauses, taken at once and recorded.
class RecordedPauses {
 public:
  // Both callbacks capture `this`, so the object has to stay at one address while the override is
  // in force.
  RecordedPauses()
      : mOverride([this] { return mNow.load(); },
                  [this](std::chrono::nanoseconds pause) {
                    // Moving the fake time forward keeps clock readings consistent with the wait:
                    // after a pause of 500 ms the clock reads 500,000,000 ns more, so code that
                    // waits for a deadline still reaches it.
                    mNow += pause.count();
                    std::lock_guard<std::mutex> lock(mMutex);
                    mPauses.push_back(pause);
                  }) {}
  // Returns a copy made under the lock, so the caller can compare it while another thread adds
  // pauses.
  std::vector<std::chrono::nanoseconds> Pauses() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPauses;
  }

 private:
  // Atomic because the clock callback reads it without taking the mutex.
  std::atomic<int64_t> mNow{0};
  mutable std::mutex mMutex;
  std::vector<std::chrono::nanoseconds> mPauses;
  // Declared last on purpose: it is constructed after the time, mutex and vector that its
  // callbacks use, and destroyed before them.
  ZqScopedMonotonicClockOverride mOverride;
};

// The settings of the documented example, with changes.
Settings Example(std::map<std::string, std::string> changes = {}) {
  // The serial number is deliberately unpadded: "32" goes in, and the tests expect "00032" in the
  // planned names.
  Settings settings = {{Production::kSerialNumber, "32"},
                       {Production::kStaticConfig, "XA-64-R_BOM3.2"},
                       {Production::kBomVersion, "3.2"},
                       {Production::kYearProduced, "16"},
                       {Production::kVendorId, Production::kPublicVendor}};
  // A change overwrites or adds a key but cannot remove one; a test that needs a key to be absent
  // erases it afterwards. An empty value, as several cases use for the BOM version, stays in the
  // map as an empty string.
  for (const auto& [key, value] : changes) settings[key] = value;
  return settings;
}

ZqKeyValueList AsList(const Settings& settings) {
  ZqKeyValueList list;
  for (const auto& [key, value] : settings) list.Add({key, value});
  return list;
}

// Two results differ only in the serial of their single part, so comparing whole infos tells which
// write is stored.
ZqArrayAssemblyInfo Assembly(const std::string& serial) {
  ZqArrayAssemblyInfo info;
  info.AddPart({"main", "board", "VRC-B1", serial, "C"});
  return info;
}

// A calibration without sensors that the mark tells apart.
SensorCalibrationData SensorCalibration(double mark) {
  return SensorCalibrationData(ZqKeyValueList{{"Version", "1.1.0"}, {"Sensors", ZqValueList()}, {"Mark", mark}});
}

// The texts of the production log records as the simulated array stores them: after the
// 23-character time, up to the first zero byte.
std::vector<std::string> StoredLogTexts(const ZqSimulatedArrayController& controller) {
  // The log is located through the EEPROM header: a 4-byte address at offset 12, a 2-byte record
  // size at 16 and a 2-byte record count at 18. The bytes are read without taking the requests
  // mutex, so call this after the write under test has returned.
  const std::vector<uint8_t>& eeprom = controller.requests.eeprom;
  // Starts at the highest byte and shifts left: the bytes 34 12 with size 2 give 0x12 first and
  // then 0x1234.
  auto little = [&](std::size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | eeprom[at + i];
    return value;
  };
  const uint32_t address = little(12, 4);
  const uint32_t entryBytes = little(16, 2);
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < little(18, 2); ++i) {
    // Record i starts at address + i * entryBytes. The skipped 23 characters are a time such as
    // "2024/05/06 07:08:09.123": 10 for the date, 1 space, 12 for the time of day.
    const auto begin = eeprom.begin() + address + i * entryBytes + 23;
    // The search is bounded by the record's own end, so a text that fills its record does not run
    // into the next one. This needs a record size of at least 23.
    texts.emplace_back(begin, std::find(begin, begin + (entryBytes - 23), uint8_t{0}));
  }
  return texts;
}

// Answers the EEPROM writes over endpoint 0 as the simulation does, refusing those that
// `refuse` picks by address.
void RefuseEepromWrites(ZqSimulatedArrayController& controller, std::function<bool(uint16_t)> refuse) {
  // `refuse` is copied into the handler and so outlives this call, while the controller is held by
  // reference. Tests call this a second time with a predicate that picks nothing to let writes
  // through again.
  controller.OnVendorRequest(
      SimulatedArrayRequestsState::kEepromWriteRequest,
      [&controller, refuse](const ZqSimulatedArrayController::VendorRequest& request, unsigned char* data) {
        // Only the start address of a request is judged, not the range it covers. A refused write
        // returns before the copy and leaves the EEPROM bytes unchanged; LIBUSB_ERROR_PIPE is how
        // libusb reports a control request the device does not support.
        if (refuse(request.value)) return static_cast<int>(LIBUSB_ERROR_PIPE);
        std::lock_guard<std::mutex> lock(controller.requests.mutex);
        std::copy(data, data + request.length, controller.requests.eeprom.begin() + request.value);
        // A libusb control transfer returns the number of bytes transferred, so the full length
        // means success.
        return static_cast<int>(request.length);
      });
}

class UsbProductionArray : public testing::Test {
 protected:
  void SetUp() override {
    // These three names are the built-in configurations that the expected lists, the schema's enum
    // and the read-back cases rely on; adding one here changes those expectations.
    ZQ_REQUIRE_PROVIDED(resources::WriteInternal({"XA-64-R_BOM3.2", "XA-64-R_v1.5", "XB-A7_v1"}),
                        resources::kNotWritten);
  }
  // An array over a simulated controller, which `prepare` changes before the driver reads it;
  // the controller stays reachable.
  std::unique_ptr<ZqUsbMicrophoneArrayGen1> MakeArray(
      const ZqSimulatedUsbArrayDescription& description = ZqSimulatedUsbArrayDescription(),
      const std::function<void(ZqSimulatedArrayController&)>& prepare = {}, uint8_t apiMinor = 9) {
    // Each call replaces mController, so a test that makes several arrays in a loop inspects the
    // controller of the latest one.
    mController = sim::MakeController(apiMinor, description);
    if (prepare) prepare(*mController);
    return sim::MakeArray(mController);
  }
  // Lets a test pass just a lambda; without it, the default description would have to be spelled
  // out first.
  std::unique_ptr<ZqUsbMicrophoneArrayGen1> MakeArray(const std::function<void(ZqSimulatedArrayController&)>& prepare) {
    return MakeArray(ZqSimulatedUsbArrayDescription(), prepare);
  }

  // The folders and the clock override are declared before the controller, so they are in place
  // before one exists and are still there when the fixture releases it.
  ZqScopedXdgFolders mFolders;
  RecordedPauses mPauses;
  std::shared_ptr<ZqSimulatedArrayController> mController;
};

TEST_F(UsbProductionArray, DescribesTheFiveFactorySettings) {
  // Uploaded beside the three built-in configurations, to show that both kinds are offered and can
  // be told apart.
  ASSERT_TRUE(resources::WriteUploaded({"AA-01-U_BOM1.0"}));
  auto array = MakeArray();
  Production production(array.get());
  const auto parameters = production.GetFactorySettingsParameters();
  ASSERT_EQ(parameters.size(), 5u);

  // The parameters are checked by position, so their order counts: serial number, static config,
  // BOM version, year, vendor ID.
  EXPECT_EQ(parameters[0]->AsList(), (ZqKeyValueList{{"name", "Serial number"},
                                                     {"userDescriptionText", "The microphonearray's serial number"},
                                                     {"regex", "^[0-9]{1,5}$"},
                                                     {"example", "00032, serial number in digits, max 5"}}));
  EXPECT_EQ(parameters[1]->GetName(), "Static config");
  std::vector<std::string> names;
  for (const auto& [name, sub] : parameters[1]->GetSubParameterMap()) {
    names.push_back(name);
    // A configuration is a plain choice, with no further parameters beneath it.
    EXPECT_TRUE(sub.empty());
  }
  // The upload is marked with the suffix " (UPLOADED)", and the list is in name order:
  // "XA-64-R_BOM3.2" comes before "XA-64-R_v1.5" because 'B' sorts before 'v'.
  EXPECT_EQ(names,
            (std::vector<std::string>{"AA-01-U_BOM1.0 (UPLOADED)", "XA-64-R_BOM3.2", "XA-64-R_v1.5", "XB-A7_v1"}));
  EXPECT_EQ(parameters[2]->AsList(), (ZqKeyValueList{{"name", "BOM version"},
                                                     {"userDescriptionText", "The BOM version of the product"},
                                                     {"regex", "^[0-9]+\\.[0-9]+$"},
                                                     {"example", "3.2, bom version in digits, separated by '.'"}}));
  EXPECT_EQ(parameters[3]->AsList(),
            (ZqKeyValueList{{"name", "Year produced"},
                            {"userDescriptionText", "The year the microphonearray was produced"},
                            {"regex", "^[0-9]{2}$"},
                            {"example", "16, year in two digits"}}));
  EXPECT_EQ(parameters[4]->GetName(), "Vendor ID");
  EXPECT_EQ(parameters[4]->AsList().Get("userDescriptionText").GetString(),
            "If the array is used for secret applications, the anonymous vendor id should be used, otherwise the "
            "public brellix version");
  EXPECT_EQ(production.ListFactorySettings().size(), 5u);
}

TEST_F(UsbProductionArray, BuildsTheSchemaFromTheParameters) {
  auto array = MakeArray();
  Production production(array.get());
  const ZqKeyValueList schema = production.GetFactorySettingsSchema().ToKeyValueList();
  EXPECT_EQ(schema.Get("type").GetString(), "object");
  const ZqKeyValueList& properties = schema.Get("properties").GetKeyValueList();
  EXPECT_EQ(properties.Size(), 5u);
  // Each case sets exactly one of the two optionals: typed settings carry a pattern, settings
  // picked from a list carry an enum. The test also checks that the other key is absent.
  struct Case {
    const char* key;
    std::string description;
    std::optional<std::string> pattern;
    std::optional<ZqValueList> values;
  };
  // For a setting with an example, the schema's description joins the user text and the example
  // with " eg. ", and its regex becomes the pattern. A setting with choices gets its user text
  // alone.
  const Case cases[] = {
      {"Serial number", "The microphonearray's serial number eg. 00032, serial number in digits, max 5", "^[0-9]{1,5}$",
       std::nullopt},
      {"BOM version", "The BOM version of the product eg. 3.2, bom version in digits, separated by '.'",
       "^[0-9]+\\.[0-9]+$", std::nullopt},
      {"Year produced", "The year the microphonearray was produced eg. 16, year in two digits", "^[0-9]{2}$",
       std::nullopt},
      {"Static config", "The microphonearray's static config, which indicates what kind of hardware the unit is",
       std::nullopt, ZqValueList{"XA-64-R_BOM3.2", "XA-64-R_v1.5", "XB-A7_v1"}},
      {"Vendor ID",
       "If the array is used for secret applications, the anonymous vendor id should be used, otherwise the public "
       "brellix version",
       std::nullopt, ZqValueList{"Anonymous vendor ID", "Brellix public vendor ID"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const ZqKeyValueList& property = properties.Get(c.key).GetKeyValueList();
    EXPECT_EQ(property.Get("type").GetString(), "string");
    EXPECT_EQ(property.Get("description").GetString(), c.description);
    EXPECT_EQ(property.HasKey("pattern"), c.pattern.has_value());
    if (c.pattern) {
      EXPECT_EQ(property.Get("pattern").GetString(), *c.pattern);
    }
    EXPECT_EQ(property.HasKey("enum"), c.values.has_value());
    if (c.values) {
      EXPECT_EQ(property.Get("enum").GetValueList(), *c.values);
    }
  }
}

TEST_F(UsbProductionArray, ChecksSettingsWithItsSchemaAsPythonJsonschemaDoes) {
  auto array = MakeArray();
  Production production(array.get());
  const ZqKeyValueList schema = production.GetFactorySettingsSchema().ToKeyValueList();
  struct Case {
    const char* serial;
    bool passes;
  };
  // One to five digits pass, so "123456" is one digit too long. The pattern is anchored at both
  // ends, which is why " 32" and "-32" fail although they contain valid digits.
  const Case cases[] = {{"32", true},  {"00032", true}, {"12345", true}, {"123456", false},
                        {"3a", false}, {"", false},     {"-32", false},  {" 32", false}};

  // Our validator.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    // The other settings keep the values of the example, so the answer depends on the serial
    // number alone.
    EXPECT_EQ(Json::Schema::Validate(AsList(Example({{Production::kSerialNumber, c.serial}})), schema).Passed(),
              c.passes);
  }

  // The same schema and settings under python3-jsonschema: the schema is a valid draft-7 schema
  // and gives the same answers.
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  // The C++ validator has already been checked by now, so its results do not depend on the Python
  // module.
  const ZqTestTempFolder folder;
  auto write = [&](const std::string& name, const ZqKeyValueList& list) {
    ZqJsonWriter::WriteKeyValueList(list, ZqFileIoStream::Open(folder / name, ZqStream::Mode::WriteTruncate),
                                    ZqJsonWriter::Compact, ZqJsonWriter::None);
  };
  write("schema.json", schema);
  // Collects one line per case in case order. The command lists the settings files in the same
  // order, so line n of the script's output belongs to case n.
  std::string expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    write("settings" + std::to_string(i) + ".json", AsList(Example({{Production::kSerialNumber, cases[i].serial}})));
    expected += cases[i].passes ? "pass\n" : "fail\n";
  }
  // check_schema raises an exception for an invalid schema, which ends the script with a nonzero
  // exit code; that failure is therefore told apart from a mere "fail" for some settings.
  ZqTestTempFolder::WriteFile(folder / "check.py",
                              "import json, sys, jsonschema\n"
                              "schema = json.load(open(sys.argv[1]))\n"
                              "jsonschema.Draft7Validator.check_schema(schema)\n"
                              "validator = jsonschema.Draft7Validator(schema)\n"
                              "for name in sys.argv[2:]:\n"
                              "    print('pass' if validator.is_valid(json.load(open(name))) else 'fail')\n");
  std::string command = "/usr/bin/python3 " + zqtest::Quoted((folder / "check.py").string()) + " " +
                        zqtest::Quoted((folder / "schema.json").string());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    command += " " + zqtest::Quoted((folder / ("settings" + std::to_string(i) + ".json")).string());
  }
  const zqtest::CommandResult result = zqtest::Run(command);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, expected);
}

TEST_F(UsbProductionArray, WithoutBuiltInConfigurationsHasNoSettingsToDescribe) {
  // Takes the place of the folders that SetUp filled, so no built-in configuration is found. The
  // upload must come after this line to land in the new folders.
  const ZqScopedXdgFolders empty;
  ASSERT_TRUE(resources::WriteUploaded({"XA-64-R_BOM3.2"}));
  auto array = MakeArray();
  Production production(array.get());
  // An upload alone is not enough: describing the settings fails as long as there is no built-in
  // configuration.
  EXPECT_THROW(production.GetFactorySettingsParameters(), std::out_of_range);
  EXPECT_THROW(production.GetFactorySettingsSchema(), std::out_of_range);

  // Writing needs the schema: nothing reaches the device.
  mController->ClearRequests();
  // Writing reports the same lack as a runtime_error with its own message, not as the out_of_range
  // of the two calls above.
  EXPECT_EQ(ZqThrownText([&] {
              production.WriteFactorySettings(Example({{Production::kStaticConfig, "XA-64-R_BOM3.2 (UPLOADED)"}}));
            }),
            "runtime_error: Factory settings cannot be checked without a built-in static configuration");
  EXPECT_TRUE(mController->Requests().empty());
  // The array is not marked as upgrading, because the settings are refused before that step.
  EXPECT_FALSE(array->FirmwareUpgradeInProgress());
}

TEST_F(UsbProductionArray, PlansTheNamesTheSettingsWrite) {
  struct Case {
    Settings settings;
    // In order: the type without its last dash part, the variant, and then the serial, article and
    // revision numbers that identify the device.
    Production::StaticConfigurationWrite expected;
  };
  // For the plain example, "XA-64-R_BOM3.2" splits at the underscore into the article XA-64-R and
  // the variant. Dropping the last dash part gives XA-64, which with "32" padded to five digits
  // becomes XA-64-00032; year and variant give Y16-BOM3.2. Padding never shortens, so "123456"
  // stays whole here and is left for the schema to reject. With an empty BOM version the variant
  // comes from the name, as in Y16-v1.5.
  const Case cases[] = {
      {Example(), {"XA-64", "BOM3.2", "XA-64-00032", "XA-64-R", "Y16-BOM3.2"}},
      {Example({{Production::kSerialNumber, "12345"}}), {"XA-64", "BOM3.2", "XA-64-12345", "XA-64-R", "Y16-BOM3.2"}},
      {Example({{Production::kSerialNumber, "123456"}}), {"XA-64", "BOM3.2", "XA-64-123456", "XA-64-R", "Y16-BOM3.2"}},
      {Example({{Production::kStaticConfig, "XB-A7_v1"}, {Production::kBomVersion, ""}}),
       {"XB", "v1", "XB-00032", "XB-A7", "Y16-v1"}},
      {Example({{Production::kStaticConfig, "XA-64-R_v1.5"}, {Production::kBomVersion, ""}}),
       {"XA-64", "v1.5", "XA-64-00032", "XA-64-R", "Y16-v1.5"}},
      {Example({{Production::kStaticConfig, "XA-64-R_BOM3.2 (UPLOADED)"}}),
       {"XA-64", "BOM3.2", "XA-64-00032", "XA-64-R", "Y16-BOM3.2"}},
      // The BOM version given wins over the name's.
      {Example({{Production::kStaticConfig, "XA-64-R_v1.5"}, {Production::kBomVersion, "4.0"}}),
       {"XA-64", "BOM4.0", "XA-64-00032", "XA-64-R", "Y16-BOM4.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.at(Production::kStaticConfig) + " / " + c.settings.at(Production::kSerialNumber));
    // Planning is static and works on the names alone: the "(UPLOADED)" case passes although this
    // test uploads nothing.
    EXPECT_EQ(Production::PlanStaticConfigurationWrite(c.settings), c.expected);
  }
}

TEST_F(UsbProductionArray, ReadsTheFactorySettingsBackFromTheIdentity) {
  ASSERT_TRUE(resources::WriteUploaded({"XB-A7_v2"}));
  struct Case {
    const char* what;
    std::string serial, article, revision;
    // Joined below with a major version of 1. Minor 5 makes 1.5, which leads to XA-64-R_v1.5 when
    // the revision "Y17-X" names no variant; minor 0 leads to no configuration in these cases.
    uint8_t configMinor;
    Settings expected;
  };
  const std::string vendor = Production::kPublicVendor;
  // The serial number is what follows the last dash, so XA-64-00032 gives 00032, while SN0001 has
  // no dash and is returned whole. Year and static config are present but empty when they cannot
  // be derived, whereas the BOM version key is left out unless the revision holds one.
  const Case cases[] = {
      {"written with a BOM version",
       "XA-64-00032",
       "XA-64-R",
       "Y16-BOM3.2",
       0,
       {{"Serial number", "00032"},
        {"Year produced", "16"},
        {"BOM version", "3.2"},
        {"Static config", "XA-64-R_BOM3.2"},
        {"Vendor ID", vendor}}},
      {"written with a variant",
       "XA-64-00032",
       "XA-64-R",
       "Y16-v1.5",
       0,
       {{"Serial number", "00032"}, {"Year produced", "16"}, {"Static config", "XA-64-R_v1.5"}, {"Vendor ID", vendor}}},
      {"found by the configuration version",
       "XA-64-00007",
       "XA-64-R",
       "Y17-X",
       5,
       {{"Serial number", "00007"}, {"Year produced", "17"}, {"Static config", "XA-64-R_v1.5"}, {"Vendor ID", vendor}}},
      {"an upload is not found again",
       "XB-00032",
       "XB-A7",
       "Y16-v2",
       0,
       {{"Serial number", "00032"}, {"Year produced", "16"}, {"Static config", ""}, {"Vendor ID", vendor}}},
      {"empty revision",
       "XA-64-00032",
       "XA-64-R",
       "",
       0,
       {{"Serial number", "00032"}, {"Year produced", ""}, {"Static config", ""}, {"Vendor ID", vendor}}},
      {"no dash",
       "SN0001",
       "",
       "B",
       0,
       {{"Serial number", "SN0001"}, {"Year produced", ""}, {"Static config", ""}, {"Vendor ID", vendor}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto array = MakeArray([&](ZqSimulatedArrayController& controller) {
      controller.version.serialNumber = c.serial;
      controller.version.articleNumber = c.article;
      controller.version.revisionNumber = c.revision;
      controller.version.configMajor = 1;
      controller.version.configMinor = c.configMinor;
    });
    // The whole map is compared, so an unexpected extra key fails as well, for instance a BOM
    // version for a device written with a variant.
    EXPECT_EQ(Production(array.get()).ReadFactorySettings(), c.expected);
  }
}

TEST_F(UsbProductionArray, ReadsBackTheSettingsItWrites) {
  // One upload shares its name with a built-in configuration and the other has no built-in
  // counterpart; the last two cases depend on that difference.
  ASSERT_TRUE(resources::WriteUploaded({"XC-16-S_BOM1.0", "XA-64-R_BOM3.2"}));
  struct Case {
    Settings written;
    Settings readBack;
  };
  const std::string vendor = Production::kPublicVendor;
  // Reading back gives a normal form, not the text that was written: "32" goes through XA-64-00032
  // and returns as "00032", an empty BOM version returns as a missing key, and the upload suffix
  // is gone.
  const Case cases[] = {
      {Example(),
       {{"Serial number", "00032"},
        {"Year produced", "16"},
        {"BOM version", "3.2"},
        {"Static config", "XA-64-R_BOM3.2"},
        {"Vendor ID", vendor}}},
      {Example({{Production::kStaticConfig, "XA-64-R_v1.5"},
                {Production::kBomVersion, ""},
                {Production::kSerialNumber, "12345"}}),
       {{"Serial number", "12345"}, {"Year produced", "16"}, {"Static config", "XA-64-R_v1.5"}, {"Vendor ID", vendor}}},
      {Example(
           {{Production::kStaticConfig, "XB-A7_v1"}, {Production::kBomVersion, ""}, {Production::kYearProduced, "21"}}),
       {{"Serial number", "00032"}, {"Year produced", "21"}, {"Static config", "XB-A7_v1"}, {"Vendor ID", vendor}}},
      // An upload of a built-in type reads back as the built-in one; an upload alone is not found.
      {Example({{Production::kStaticConfig, "XA-64-R_BOM3.2 (UPLOADED)"}}),
       {{"Serial number", "00032"},
        {"Year produced", "16"},
        {"BOM version", "3.2"},
        {"Static config", "XA-64-R_BOM3.2"},
        {"Vendor ID", vendor}}},
      {Example({{Production::kStaticConfig, "XC-16-S_BOM1.0 (UPLOADED)"}, {Production::kBomVersion, "1.0"}}),
       {{"Serial number", "00032"},
        {"Year produced", "16"},
        {"BOM version", "1.0"},
        {"Static config", ""},
        {"Vendor ID", vendor}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written.at(Production::kStaticConfig));
    // Nothing is programmed here. The planned numbers are put straight into the simulated version,
    // which tests that planning and reading are inverse to each other without involving the write.
    const Production::StaticConfigurationWrite write = Production::PlanStaticConfigurationWrite(c.written);
    auto array = MakeArray([&](ZqSimulatedArrayController& controller) {
      controller.version.serialNumber = write.serialNumber;
      controller.version.articleNumber = write.articleNumber;
      controller.version.revisionNumber = write.revisionNumber;
    });
    EXPECT_EQ(Production(array.get()).ReadFactorySettings(), c.readBack);
  }
}

TEST_F(UsbProductionArray, ReadsTheVendorIdOfTheUsbDevice) {
  struct Case {
    uint16_t vendor;
    std::optional<std::string> expected;
  };
  // An ID that is neither of the two known ones leaves the key out of the settings instead of
  // giving an empty or made-up value.
  const Case cases[] = {{0x2E33, "Brellix public vendor ID"}, {0x9988, "Anonymous vendor ID"}, {0x1234, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vendor);
    auto array = MakeArray();
    // Changed after the array was made, so the expected name can only appear if the ID is looked
    // up when the settings are read.
    mController->reportedVendorId = c.vendor;
    const Settings settings = Production(array.get()).ReadFactorySettings();
    EXPECT_EQ(settings.count("Vendor ID"), c.expected ? 1u : 0u);
    if (c.expected) {
      EXPECT_EQ(settings.at("Vendor ID"), *c.expected);
    }
  }
}

TEST_F(UsbProductionArray, RefusesToGuessBetweenTwoFittingConfigurations) {
  // Together with XA-64-R_BOM3.2 from SetUp there are now two names that start with the article
  // XA-64-R and end in BOM3.2, so the identity below fits both.
  ASSERT_TRUE(resources::WriteInternal({"XA-64-R-2_BOM3.2"}));
  auto array = MakeArray([](ZqSimulatedArrayController& controller) {
    controller.version.articleNumber = "XA-64-R";
    controller.version.revisionNumber = "Y16-BOM3.2";
  });
  EXPECT_EQ(ZqThrownText([&] { Production(array.get()).ReadFactorySettings(); }),
            "runtime_error: Have not matched for bom yet, please fix");
}

TEST_F(UsbProductionArray, RefusesFaultySettingsBeforeAnythingReachesTheDevice) {
  // The name is well formed and the file exists, so this case gets past the name checks and fails
  // only when the archive is opened.
  ZqTestTempFolder::WriteFile(configs::UploadedFolder() / "XA-64-Z_BOM3.2.zip", "not a zip archive");
  Settings withoutVendor = Example();
  // A missing key is a different case from a wrong value: it surfaces as the out_of_range that
  // std::map::at throws.
  withoutVendor.erase(Production::kVendorId);
  struct Case {
    Settings settings;
    std::string error;
  };
  // The cases without an underscore or without text after it also empty the BOM version, since a
  // given BOM version would supply the variant that the name lacks.
  const Case cases[] = {
      {Example({{Production::kStaticConfig, "XA_v1"}}),
       "runtime_error: Format error in static config, could not split from -"},
      {Example({{Production::kStaticConfig, "XA-64-R"}, {Production::kBomVersion, ""}}),
       "runtime_error: Format error in static config, could not split from _"},
      {Example({{Production::kStaticConfig, "XA-64-R_"}, {Production::kBomVersion, ""}}),
       "runtime_error: Format error in static config, could not split from _"},
      {Example({{Production::kStaticConfig, "XZ-01-Q_BOM1.0"}}),
       "runtime_error: Unknown static config: 'XZ-01-Q_BOM1.0'"},
      {Example({{Production::kStaticConfig, "XA-64-Z_BOM3.2 (UPLOADED)"}}), "runtime_error: No zip archive"},
      {Example({{Production::kVendorId, "Public"}}), "runtime_error: Unknown USB vendor ID requested."},
      {withoutVendor, "out_of_range: map::at"},
      {Example({{Production::kSerialNumber, "3a"}}),
       "runtime_error: Factory settings do not match their schema: Json schema validation failed\n"},
      {Example({{Production::kYearProduced, "2016"}}),
       "runtime_error: Factory settings do not match their schema: Json schema validation failed\n"},
      {Example({{Production::kBomVersion, "3"}}),
       "runtime_error: Factory settings do not match their schema: Json schema validation failed\n"},
  };
  // One array serves all the cases, which works because a refused write must leave it as it was.
  // The reset count is never cleared, so its check covers the earlier cases too.
  auto array = MakeArray();
  Production production(array.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    mController->ClearRequests();
    const std::string thrown = ZqThrownText([&] { production.WriteFactorySettings(c.settings); });
    // Only the beginning is compared, because the schema errors continue with the validator's
    // details after the line break.
    EXPECT_EQ(thrown.substr(0, c.error.size()), c.error);
    // Refusal comes before any traffic, so not even a read or a log entry may show up here.
    EXPECT_TRUE(mController->Requests().empty());
    EXPECT_FALSE(array->FirmwareUpgradeInProgress());
    EXPECT_EQ(mController->resetCount, 0);
  }
}

TEST_F(UsbProductionArray, ProgramsTheStaticConfigurationAndReboots) {
  struct Case {
    Settings settings;
    std::string serial, article, revision;
    bool anonymous;
    int microphones;  // of the type written
  };
  ASSERT_TRUE(resources::WriteUploaded({"XC-16-S_BOM1.0"}));
  const Case cases[] = {
      {Example(), "XA-64-00032", "XA-64-R", "Y16-BOM3.2", false, 64},
      {Example({{Production::kStaticConfig, "XA-64-R_v1.5"},
                {Production::kBomVersion, ""},
                {Production::kSerialNumber, "7"},
                {Production::kVendorId, Production::kAnonymousVendor}}),
       "XA-64-00007", "XA-64-R", "Y16-v1.5", true, 64},
      {Example({{Production::kStaticConfig, "XC-16-S_BOM1.0 (UPLOADED)"}, {Production::kBomVersion, "1.0"}}),
       "XC-16-00032", "XC-16-S", "Y16-BOM1.0", false, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    auto array = MakeArray(ZqSimulatedUsbArrayDescription(), [](ZqSimulatedArrayController& controller) {
      // The host context lies after the log area a static configuration sets up.
      sim::PutLittleEndian(controller.requests.eeprom, 4, 0x8000, 4);
    });
    Production production(array.get());
    // The return value is the full serial number as stored on the device, not the setting that was
    // passed: "7" returns as XA-64-00007.
    EXPECT_EQ(production.WriteFactorySettings(c.settings), c.serial);
    // The mark stays set after a successful write too; this array object is not expected to return
    // to normal use after the reboot.
    EXPECT_TRUE(array->FirmwareUpgradeInProgress());
    EXPECT_EQ(mController->resetCount, 1);
    EXPECT_EQ(StoredLogTexts(*mController).back(), "Wrote static factory settings ");
    // Byte 24 of the EEPROM is nonzero exactly when the anonymous vendor was chosen, which only
    // the second case does.
    EXPECT_EQ(mController->requests.eeprom[24] != 0, c.anonymous) << "the anonymous hardware flag";

    // The identity record of the identification page.
    const std::vector<uint8_t> page = mController->production.IdPage();
    // Each text field is 32 bytes long and ends at its first zero byte, so the fields start at 2,
    // 2 + 32 = 34 and 34 + 32 = 66. Limiting the search to 32 bytes keeps a full field from
    // running into the next.
    auto text = [&](std::size_t at) {
      return std::string(page.begin() + at, std::find(page.begin() + at, page.begin() + at + 32, 0));
    };
    EXPECT_EQ(text(2), c.serial);
    EXPECT_EQ(text(34), c.article);
    EXPECT_EQ(text(66), c.revision);

    // The array that comes back describes the configuration's type.
    array.reset();
    // Built over the same controller after the first array was released, so the microphone count
    // comes from what was programmed. The third case expects 16 where the others expect 64.
    const auto again = sim::MakeArray(mController);
    EXPECT_EQ(again->GetArrayDescription().GetMicrophoneElementCount(), c.microphones);
  }
}

TEST_F(UsbProductionArray, StaysMarkedAsUpgradingWhenTheWriteFails) {
  // The production device refuses an article number of 32 characters or more.
  const std::string name = "XA-64-" + std::string(30, 'R') + "_BOM3.2";
  // The article number is the part before the underscore, 6 + 30 = 36 characters. Writing the file
  // as a built-in configuration makes the name a permitted choice, so the settings pass the schema
  // and the failure comes later, during the write.
  ASSERT_TRUE(resources::WriteInternal({name}));
  auto array = MakeArray();
  Production production(array.get());
  // The helper returns "(nothing thrown)" when the call succeeds, so this asks for an exception
  // without fixing its text.
  EXPECT_NE(ZqThrownText([&] {
              production.WriteFactorySettings(Example({{Production::kStaticConfig, name}}));
            }),
            "(nothing thrown)");
  // Settings refused up front leave this mark unset; here the write had begun, so the mark
  // remains, and no reboot follows.
  EXPECT_TRUE(array->FirmwareUpgradeInProgress());
  EXPECT_EQ(mController->resetCount, 0);
}

TEST_F(UsbProductionArray, AnswersTheSensorCalibrationType) {
  struct Case {
    const char* serial;
    bool sensors;
    std::string expected;
  };
  // Without sensors the answer is 0 and even an empty serial number is accepted. With sensors it
  // is 1, or 2 when the serial contains "QRD-910IP" at any position and in any letter case;
  // QRD-910-00003 lacks the "IP" and stays at 1.
  const Case cases[] = {
      {"", false, "0"},
      {"SN-0001", false, "0"},
      {"SN-0001", true, "1"},
      {"QRD-910IP-00003", true, "2"},
      {"xx-Qrd-910iP", true, "2"},
      {"QRD-910-00003", true, "1"},
      {"", true, "runtime_error: Array serial number was empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.serial) + (c.sensors ? " with sensors" : ""));
    auto array =
        MakeArray(c.sensors ? ZqSimulatedUsbArrayDescription().AddImu(0, 1, 0x6B) : ZqSimulatedUsbArrayDescription(),
                  [&](ZqSimulatedArrayController& controller) { controller.version.serialNumber = c.serial; });
    // Makes sure the description really led to a sensor stream; otherwise the cases with sensors
    // would test the wrong branch.
    ASSERT_EQ(array->HasArraySensorStream(), c.sensors);
    std::string answer;
    const std::string thrown =
        ZqThrownText([&] { answer = std::to_string(Production(array.get()).GetSensorCalibrationType()); });
    // `answer` stays empty when the call throws, so one expected string can hold either a number
    // or an error text.
    EXPECT_EQ(answer.empty() ? thrown : answer, c.expected);
  }
}

TEST_F(UsbProductionArray, WritesEachItemIntoTheHostContextAndRebootsForCalibrations) {
  struct Case {
    const char* what;
    std::function<void(Production&)> write;
    std::function<void(const ZqMorvaneHostContext&)> check;
    int reboots;
    const char* item;  // of the log texts
  };
  // The camera case captures this vector by reference, so it has to outlive the table of cases.
  const std::vector<std::shared_ptr<const CameraLens>> lenses = {sim::Lens(0.1, 0.2), sim::Lens(0.3, 0.4)};
  const Case cases[] = {
      {"assembly information", [](Production& p) { p.WriteAssemblyInfo(Assembly("S-1")); },
       [](const ZqMorvaneHostContext& c) { EXPECT_EQ(c.GetArrayAssemblyInfo(), Assembly("S-1")); }, 0, "assembly info"},
      {"camera calibrations", [&](Production& p) { p.WriteCameraCalibration(lenses); },
       [](const ZqMorvaneHostContext& c) { EXPECT_EQ(c.GetCameraCalibration("SN-0001").size(), 2u); }, 1,
       "camera calibration"},
      {"sensor calibration", [](Production& p) { p.WriteSensorCalibration(SensorCalibration(0.5)); },
       [](const ZqMorvaneHostContext& c) {
         EXPECT_EQ(c.GetSensorCalibration().GetList(), SensorCalibration(0.5).GetList());
       },
       1, "sensor calibration"},
      {"audio calibration",
       [](Production& p) {
         p.WriteAudioCalibration(std::make_shared<const ZqAudioCalibration>(std::vector<std::string>{"M2"}));
       },
       [](const ZqMorvaneHostContext& c) {
         // ASSERT_TRUE returns from this lambda only. That keeps the next line from using a null
         // pointer, but the test itself goes on.
         ASSERT_TRUE(c.GetAudioCalibration());
         EXPECT_EQ(c.GetAudioCalibration()->GetDisabledElements(), std::vector<std::string>{"M2"});
       },
       1, "audio calibration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto array = MakeArray();
    // The other items stay as they were.
    ZqMorvaneHostContext before;
    // Both items differ from what the cases write, so the checks at the end can tell a kept item
    // from an overwritten or lost one.
    before.SetArrayAssemblyInfo(Assembly("S-0"));
    before.SetAudioCalibration(ZqAudioCalibration(std::vector<std::string>{"M0"}));
    sim::PutHostContext(*mController, before);
    // Counted after the array was made, so that pauses during its construction are not mistaken
    // for pauses of the write.
    const std::size_t pauses = mPauses.Pauses().size();
    Production production(array.get());
    c.write(production);
    const ZqMorvaneHostContext stored = sim::StoredHostContext(*mController);
    c.check(stored);
    EXPECT_EQ(mController->resetCount, c.reboots);
    const std::string item = c.item;
    // A context is already stored, so the first record can give its size. Both sizes are 32768
    // although an item was added: the stored size does not grow with the content.
    EXPECT_EQ(StoredLogTexts(*mController),
              (std::vector<std::string>{"Starting " + item + " writing, size of host context before: 32768",
                                        "Ended " + item + " writing, size of host context after: 32768"}));
    if (c.reboots > 0) {
      ASSERT_EQ(mPauses.Pauses().size(), pauses + 1);
      EXPECT_EQ(mPauses.Pauses().back(), std::chrono::milliseconds(500)) << "the write settles before the reboot";
    }
    // The item that the case itself wrote is skipped here and below, because its old value is
    // meant to be gone.
    if (std::string(c.what) != "assembly information") {
      EXPECT_EQ(stored.GetArrayAssemblyInfo(), Assembly("S-0"));
    }
    if (std::string(c.what) != "audio calibration") {
      EXPECT_EQ(stored.GetAudioCalibration()->GetDisabledElements(), std::vector<std::string>{"M0"});
    }
  }
}

TEST_F(UsbProductionArray, ReadsWhatItWroteFromTheDeviceAgain) {
  auto array = MakeArray();
  Production production(array.get());
  // With nothing stored, the getters answer with empty or null results instead of throwing.
  EXPECT_TRUE(production.GetAssemblyInfo().IsEmpty()) << "no host context";
  EXPECT_FALSE(production.GetAudioCalibration());
  EXPECT_TRUE(production.GetSensorCalibration().GetList().IsEmpty());

  production.WriteAssemblyInfo(Assembly("S-7"));
  // Unlike a write over an existing context, the first record names no size, since there was no
  // context before.
  EXPECT_EQ(StoredLogTexts(*mController),
            (std::vector<std::string>{"Starting assembly info writing",
                                      "Ended assembly info writing, size of host context after: 32768"}));
  EXPECT_EQ(mController->resetCount, 0);
  EXPECT_EQ(production.GetAssemblyInfo(), Assembly("S-7"));
  const ZqMorvaneHostContext stored = sim::StoredHostContext(*mController);
  EXPECT_EQ(stored.GetArrayAssemblyInfo(), Assembly("S-7"));
  EXPECT_EQ(stored.Encode()->Size(), 32768u);
  EXPECT_FALSE(stored.GetAudioCalibration()) << "only the assembly information";
  EXPECT_TRUE(stored.GetCameraCalibration("").empty());

  production.WriteSensorCalibration(SensorCalibration(0.25));
  // Read through the same production object that did the writing, so a value remembered from
  // before the write would show up here.
  EXPECT_EQ(production.GetSensorCalibration().GetList(), SensorCalibration(0.25).GetList());
  production.WriteAudioCalibration(std::make_shared<const ZqAudioCalibration>(std::vector<std::string>{"M1", "M3"}));
  EXPECT_EQ(production.GetAudioCalibration()->GetDisabledElements(), (std::vector<std::string>{"M1", "M3"}));
  // Written first and followed by two calibration writes; each write has to carry the items
  // already stored along with its own.
  EXPECT_EQ(production.GetAssemblyInfo(), Assembly("S-7"));
}

TEST_F(UsbProductionArray, ForgetsTheCameraLensesItWrote) {
  auto description = ZqSimulatedUsbArrayDescription();
  auto controller = sim::MakeController(9, description);
  ZqMorvaneHostContext context;
  context.SetCameraCalibration({sim::Lens(0.1, 0.0)});
  // Stored before the array is made, so the array finds one lens on the device.
  sim::PutHostContext(*controller, context);
  auto array = sim::MakeArray(controller);
  Production production(array.get());
  // Shows that the lens was loaded; without this, the empty results after the write would prove
  // nothing.
  ASSERT_EQ(production.GetCameraCalibration().size(), 1u);
  production.WriteCameraCalibration({sim::Lens(0.2, 0.0), sim::Lens(0.3, 0.0)});
  // After the write this object returns neither the old lens nor the two new ones, while the
  // device itself holds both new ones.
  EXPECT_TRUE(production.GetCameraCalibration().empty());
  EXPECT_TRUE(production.GetCameraLenses().empty());
  EXPECT_EQ(sim::StoredHostContext(*controller).GetCameraCalibration("SN-0001").size(), 2u);
}

TEST_F(UsbProductionArray, RefusesEmptyWritesWithoutTouchingTheDevice) {
  auto array = MakeArray();
  Production production(array.get());
  mController->ClearRequests();
  EXPECT_EQ(ZqThrownText([&] { production.WriteAudioCalibration(nullptr); }),
            "invalid_argument: There is no audio calibration to write");
  EXPECT_EQ(ZqThrownText([&] { production.WriteDeviceChangelogEntry(ZqTimestamp::Now(), ""); }),
            "runtime_error: There is no text in the log entry");
  // The refusal comes before the "Starting" log record, which would otherwise appear here as a
  // request.
  EXPECT_TRUE(mController->Requests().empty());
  EXPECT_EQ(mController->resetCount, 0);
}

TEST_F(UsbProductionArray, KeepsTheChangelogInTheProductionLog) {
  auto array = MakeArray();
  Production production(array.get());
  EXPECT_TRUE(production.GetDeviceChangelog().empty());
  const ZqTimestamp first("2024/05/06 07:08:09.123");
  const ZqTimestamp second("2024/05/06 07:08:10.000");
  // The later entry is written first, so that order of time and order of writing differ and the
  // two checks below can tell them apart.
  production.WriteDeviceChangelogEntry(second, "Replaced the front board");
  production.WriteDeviceChangelogEntry(first, "Calibrated");
  // The changelog is returned in order of time, whereas the raw log keeps the records in the order
  // they were written.
  EXPECT_EQ(production.GetDeviceChangelog(),
            (Production::DeviceChangelog{{first, "Calibrated"}, {second, "Replaced the front board"}}));
  EXPECT_EQ(StoredLogTexts(*mController), (std::vector<std::string>{"Replaced the front board", "Calibrated"}));
  // Entries of one time are all listed, in the order they were written.
  production.WriteDeviceChangelogEntry(first, "Checked");
  // A second entry with the same time does not replace the first: "Calibrated" stays and "Checked"
  // follows it, both ahead of the later time.
  EXPECT_EQ(
      production.GetDeviceChangelog(),
      (Production::DeviceChangelog{{first, "Calibrated"}, {first, "Checked"}, {second, "Replaced the front board"}}));
}

TEST_F(UsbProductionArray, KeepsTheStoredContextWhenTheDeviceRefusesTheWrite) {
  ZqMorvaneHostContext before;
  before.SetArrayAssemblyInfo(Assembly("S-0"));
  // Uses API minor 5 instead of the default 9, because the refusals below act on EEPROM writes
  // that arrive as endpoint 0 requests.
  auto array = MakeArray(
      ZqSimulatedUsbArrayDescription(),
      [&](ZqSimulatedArrayController& controller) { sim::PutHostContext(controller, before); }, 5);
  Production production(array.get());
  // The log lies below the host context, so the "Starting" record still gets through and only the
  // context itself is refused.
  RefuseEepromWrites(*mController, [](uint16_t address) { return address >= sim::kHostContextOffset; });
  EXPECT_NE(ZqThrownText([&] { production.WriteAssemblyInfo(Assembly("S-1")); }), "(nothing thrown)");
  // A "Starting" record without its "Ended" record is the trace that an interrupted write leaves
  // on the device.
  EXPECT_EQ(StoredLogTexts(*mController),
            std::vector<std::string>{"Starting assembly info writing, size of host context before: 32768"});
  // The lock was released, and the context read before the write is kept: a retry writes it
  // whole again, whatever the failed write left on the device.
  EXPECT_EQ(production.GetAssemblyInfo(), Assembly("S-0"));
  // From here on every write is accepted, so the next call can show which context it starts from.
  RefuseEepromWrites(*mController, [](uint16_t) { return false; });
  production.WriteAudioCalibration(std::make_shared<const ZqAudioCalibration>(std::vector<std::string>{"M1"}));
  EXPECT_EQ(sim::StoredHostContext(*mController).GetArrayAssemblyInfo(), Assembly("S-0"));
}

TEST_F(UsbProductionArray, ReadsTheWrittenContextAgainWhenTheLastLogEntryFails) {
  ZqMorvaneHostContext before;
  before.SetArrayAssemblyInfo(Assembly("S-0"));
  auto array = MakeArray(
      ZqSimulatedUsbArrayDescription(),
      [&](ZqSimulatedArrayController& controller) { sim::PutHostContext(controller, before); }, 5);
  Production production(array.get());
  // The second record of the log lies at 0x200.
  RefuseEepromWrites(*mController, [](uint16_t address) { return address >= 0x200 && address < 0x300; });
  EXPECT_NE(ZqThrownText([&] { production.WriteAssemblyInfo(Assembly("S-1")); }), "(nothing thrown)");
  EXPECT_EQ(sim::StoredHostContext(*mController).GetArrayAssemblyInfo(), Assembly("S-1"));
  // The context read earlier must not be used any more: S-1 is on the device, and answering S-0
  // would let the next write put the old assembly information back.
  EXPECT_EQ(production.GetAssemblyInfo(), Assembly("S-1"));

  // The next write starts from what the device holds and keeps the assembly information.
  RefuseEepromWrites(*mController, [](uint16_t) { return false; });
  production.WriteAudioCalibration(std::make_shared<const ZqAudioCalibration>(std::vector<std::string>{"M1"}));
  EXPECT_EQ(sim::StoredHostContext(*mController).GetArrayAssemblyInfo(), Assembly("S-1"));
}

TEST_F(UsbProductionArray, WritesUnderTheLockOfTheArraysReaders) {
  auto array = MakeArray();
  // Writer and reader are separate production objects over one array, so a lock kept inside either
  // of them would not protect the other.
  Production writer(array.get());
  const auto reader = array->GetProductionMicrophoneArray();
  std::atomic<bool> done{false};
  // Needs no lock of its own: only the reading thread touches it until the join, and the main
  // thread only afterwards.
  std::vector<std::string> seen;
  std::thread reading([&] {
    while (!done.load()) {
      const ZqArrayAssemblyInfo info = reader->GetAssemblyInfo();
      // An empty info is a valid answer before the first write and is recorded as an empty string.
      seen.push_back(info.IsEmpty() ? "" : info.PartAtIndex(0).serial);
      // Reads a second item from the same context, which adds readers that compete with the
      // writes.
      reader->GetAudioCalibration();
    }
  });
  for (int i = 1; i <= 5; ++i) writer.WriteAssemblyInfo(Assembly("S-" + std::to_string(i)));
  done = true;
  // Joining first makes the entries in `seen` visible to this thread and ends all access to them
  // from the other.
  reading.join();
  // Every read saw one whole context.
  for (const std::string& serial : seen) {
    // The values written are S-1 to S-5, so a valid serial is empty or has three characters
    // starting with "S-"; a half-written context would give something else or fail to decode.
    EXPECT_TRUE(serial.empty() || (serial.size() == 3 && serial.rfind("S-", 0) == 0)) << serial;
  }
  // The reader has to see the last write made through the other object, and not a context it read
  // earlier.
  EXPECT_EQ(reader->GetAssemblyInfo(), Assembly("S-5"));
}

}  // namespace

}  // namespace zq_usb_production_mic_array_gen1_test
