// The unit's factory setup: written by its tasks, read back, compared, and reached through the
// unit's platform; the card's settings written to the simulated main controller card through the
// hardware controller's factory operations.
#include <zqf/quillback/FendralDisplayDevice.h>
#include <zqf/quillback/FendralFactorySetup.h>
#include <zqf/quillback/FendralHardwareController.h>
#include <zqf/quillback/FendralUnitPlatform.h>
#include <zqf/text/ZqBase64.h>

#include "quillback/FendralHardwareTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Only a folder is given to the setup here, so the request yields a single task, the one that
// writes the file.
TEST(FendralFactorySetupTest, TheTaskWritesTheSettingsThatAreThenReadAndVerified) {
  ZqTestTempFolder folder;
  const FendralFactorySetup setup(folder.Path());
  // With no file written yet, reading throws instead of giving an empty list.
  EXPECT_EQ(ZqThrownText([&] { setup.ReadSettings(); }), "runtime_error: No factory settings on this unit");
  const ZqKeyValueList request{{"command", "TrunnelWriteFactory"}, {"id", 4}, {"serial", "FN-0042"}, {"revision", 3}};
  std::vector<FactorySetupTask> tasks = setup.GetSetupTasks(request);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].name, "write_factory_settings");
  std::vector<double> progress;
  // Four keys go in but "2" is reported: "command" and "id" belong to the request and are not
  // stored, which leaves "serial" and "revision".
  const auto pairs = tasks[0].action([&](double value) { progress.push_back(value); });
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"keys", "2"}}));
  EXPECT_EQ(progress, (std::vector<double>{0.0, 1.0}));
  // The text is compared literally, so the file is compact JSON with the keys in the request's
  // order and the number kept as a number.
  EXPECT_EQ(ZqTestTempFolder::ReadFile(folder.Path() / "factory_settings.json"),
            R"({"serial":"FN-0042","revision":3})");
  EXPECT_EQ(setup.ReadSettings(), (ZqKeyValueList{{"serial", "FN-0042"}, {"revision", 3}}));
  // The whole request is passed, "command" and "id" included. Those two are not in the file and
  // must be skipped, or this would fail as 'colour' does below.
  setup.VerifySettings(request);
  EXPECT_EQ(ZqThrownText([&] {
              setup.VerifySettings(ZqKeyValueList{{"serial", "FN-0043"}});
            }),
            R"(runtime_error: Factory setting 'serial' differs: expected "FN-0043", found "FN-0042")");
  EXPECT_EQ(ZqThrownText([&] {
              setup.VerifySettings(ZqKeyValueList{{"colour", "red"}});
            }),
            "runtime_error: Factory setting 'colour' is missing");
  EXPECT_EQ(setup.GetSettingsSchema().Get("type").GetString(), "object");
  EXPECT_FALSE(setup.GetSettingsSchema().HasKey("required")) << "any key may be set";
}

// Keeps the order of the tasks, because the tests compare the sequence and not just the set of
// names.
std::vector<std::string> Names(const std::vector<FactorySetupTask>& tasks) {
  std::vector<std::string> names;
  for (const FactorySetupTask& task : tasks) names.push_back(task.name);
  return names;
}

// The card's settings go to the simulated card while it is on the bus: its factory data is read
// back from it, its display shows the operator's instructions, and the other keys are kept in
// the file as before. Card settings of the wrong form are refused before anything runs.
TEST(FendralFactorySetupTest, TheCardsSettingsGoToTheConnectedCardThroughItsFactoryOperations) {
  ZqTestTempFolder folder;
  ZqConnectedSimulatedCard connected;
  ZqSimulatedCardOnBus& rig = connected.rig;
  const std::shared_ptr<FendralHardwareController> hardware = connected.hardware;
  ASSERT_TRUE(hardware->IsConnected());
  // The setup gets the controller by calling this function. The captured shared pointer keeps the
  // controller alive for as long as the setup holds the function.
  const FendralFactorySetup setup(folder.Path(), [hardware] { return hardware; });

  // 24 bytes encode to 32 Base64 characters without padding, and the same text is expected back
  // from the card further down.
  const std::vector<uint8_t> production(24, 0x5A);
  const std::string data = ZqBase64::Encode(production.data(), production.size());
  const ZqValueList entries{ZqValue(ZqKeyValueList{{"cardId", 2510054}, {"version", "1.3"}, {"data", data}})};
  const ZqKeyValueList request{{"command", "TrunnelWriteFactory"},
                               {"serial", "FN-0042"},
                               {"defaultData", ZqValueList{2510054, 2510064, 2510066, 2510068, 2510063}},
                               {"factoryData", entries},
                               {"minimumFirmwareVersion", "2.7"},
                               {"productionRelease", true}};
  // Taken before any task has run, so that the later comparison shows a change made by the tasks.
  const std::vector<uint8_t> erased = rig.card.GetEepromNodeMemory(0x0011, 0);
  const std::vector<FactorySetupTask> tasks = setup.GetSetupTasks(request);
  // The display tasks enclose the writes, and the file comes after the card's own settings.
  // "serial" has no task of its own and goes with the file; "command" yields none.
  EXPECT_EQ(Names(tasks),
            (std::vector<std::string>{"show_setup_in_progress", "write_default_data", "write_factory_data",
                                      "write_minimum_firmware_version", "write_production_release_flag",
                                      "write_factory_settings", "show_setup_done"}));
  std::vector<std::vector<std::pair<std::string, std::string>>> measured;
  // The tasks run in the order they were given, and measured[i] belongs to tasks[i], so the
  // indices below follow the list of names above.
  for (const FactorySetupTask& task : tasks) measured.push_back(task.action([](double) {}));
  // One for each of the five ids in "defaultData".
  EXPECT_EQ(measured[1], (std::vector<std::pair<std::string, std::string>>{{"cards", "5"}}));
  EXPECT_EQ(measured[3], (std::vector<std::pair<std::string, std::string>>{{"version", "2.7"}}));
  EXPECT_EQ(measured[4], (std::vector<std::pair<std::string, std::string>>{{"flag", "true"}}));
  EXPECT_FALSE(hardware->IsConnected()) << "the writes took the live connection down";
  EXPECT_NE(rig.card.GetEepromNodeMemory(0x0011, 0), erased) << "the card's memory holds what was written";

  // The card's factory data as the card holds it now, beside the file's other keys.
  const ZqKeyValueList read = setup.ReadSettings();
  EXPECT_EQ(read.Get("serial").GetString(), "FN-0042");
  // The entry is looked up by its card id, as the list may hold other cards too. Without this flag
  // a list lacking the id would pass with nothing compared.
  bool found = false;
  for (const ZqValue& entry : read.Get("factoryData").GetValueList()) {
    const ZqKeyValueList& card = entry.GetKeyValueList();
    if (card.Get("cardId").GetInt() != 2510054) continue;
    found = true;
    EXPECT_EQ(card.Get("version").GetString(), "1.3");
    EXPECT_EQ(card.Get("data").GetString(), data);
  }
  EXPECT_TRUE(found) << "the Plumet card's entry";
  // The same request that was written verifies against what is read back, though the settings now
  // lie partly on the card and partly in the file.
  setup.VerifySettings(request);
  // Differs from the written entry in the version alone, 1.4 against 1.3, which must be enough to
  // fail the comparison.
  const ZqValueList other{ZqValue(ZqKeyValueList{{"cardId", 2510054}, {"version", "1.4"}, {"data", data}})};
  // rfind with position 0 matches only at the start of the text, so 0 means that the message
  // begins this way. The rest of the message, with the value found, is left open.
  EXPECT_EQ(
      ZqThrownText([&] {
        setup.VerifySettings(ZqKeyValueList{{"factoryData", other}});
      })
          .rfind("runtime_error: Factory setting 'factoryData' differs: expected [{\"cardId\":2510054,\"version\":"
                 "\"1.4\"",
                 0),
      0u);
  // The display shows that the setup is done: six rows, the second empty.
  EXPECT_EQ(rig.card.GetBrightness(), 15);
  const std::vector<uint8_t> frame = rig.card.LastScreenFrame();
  ASSERT_EQ(frame.size(), FendralDisplayDevice::kFrameBytes);
  // A dark band between two lit ones tells lines of text from an evenly filled frame.
  EXPECT_TRUE(ZqCardFrameRowsLit(frame, 12, 36));
  EXPECT_FALSE(ZqCardFrameRowsLit(frame, 38, 58));
  EXPECT_TRUE(ZqCardFrameRowsLit(frame, 132, 156));

  // The text leaves out the "runtime_error: " that ZqThrownText puts in front; the loop below adds
  // it.
  struct Refusal {
    ZqKeyValueList settings;
    std::string text;
  };
  // Each case holds a single faulty setting, so the message can come from that one only. "2.7.1"
  // fails where the "2.7" of the request above is accepted.
  const std::vector<Refusal> refusals = {
      {{{"defaultData", ZqValueList{7}}}, "Factory setting 'defaultData' holds a card id of no card: 7"},
      {{{"defaultData", 2510054}}, "Factory setting 'defaultData' is no list"},
      {{{"minimumFirmwareVersion", "2.7.1"}},
       "Factory setting 'minimumFirmwareVersion' is no version \"<major>.<minor>\" of 0 to 255 each: \"2.7.1\""},
      {{{"productionRelease", "yes"}}, "Factory setting 'productionRelease' is no boolean"},
      {{{"factoryData", ZqValueList{ZqValue(ZqKeyValueList{{"cardId", 2510054}, {"version", "1.3"}})}}},
       "Factory setting 'factoryData' holds an entry without \"data\""},
  };
  for (const Refusal& refusal : refusals) {
    // The throw comes from GetSetupTasks itself and no action is called, so a refused request
    // never yields a list that could be run halfway.
    EXPECT_EQ(ZqThrownText([&] { setup.GetSetupTasks(refusal.settings); }), "runtime_error: " + refusal.text);
  }
}

// Without a card on the bus the card's tasks fail with the reason; the file is written all the
// same by its own task.
TEST(FendralFactorySetupTest, WithoutACardTheCardsTasksFailAndTheFileIsWritten) {
  ZqTestTempFolder folder;
  ZqSimulatedCardOnBus rig;  // nothing attached
  // An empty pointer from the function means that no card can be reached; the setup is still built
  // and still gives its tasks.
  const FendralFactorySetup setup(folder.Path(), [] { return std::shared_ptr<FendralHardwareController>(); });
  // A flag of false is a setting like any other: the key's presence, not its value, brings the
  // flag's task.
  const std::vector<FactorySetupTask> tasks =
      setup.GetSetupTasks(ZqKeyValueList{{"serial", "FN-1"}, {"productionRelease", false}});
  ASSERT_EQ(Names(tasks), (std::vector<std::string>{"show_setup_in_progress", "write_production_release_flag",
                                                    "write_factory_settings", "show_setup_done"}));
  // The missing card shows only when the action runs. Getting the tasks has already succeeded.
  EXPECT_EQ(ZqThrownText([&] { tasks[1].action([](double) {}); }),
            "runtime_error: No main controller card is connected");
  // Run alone, after the flag's task has failed, so the file's task depends on none of the others.
  // The flag is in the file too, as the next line reads it back.
  tasks[2].action([](double) {});
  EXPECT_EQ(setup.ReadSettings(), (ZqKeyValueList{{"serial", "FN-1"}, {"productionRelease", false}}));
}

TEST(FendralFactorySetupTest, TheUnitPlatformGivesItAndKeepsTheStateFolderAcrossReboots) {
  // Declared before the platform, so it is destroyed after it and the folders stay redirected for
  // the platform's whole life.
  ZqScopedXdgFolders xdg;
  FendralUnitPlatform platform(*ZqPlatform::GetInstance());
  ASSERT_NE(platform.GetFactorySetup(), nullptr);
  // The staging folder is the one that directly holds the logs folder.
  EXPECT_EQ(platform.GetDirectory(ZqPlatform::SystemDirectory::Staging),
            platform.GetDirectory(ZqPlatform::SystemDirectory::Logs).parent_path());
  // The platform that was wrapped still refuses, so the factory setup comes from the unit's
  // platform alone.
  EXPECT_EQ(ZqThrownText([] { ZqPlatform::GetInstance()->GetFactorySetup(); }),
            "runtime_error: Trunnel factory setup is unsupported on this platform");
}

}  // namespace
