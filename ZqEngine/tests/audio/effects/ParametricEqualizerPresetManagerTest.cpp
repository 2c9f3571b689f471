/*
 * Checks a preset manager against real folders on disk: loading, saving, deleting, matching by
 * settings, and exchanging presets through one JSON document. Tests in the fixture write factory
 * or user files, build a manager over those folders and call LoadPresets() before asking for
 * names, since the manager refuses most work until then. Configurations are compared by hash, so
 * two separately built ones with equal settings count as the same. What one manager stores, a
 * later manager over the same folders reads back, which the kill test relies on. Error texts are
 * compared whole, including the method signature at their start, so a changed signature breaks
 * these tests too.
 */
#include <core/audio/effects/ParametricEqualizerPresetManager.h>

#include <core/audio/effects/EqGainFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace parametric_equalizer_preset_manager_test {

namespace {

using Manager = ParametricEqualizerPresetManager;

// A configuration told apart by the gain of one peak.
std::shared_ptr<ParametricEqualizerConfig> WithPeak(double gainDb) {
  // Only the peak's gain varies; everything else is what Create() supplies. Two calls with the
  // same gain therefore hash alike, while 1.0 and 2.0 do not.
  auto config = ParametricEqualizerConfig::Create();
  auto peak = std::make_shared<EqPeakFilter>(1000.0);
  peak->SetGain(gainDb);
  config->AddPassbandFilter(peak);
  return config;
}

std::string Json(const ParametricEqualizerConfig& config) { return ZqValue(config.AsList()).ToJson(false); }

// Builds the exchange document by hand rather than through ExportUserPresets, so that wrong
// versions and foreign names can be fed to the importer. The version goes in unquoted and thus
// reads as a number: ExchangeFile({}, "2") yields {"Name": "EQ filter user presets", "Version": 2,
// "Presets": {}}. Keys and names are pasted without escaping, so they must contain no quotes or
// backslashes.
std::string ExchangeFile(const std::vector<std::pair<std::string, std::shared_ptr<ParametricEqualizerConfig>>>& presets,
                         const std::string& version = "1", const std::string& name = "EQ filter user presets") {
  std::string members;
  for (const auto& [key, config] : presets) {
    // The first member gets only its opening quote, later ones a comma before it, so an empty list
    // leaves "Presets" as {} and no stray comma appears.
    members += (members.empty() ? "\"" : ", \"") + key + "\": " + Json(*config);
  }
  return R"({"Name": ")" + name + R"(", "Version": )" + version + R"(, "Presets": {)" + members + "}}";
}

// A manager over two folders of the test's own, the user folder not made yet.
class PresetManagerTest : public ::testing::Test {
 protected:
  // Only hands over the paths and creates neither folder. Calling it again gives a second manager
  // that knows nothing but what is on disk.
  std::shared_ptr<Manager> Make() {
    return std::make_shared<Manager>((mFolder / "factory").string(), (mFolder / "user").string());
  }
  void WriteFactory(const std::string& file, const std::string& text) {
    std::filesystem::create_directories(mFolder / "factory");
    ZqTestTempFolder::WriteFile(mFolder / "factory" / file, text);
  }
  // Returns the names of everything gathered in data so far, not just what this text added.
  // Passing the same data again therefore accumulates, and a test wanting a clean result must pass
  // a new object.
  std::vector<std::string> Import(Manager& manager, const std::string& text,
                                  const std::shared_ptr<Manager::PresetImportData>& data) {
    manager.ParseImportStreamForNewOrNonMatchingPresets(ZqBufferIoStream::Open(text), data);
    std::vector<std::string> names;
    for (const auto& entry : data->newPresets) names.push_back(entry.first);
    return names;
  }

  // GoogleTest builds a new fixture object for each test, so files written by one test are not
  // seen by another.
  ZqTestTempFolder mFolder;
};

TEST_F(PresetManagerTest, LoadsTheJsonFilesOfBothFoldersOnce) {
  WriteFactory("Warm.json", Json(*WithPeak(3.0)));
  // Of the four files only Warm.json counts as a preset: the extension is matched with its case,
  // and names starting with a dot are skipped even when their content is valid.
  WriteFactory("Cold.JSON", Json(*WithPeak(-3.0)));
  WriteFactory("notes.txt", "no preset");
  WriteFactory(".Hidden.json", Json(*WithPeak(1.0)));
  auto manager = Make();
  EXPECT_EQ(ZqErrorText<ZqException>([&] { manager->GetPresetNames(Manager::SystemPreset); }),
            "std::set<std::string> ParametricEqualizerPresetManager::GetPresetNames(PresetType) Presets not loaded. "
            "Call LoadPresets() first.");
  // Before loading every lookup fails as not found.
  EXPECT_THROW(manager->GetEqualizerConfigForPreset({Manager::SystemPreset, "Warm"}), std::invalid_argument);
  manager->LoadPresets();
  EXPECT_EQ(manager->GetPresetNames(Manager::SystemPreset), std::set<std::string>{"Warm"});
  EXPECT_TRUE(manager->GetPresetNames(Manager::UserPreset).empty()) << "a missing folder is no error";
  EXPECT_TRUE(manager->GetEqualizerConfigForPreset({Manager::SystemPreset, "Warm"})
                  ->GetHashValue()
                  ->IsEqualTo(WithPeak(3.0)->GetHashValue()));
  // Once only: a file added later is not read.
  WriteFactory("Later.json", Json(*WithPeak(5.0)));
  // The second call returns without looking at the folder, so the count stays 1 although
  // Later.json now exists.
  manager->LoadPresets();
  EXPECT_EQ(manager->GetPresetNames(Manager::SystemPreset).size(), 1u);
  // The manager is loaded by now, so the call gets past the loading check and fails on the type
  // itself.
  EXPECT_EQ(ZqErrorText<ZqException>([&] { manager->GetPresetNames(static_cast<Manager::PresetType>(3)); }),
            "std::map<std::string, std::shared_ptr<const ParametricEqualizerConfig>> "
            "&ParametricEqualizerPresetManager::CollectionForPresetType(PresetType) invalid preset type: 3");
  // This route reads from a file and so fails while choosing the folder, with a different text
  // from the lookup above. Zero is no valid type either, so a zero-initialised type is not
  // mistaken for a factory preset.
  EXPECT_EQ(ZqErrorText<ZqException>([&] {
              manager->LoadEqualizerConfigForPreset({static_cast<Manager::PresetType>(0), "Warm"});
            }),
            "const std::string &ParametricEqualizerPresetManager::DirForPresetType(PresetType) invalid preset type: 0");
}

TEST_F(PresetManagerTest, AFailedLoadKeepsWhatItReadAndCanBeTriedAgain) {
  WriteFactory("A.json", Json(*WithPeak(1.0)));
  // Well-formed JSON, but a list where a preset needs an object. In the factory folder this makes
  // the whole load throw, unlike in the user folder.
  WriteFactory("B.json", "[1, 2]");
  auto manager = Make();
  const std::string path = (mFolder / "factory" / "B.json").string();
  EXPECT_EQ(ZqErrorText<ZqException>([&] { manager->LoadPresets(); }),
            "void ParametricEqualizerPresetManager::LoadPresets(ParametricEqualizerPresetManager::PresetType) could "
            "not load preset: B. Failed to parse file: " +
                path);
  // A failed load must not mark the manager as loaded, or the retry below would return at once and
  // B would never appear.
  EXPECT_THROW(manager->GetPresetNames(Manager::SystemPreset), ZqException) << "not loaded";
  WriteFactory("B.json", Json(*WithPeak(2.0)));
  manager->LoadPresets();
  EXPECT_EQ(manager->GetPresetNames(Manager::SystemPreset), (std::set<std::string>{"A", "B"}));
  // The retry may meet A a second time after the first attempt already read it; its entry must be
  // replaced and not doubled.
  EXPECT_EQ(manager->GetPresetsMatchingConfig(WithPeak(1.0), false).size(), 1u) << "A filed once in the index";
  EXPECT_EQ(ZqErrorText<ZqException>([&] {
              manager->LoadEqualizerConfigForPreset({Manager::SystemPreset, "C"});
            }),
            "std::shared_ptr<const ParametricEqualizerConfig> "
            "ParametricEqualizerPresetManager::LoadEqualizerConfigForPreset(const PresetIdentifier &) could not load "
            "preset: C. File not found: " +
                (mFolder / "factory" / "C.json").string());
  // Reads the file itself rather than the presets held in memory, which is why the missing C above
  // reports a path that was not found.
  EXPECT_TRUE(manager->LoadEqualizerConfigForPreset({Manager::SystemPreset, "B"})
                  ->GetHashValue()
                  ->IsEqualTo(WithPeak(2.0)->GetHashValue()));
}

// A user's file that does not read, cut short or another program's, is left out with a warning;
// the factory presets and the other user presets load, and saving works.
TEST_F(PresetManagerTest, UserPresetFilesThatDoNotReadAreLeftOutAndTheRestLoads) {
  WriteFactory("Warm.json", Json(*WithPeak(3.0)));
  std::filesystem::create_directories(mFolder / "user");
  const std::string good = Json(*WithPeak(2.0));
  ZqTestTempFolder::WriteFile(mFolder / "user" / "Mine.json", good);
  // Half the text is broken JSON. Together with the empty file, the list and an object with
  // unrelated keys, this covers both text that does not parse and text that parses but is no
  // preset.
  ZqTestTempFolder::WriteFile(mFolder / "user" / "Cut.json", good.substr(0, good.size() / 2));
  ZqTestTempFolder::WriteFile(mFolder / "user" / "Empty.json", "");
  ZqTestTempFolder::WriteFile(mFolder / "user" / "List.json", "[1, 2]");
  ZqTestTempFolder::WriteFile(mFolder / "user" / "Foreign.json", R"({"window": {"width": 640}})");
  auto manager = Make();
  // Has to exist before LoadPresets(), because the warnings are written during that call.
  ZqLogCapture log;
  manager->LoadPresets();
  EXPECT_EQ(manager->GetPresetNames(Manager::SystemPreset), std::set<std::string>{"Warm"});
  EXPECT_EQ(manager->GetPresetNames(Manager::UserPreset), std::set<std::string>{"Mine"});
  for (const char* name : {"Cut", "Empty", "List", "Foreign"}) {
    EXPECT_EQ(log.Count(std::string("The equaliser preset \"") + name + "\" is left out: "), 1u) << name;
  }
  // Shows that the manager counts as loaded despite the files it left out; otherwise storing would
  // throw.
  manager->StoreEqualizerConfigAsUserPreset("New", WithPeak(4.0));
  EXPECT_EQ(manager->GetPresetNames(Manager::UserPreset), (std::set<std::string>{"Mine", "New"}));
  EXPECT_EQ(ZqTestTempFolder::ReadFile(mFolder / "user" / "Cut.json"), good.substr(0, good.size() / 2))
      << "the user's file is left as it was";
}

// The saving process is killed at 50 moments of saving one preset again and again: each time the
// preset's file holds one of the two saved settings whole, and it loads.
TEST_F(PresetManagerTest, AKilledSaveLeavesTheOldOrTheNewFileWhole) {
  const auto first = WithPeak(1.0);
  const auto second = WithPeak(-6.0);
  {
    // Puts a whole file in place before the first round, so there is an old version for a killed
    // save to leave behind.
    auto manager = Make();
    manager->LoadPresets();
    manager->StoreEqualizerConfigAsUserPreset("Mine", first);
  }
  const std::filesystem::path file = mFolder / "user" / "Mine.json";
  for (int round = 0; round < 50; ++round) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // Empties the stdio buffers before the fork; the child would otherwise inherit a copy of
    // pending output and might print it again.
    std::fflush(nullptr);
    const pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
      // Saves until it is killed, telling the test after every save.
      ::close(pipeEnds[0]);
      // The child must not return into GoogleTest, where it would go on running tests as a second
      // process. Failures leave through _exit with 2 or 3, which the parent recognises as an end
      // without a signal.
      try {
        auto manager = Make();
        manager->LoadPresets();
        for (uint64_t save = 0;; ++save) {
          // Alternates the settings so that successive saves really change the file: save 0 writes
          // the gain of -6, save 1 the gain of 1, and so on.
          manager->StoreEqualizerConfigAsUserPreset("Mine", save % 2 == 0 ? second : first);
          if (::write(pipeEnds[1], "s", 1) != 1) ::_exit(2);
        }
      } catch (...) {
        ::_exit(3);
      }
    }
    ::close(pipeEnds[1]);
    // The kill lands in a later save, after a number of saves that differs from round to round.
    char told = 0;
    // Round 0 waits for one save, round 4 for five, and round 5 for one again. The child does not
    // wait for the reader, so it may be further ahead when the signal arrives. The parent has
    // closed its own write end, so a child that dies early makes read return 0 and fail the
    // assertion instead of blocking for good.
    for (int saves = 0; saves < 1 + round % 5; ++saves)
      ASSERT_EQ(::read(pipeEnds[0], &told, 1), 1) << "round " << round;
    ::kill(saver, SIGKILL);
    // Waiting for the child ensures that it no longer writes when the folder is read below.
    int status = 0;
    ::waitpid(saver, &status, 0);
    ::close(pipeEnds[0]);
    // An exit code here means that the saver failed on its own, and the round would prove nothing
    // about being killed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the saver ended by itself, status " << status;
    auto manager = Make();
    ZqLogCapture log;
    manager->LoadPresets();
    // A file cut short would be left out on loading and the set would be empty. The exact
    // comparison also fails if anything a killed save left in the folder were taken for a preset.
    ASSERT_EQ(manager->GetPresetNames(Manager::UserPreset), std::set<std::string>{"Mine"})
        << "round " << round << ": " << ZqTestTempFolder::ReadFile(file);
    const auto saved = manager->GetEqualizerConfigForPreset({Manager::UserPreset, "Mine"});
    // Either setting is acceptable, since the kill can land before or after the new content takes
    // the old one's place.
    ASSERT_TRUE(saved->GetHashValue()->IsEqualTo(first->GetHashValue()) ||
                saved->GetHashValue()->IsEqualTo(second->GetHashValue()))
        << "round " << round;
  }
}

TEST_F(PresetManagerTest, StoresOverwritesAndDeletesUserPresetsAndSaysSo) {
  ZQ_REQUIRE_TOOL("jq");
  auto manager = Make();
  EXPECT_EQ(ZqErrorText<ZqException>([&] { manager->StoreEqualizerConfigAsUserPreset("A", WithPeak(1.0)); }),
            "void ParametricEqualizerPresetManager::StoreEqualizerConfigAsUserPreset(const std::string &, "
            "std::shared_ptr<const ParametricEqualizerConfig>) Presets not loaded. Call LoadPresets() first.");
  manager->LoadPresets();
  // Declared before the connection and therefore destroyed after it, because the callback writes
  // into this vector by reference.
  std::vector<std::tuple<Manager::PresetType, Manager::PresetChange, std::string>> changes;
  auto connection =
      manager->ConnectToPresetChangedSignal([&](Manager::PresetType type, Manager::PresetChange change,
                                                const std::string& name) { changes.emplace_back(type, change, name); });
  const auto first = WithPeak(1.0);
  manager->StoreEqualizerConfigAsUserPreset("A", first);
  const auto second = WithPeak(2.0);
  manager->StoreEqualizerConfigAsUserPreset("A", second);
  EXPECT_EQ(changes, (decltype(changes){{Manager::UserPreset, Manager::Added, "A"},
                                        {Manager::UserPreset, Manager::Overwritten, "A"}}));
  // Overwriting has to take the old settings out of the matching index as well, or A would still
  // be found under a gain it no longer has.
  EXPECT_TRUE(manager->GetPresetsMatchingConfig(first, false).empty());
  EXPECT_EQ(manager->GetPresetsMatchingConfig(second, false),
            (std::set<Manager::PresetIdentifier>{{Manager::UserPreset, "A"}}));
  // The manager keeps a clone: later edits of the caller's configuration do not reach it.
  second->SetEnabled(false);
  EXPECT_TRUE(manager->GetEqualizerConfigForPreset({Manager::UserPreset, "A"})->IsEnabled());

  // The file is the compact key-value form, which jq reads.
  const std::string file = (mFolder / "user" / "A.json").string();
  // jq prints one value per line, without quotes because of -r. Only the gain comes from WithPeak;
  // the filter type and the factor of 6 are what Create() supplies.
  const auto read = zqtest::RunForOutput(
      "jq -r '.formatVersion, .enabled, .lowpassFilter.filterType, "
      ".highpassFilter.cascadingFactor, .passbandFilters[0].gain' " +
      zqtest::Quoted(file));
  EXPECT_EQ(read.exitCode, 0);
  EXPECT_EQ(read.output, "1.0\ntrue\nEqLowpassFilter\n6\n2\n");
  EXPECT_EQ(ZqTestTempFolder::ReadFile(file).find('\n'), std::string::npos) << "compact";
  EXPECT_TRUE(manager->LoadEqualizerConfigForPreset({Manager::UserPreset, "A"})
                  ->GetHashValue()
                  ->IsEqualTo(WithPeak(2.0)->GetHashValue()));

  // A second preset of the same settings: both match; deleting one leaves the other.
  manager->StoreEqualizerConfigAsUserPreset("B", WithPeak(2.0));
  EXPECT_EQ(manager->GetPresetsMatchingConfig(WithPeak(2.0), false).size(), 2u);
  std::filesystem::remove(file);  // gone by hand: deleting still works
  // Drops the Added and Overwritten entries so that the comparison below sees the deletion alone.
  changes.clear();
  manager->DeleteUserPreset("A");
  EXPECT_EQ(changes, (decltype(changes){{Manager::UserPreset, Manager::Deleted, "A"}}));
  // Both presets share one hash, so deletion must remove only the identifier of A and not the
  // whole entry for these settings.
  EXPECT_EQ(manager->GetPresetsMatchingConfig(WithPeak(2.0), false),
            (std::set<Manager::PresetIdentifier>{{Manager::UserPreset, "B"}}));
  EXPECT_EQ(ZqErrorText<ZqException>([&] { manager->DeleteUserPreset("A"); }),
            "void ParametricEqualizerPresetManager::DeleteUserPreset(const std::string &) no user preset with name: A");
  // A failed lookup throws std::invalid_argument, whereas deleting an unknown name throws
  // ZqException; callers that catch only one of them depend on this split.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] {
              manager->GetEqualizerConfigForPreset({Manager::UserPreset, "A"});
            }),
            "std::shared_ptr<const ParametricEqualizerConfig> "
            "ParametricEqualizerPresetManager::GetEqualizerConfigForPreset(const PresetIdentifier &) no preset found "
            "(looked for A)");
  // B's file is on disk, yet deletion is refused: the loading check comes first and does not fall
  // back to the folder.
  const auto fresh = Make();
  EXPECT_EQ(ZqErrorText<ZqException>([&] { fresh->DeleteUserPreset("B"); }),
            "void ParametricEqualizerPresetManager::DeleteUserPreset(const std::string &) Presets not loaded. Call "
            "LoadPresets() first.");
}

TEST_F(PresetManagerTest, RefusesNamesThatAreNotPlainFileNamesBeforeWriting) {
  auto manager = Make();
  manager->LoadPresets();
  // The explicit length 5 keeps the embedded null character. Without it the string would end there
  // and become "nul", an ordinary name that tests nothing.
  const std::vector<std::string> names = {"", ".hidden", "../up", "a/b", "c:d", std::string("nul\0x", 5)};
  for (const std::string& name : names) {
    EXPECT_THROW(manager->StoreEqualizerConfigAsUserPreset(name, WithPeak(1.0)), ZqException) << name;
  }
  // Loading does not create the missing user folder, so its absence shows that each name was
  // refused before any folder was made.
  EXPECT_FALSE(std::filesystem::exists(mFolder / "user")) << "nothing written";
  EXPECT_TRUE(manager->GetPresetNames(Manager::UserPreset).empty());
}

TEST_F(PresetManagerTest, MatchesIgnoringTheHighpassOnlyWhenAsked) {
  const auto stored = WithPeak(4.0);
  WriteFactory("Factory.json", Json(*stored));
  auto manager = Make();
  manager->LoadPresets();
  // Starts from equal settings, so the highpass changes below are the only difference between the
  // two.
  const auto other = stored->Clone();
  other->GetHighpassFilter()->SetCutoffFrequency(120.0);
  other->GetHighpassFilter()->SetEnabled(false);
  EXPECT_TRUE(manager->GetPresetsMatchingConfig(other, false).empty());
  // Ignoring the highpass covers its enabled state as well as its cutoff, since both were changed.
  EXPECT_EQ(manager->GetPresetsMatchingConfig(other, true),
            (std::set<Manager::PresetIdentifier>{{Manager::SystemPreset, "Factory"}}));
  // Anything else that differs still keeps it apart.
  other->GetLowpassFilter()->SetCutoffFrequency(3000.0);
  EXPECT_TRUE(manager->GetPresetsMatchingConfig(other, true).empty());
}

TEST_F(PresetManagerTest, ImportsNewOrNonMatchingPresetsUnderFreeNames) {
  // Factory settings count as known too: the import below offers them under the name "Copy" and
  // nothing is added.
  WriteFactory("Existing.json", Json(*WithPeak(1.0)));
  auto manager = Make();
  manager->LoadPresets();
  manager->StoreEqualizerConfigAsUserPreset("Warm", WithPeak(2.0));
  auto data = std::make_shared<Manager::PresetImportData>();
  // "Warm" as the stored one adds nothing; one of new settings becomes "Warm 1", another
  // "Warm 2"; two equal members add one.
  EXPECT_TRUE(Import(*manager, ExchangeFile({{"Warm", WithPeak(2.0)}, {"Copy", WithPeak(1.0)}}), data).empty());
  EXPECT_EQ(Import(*manager, ExchangeFile({{"Warm", WithPeak(3.0)}}), data), std::vector<std::string>{"Warm 1"});
  // data still holds "Warm 1" from the previous import although it is not stored yet, so a free
  // name must avoid both stored and pending presets, which gives "Warm 2". Twin equals the Warm
  // listed before it and is dropped; Solo is new in name and settings and keeps its name.
  EXPECT_EQ(
      Import(*manager, ExchangeFile({{"Warm", WithPeak(4.0)}, {"Twin", WithPeak(4.0)}, {"Solo", WithPeak(5.0)}}), data),
      (std::vector<std::string>{"Solo", "Warm 1", "Warm 2"}));
  std::vector<std::string> stored;
  auto connection = manager->ConnectToPresetChangedSignal(
      [&](Manager::PresetType, Manager::PresetChange change, const std::string& name) {
        if (change == Manager::Added) stored.push_back(name);
      });
  // Nothing has reached the user folder until this call; parsing only collects into data.
  manager->StoreImportData(data);
  EXPECT_EQ(stored, (std::vector<std::string>{"Solo", "Warm 1", "Warm 2"}));
  EXPECT_EQ(manager->GetPresetNames(Manager::UserPreset), (std::set<std::string>{"Solo", "Warm", "Warm 1", "Warm 2"}));

  // Versions 1 and 0 are read, 2 is refused with its own error.
  for (const char* version : {"1", "0"}) {
    EXPECT_NO_THROW(Import(*manager, ExchangeFile({}, version), std::make_shared<Manager::PresetImportData>()));
  }
  // Written out instead of using ZqErrorText<ZqException> because the exact exception type matters
  // to callers. ADD_FAILURE is needed, as an import that throws nothing would otherwise pass
  // unnoticed.
  try {
    Import(*manager, ExchangeFile({{"New", WithPeak(9.0)}}, "2"), std::make_shared<Manager::PresetImportData>());
    ADD_FAILURE() << "version 2 read";
  } catch (const EqPresetWrongVersionException& error) {
    EXPECT_STREQ(error.what(),
                 "void ParametricEqualizerPresetManager::ParseImportStreamForNewOrNonMatchingPresets(std::shared_ptr<"
                 "ZqInputStream>, std::shared_ptr<PresetImportData>) could not import user preset. Format version is "
                 "incompatible");
  }
  const std::string prefix =
      "void "
      "ParametricEqualizerPresetManager::ParseImportStreamForNewOrNonMatchingPresets(std::shared_ptr<ZqInputStream>, "
      "std::shared_ptr<PresetImportData>) could not import user preset";
  auto none = std::make_shared<Manager::PresetImportData>();
  // A document that is not an object gives the bare prefix, while a wrong name adds its reason to
  // it.
  EXPECT_EQ(ZqErrorText<ZqException>([&] { Import(*manager, "[1]", none); }), prefix);
  EXPECT_EQ(ZqErrorText<ZqException>([&] { Import(*manager, ExchangeFile({}, "1", "Other presets"), none); }),
            prefix + ". Unrecognized name format name");
  // A missing key is not wrapped in the import error: the exception of the key-value list comes
  // through unchanged, so callers have to expect std::invalid_argument here as well.
  EXPECT_EQ(
      ZqErrorText<std::invalid_argument>([&] { Import(*manager, R"({"Name": "EQ filter user presets"})", none); }),
      "ZqKeyValueList::Get() Invalid key: Version");
}

// A caller that maps failures (a dialog, a reply) tells them apart by their kind.
TEST_F(PresetManagerTest, FailuresSayTheirKind) {
  auto manager = Make();
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* kind;
  };
  // The lambdas run only in the loop, and the kind they produce depends on the manager's state, so
  // this loop has to finish before LoadPresets() is called.
  const Case before[] = {
      {"names before loading", [&] { manager->GetPresetNames(Manager::UserPreset); }, "Internal"},
      {"store before loading", [&] { manager->StoreEqualizerConfigAsUserPreset("A", WithPeak(1.0)); }, "Internal"},
  };
  for (const Case& c : before) EXPECT_EQ(ZqErrorKindText(c.call), c.kind) << c.name;
  manager->LoadPresets();
  // A newer version is told apart from a malformed document: the first is "Unsupported", the
  // second "InvalidInput", although both come from the same parsing call.
  const Case after[] = {
      {"unknown user preset", [&] { manager->DeleteUserPreset("Nope"); }, "NotFound"},
      {"missing file",
       [&] {
         manager->LoadEqualizerConfigForPreset({Manager::UserPreset, "Nope"});
       },
       "NotFound"},
      {"path as name", [&] { manager->StoreEqualizerConfigAsUserPreset("a/b", WithPeak(1.0)); }, "InvalidInput"},
      {"not an exchange file", [&] { Import(*manager, "[1]", std::make_shared<Manager::PresetImportData>()); },
       "InvalidInput"},
      {"newer exchange version",
       [&] { Import(*manager, ExchangeFile({}, "2"), std::make_shared<Manager::PresetImportData>()); }, "Unsupported"},
  };
  for (const Case& c : after) EXPECT_EQ(ZqErrorKindText(c.call), c.kind) << c.name;
}

TEST_F(PresetManagerTest, ExportsUserPresetsThatImportAgainToNothing) {
  ZQ_REQUIRE_TOOL("jq");
  auto manager = Make();
  manager->LoadPresets();
  manager->StoreEqualizerConfigAsUserPreset("Warm 1", WithPeak(6.0));
  manager->StoreEqualizerConfigAsUserPreset("Warm 2", WithPeak(-6.0));
  // One unknown name is enough to fail the export, even though "Warm 1" exists.
  EXPECT_THROW(manager->ExportUserPresets(ZqBufferIoStream::Open(ZqStream::ReadWriteTruncate), {"Warm 1", "Cold"}),
               std::invalid_argument);
  const std::filesystem::path file = mFolder / "exchange.json";
  manager->ExportUserPresets(ZqFileIoStream::Open(file, ZqStream::ReadWriteTruncate), {"Warm 1", "Warm 2"});
  // keys sorts the preset names, so their order in the file does not matter here, while
  // keys_unsorted keeps file order and thus pins Name, Version, Presets as written.
  const auto read = zqtest::RunForOutput(
      "jq -r '.Name, .Version, (.Presets | keys | join(\",\")), "
      "(.Presets[\"Warm 2\"].passbandFilters[0].gain), (keys_unsorted | join(\",\"))' " +
      zqtest::Quoted(file.string()));
  EXPECT_EQ(read.exitCode, 0);
  EXPECT_EQ(read.output, "EQ filter user presets\n1\nWarm 1,Warm 2\n-6\nName,Version,Presets\n");
  auto data = std::make_shared<Manager::PresetImportData>();
  // Both presets are still in this manager with the same settings, so each is recognised and none
  // is offered as new.
  manager->ParseImportStreamForNewOrNonMatchingPresets(ZqFileIoStream::Open(file, ZqStream::Read), data);
  EXPECT_TRUE(data->newPresets.empty());
  // Into another manager it brings both.
  ZqTestTempFolder other;
  Manager second((other / "f").string(), (other / "u").string());
  second.LoadPresets();
  // Reusing data is fine because the import above left it empty; the second manager has no
  // presets, so both names are free and kept.
  second.ParseImportStreamForNewOrNonMatchingPresets(ZqFileIoStream::Open(file, ZqStream::Read), data);
  second.StoreImportData(data);
  EXPECT_EQ(second.GetPresetNames(Manager::UserPreset), (std::set<std::string>{"Warm 1", "Warm 2"}));
}

// The factory presets the program ships.
TEST(FactoryEqualizerPresetsTest, LoadAndHoldNoFilter) {
  ZQ_REQUIRE_TOOL("jq");
  const std::string folder = std::string(ZQ_SOURCE_DIR) + "/app/resources/eqpresets";
  // Reads the presets from the source tree. The user folder is a path that does not exist, which
  // loads as an empty collection.
  Manager manager(folder, "/nonexistent");
  manager.LoadPresets();
  const auto names = manager.GetPresetNames(Manager::SystemPreset);
  // The set is exact, so adding, renaming or removing a shipped preset means changing this list.
  EXPECT_EQ(names,
            (std::set<std::string>{"Default band", "High frequencies", "Low frequencies", "No filter", "Speech"}));
  const auto noFilter = manager.GetEqualizerConfigForPreset({Manager::SystemPreset, "No filter"});
  EXPECT_FALSE(noFilter->GetHighpassFilter()->IsEnabled());
  EXPECT_FALSE(noFilter->GetLowpassFilter()->IsEnabled());
  EXPECT_TRUE(noFilter->GetPassbandFilters().empty());
  // Ties the defaults of Create() to the shipped "Default band": changing either alone breaks the
  // match. No other shipped preset may have the same settings.
  EXPECT_EQ(manager.GetPresetsMatchingConfig(ParametricEqualizerConfig::Create(), false),
            (std::set<Manager::PresetIdentifier>{{Manager::SystemPreset, "Default band"}}));
  for (const std::string& name : names) {
    // The path is quoted because some of the names contain spaces.
    const auto read = zqtest::RunForOutput("jq -r '.formatVersion' " + zqtest::Quoted(folder + "/" + name + ".json"));
    EXPECT_EQ(read.output, "1.0\n") << name;
  }
}

}  // namespace

}  // namespace parametric_equalizer_preset_manager_test
