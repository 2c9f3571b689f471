/*
 * Checks the three configuration stores (built-in, custom folder and full path) and the file
 * helpers for finding a configuration and checking a path. The built-in tests compare what is read
 * through the cipher with a plain copy written by the same script. The custom and full-path tests
 * work on a small folder tree filled with near misses, made anew for each test. Refusals are
 * mostly compared by their whole error text, so rewording a message in a store breaks these tests.
 */
#include "ClassifierConfigResources.h"

#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"

#include <core/classifierconfig/BuiltInClassifierConfig.h>
#include <core/classifierconfig/CustomClassifierConfig.h>
#include <core/classifierconfig/FullPathCustomClassifierConfig.h>
#include <core/classifierconfig/ZqClassifierConfigFiles.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace classifier_config_stores_test {

namespace {

namespace fs = std::filesystem;
using ClassifierConfigResources::ReadAll;

// Keeps the order of the configurations, which the listing test compares too.
std::vector<std::string> Names(const std::vector<TensorflowLiteConfig>& configs) {
  std::vector<std::string> names;
  for (const auto& config : configs) names.push_back(config.Name());
  return names;
}

// Every path below the folder (hidden ones too) with the bytes of its files.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = fs::relative(entry.path(), folder).string();
    tree[relative] = entry.is_regular_file() ? ZqTestTempFolder::ReadFile(entry.path()) : "<folder>";
  }
  return tree;
}

// Holds the same configurations twice: enciphered, as the store reads them, and plain, as the
// expected values. Both are made once for the suite.
class BuiltInClassifierConfigTest : public testing::Test {
 protected:
  // The folders must exist before the first fixture object, whose store member takes its path from
  // sStore.
  static void SetUpTestSuite() {
    sStore = new ZqTestTempFolder();
    sPlain = new ZqTestTempFolder();
    // One flag covers both folders: if the store cannot be written, the plain copy is not tried,
    // and SetUp sees false either way.
    sWritten = ClassifierConfigResources::WriteBuiltInStore(sStore->Path()) &&
               ClassifierConfigResources::WritePlainBuiltIns(sPlain->Path());
  }
  static void TearDownTestSuite() {
    delete sStore;
    delete sPlain;
  }
  void SetUp() override { ZQ_REQUIRE_PROVIDED(sWritten, ClassifierConfigResources::kNotWritten); }

  static ZqTestTempFolder* sStore;
  static ZqTestTempFolder* sPlain;
  static bool sWritten;
  BuiltInClassifierConfig store{sStore->Path(), "classifiers"};
};

ZqTestTempFolder* BuiltInClassifierConfigTest::sStore = nullptr;
ZqTestTempFolder* BuiltInClassifierConfigTest::sPlain = nullptr;
bool BuiltInClassifierConfigTest::sWritten = false;

TEST_F(BuiltInClassifierConfigTest, ListsTheEightKindsInListingOrderAndKnowsEach) {
  // The whole vector is compared, so the order counts as much as the names.
  EXPECT_EQ(Names(store.ListConfigs()),
            (std::vector<std::string>{"Voice Activity Detection", "Blister MPE", "Blister round tube",
                                      "QuadDroneV14Calib5Max5", "QuadDroneV14Calib5Min3Max5", "QuadFwDroneV14Max5",
                                      "QuadFwDroneV14Min2Max5", "Octave Band Analysis"}));
  for (const TensorflowLiteConfig& kind : TensorflowLiteConfig::AllKinds()) {
    EXPECT_TRUE(store.HasConfig(kind)) << kind.Name();
    // Known even where no resource folder is: the offered list decides.
    EXPECT_TRUE(BuiltInClassifierConfig("/nonexistent", "classifiers").HasConfig(kind));
  }
}

TEST_F(BuiltInClassifierConfigTest, OpensEveryConfigurationAndModelThroughTheCipher) {
  for (const TensorflowLiteConfig& kind : store.ListConfigs()) {
    SCOPED_TRACE(kind.Name());
    // The plain copy uses the kind's path as its folder name, and the configuration file repeats
    // that name without its ending: "BlisterType1-v6.zqclassifier" holds
    // "classifier_config_BlisterType1-v6.json".
    const fs::path plain = sPlain->Path() / std::string(kind.Path());
    const std::string configText = ReadAll(store.ReadConfig(kind));
    // The configuration is opened a second time because ReadAll has used up the first stream, and
    // a deciphering stream cannot go back to its start.
    const ZqKeyValueList config = ClassifierConfigResources::ParseConfig(store.ReadConfig(kind));
    const std::string modelName = config.Get("modelFileName").GetString();
    EXPECT_EQ(configText, ZqTestTempFolder::ReadFile(plain / ("classifier_config_" + plain.stem().string() + ".json")));
    const std::string model = ReadAll(store.ReadFile(kind, modelName));
    EXPECT_EQ(model, ZqTestTempFolder::ReadFile(plain / modelName));
    // A FlatBuffers file starts with a four-byte offset, followed by its four-character
    // identifier; for a TensorFlow Lite model that is "TFL3".
    EXPECT_EQ(model.substr(4, 4), "TFL3");
  }
  // Nothing lies in the store as plaintext: no readable name, no model's identifier.
  for (const auto& entry : fs::directory_iterator(sStore->Path())) {
    // The raw bytes are read past the store, as they lie on disk. File names are checked too,
    // since a readable name would tell what a resource is.
    const std::string bytes = ZqTestTempFolder::ReadFile(entry.path());
    EXPECT_EQ(entry.path().filename().string().find("classifier"), std::string::npos);
    EXPECT_EQ(bytes.find("TFL3"), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find("modelFileName"), std::string::npos) << entry.path();
  }
}

TEST(BuiltInClassifierConfigErrorsTest, AnEmptyOrConfiglessKindFolderFailsWithTheKindsName) {
  // The store holds a single kind's folder, whose configuration file ends in ".JSON". That yields
  // both failures: a kind without any file, and a kind with files but no match, as the ending is
  // compared by case.
  ZqTestTempFolder store;
  ZQ_REQUIRE_PROVIDED(
      ClassifierConfigResources::WriteProtectedFiles(
          store.Path(), R"({"classifiers/BlisterType1-v6.zqclassifier/model.tflite": "x",)"
                        R"( "classifiers/BlisterType1-v6.zqclassifier/classifier_config_a.JSON": "{}"})"),
      ClassifierConfigResources::kNotWritten);
  const BuiltInClassifierConfig builtIn(store.Path(), "classifiers");
  const std::string signature = BuiltInClassifierConfig::kReadConfigSignature;
  EXPECT_EQ(ZqErrorText([&] { builtIn.ReadConfig(TensorflowLiteConfig::OctaveBandAnalysis{}); }),
            signature + ": classifier config folder 'Octave Band Analysis' was empty");
  EXPECT_EQ(ZqErrorText([&] { builtIn.ReadConfig(TensorflowLiteConfig::BlisterMpe{}); }),
            signature +
                ": could not find any file with prefix 'classifier_config_' and '.json' file ending in 'Blister MPE' "
                "classifier config");
  // Reading a named file does not depend on the configuration file, so it works even in the folder
  // that ReadConfig has just refused.
  EXPECT_EQ(ReadAll(builtIn.ReadFile(TensorflowLiteConfig::BlisterMpe{}, "model.tflite")), "x");
  // Only the fixed start of the message is looked for; what follows it is left open.
  EXPECT_NE(ZqErrorText([&] {
              builtIn.ReadFile(TensorflowLiteConfig::BlisterMpe{}, "other.tflite");
            }).find("Failed to open file: "),
            std::string::npos);
}

TEST(ClassifierConfigFilesTest, FindsTheFirstConfigurationFileByPrefixAndExactEnding) {
  struct Case {
    std::vector<std::string> names;
    std::string expected;  // empty: none
  };
  // The first match in the given order wins, not the first by alphabet: "_b" stands before "_a"
  // and is found. Nothing is needed between prefix and ending, but the dot is:
  // "classifier_config_json" does not match.
  const Case cases[] = {
      {{"model.tflite", "classifier_config_b.json", "classifier_config_a.json"}, "classifier_config_b.json"},
      {{"classifier_config_.json"}, "classifier_config_.json"},
      {{"classifier_config_x.JSON", "classifier_config_x.json.bak", "Classifier_config_x.json"}, ""},
      {{"classifier_config_json", "config_classifier_x.json"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    const auto found = ZqClassifierConfigFiles::FindConfigFile(c.names);
    // An empty result is turned into "", which the table uses for "none". The label needs its own
    // check for an empty list, as front() is undefined there.
    EXPECT_EQ(found.value_or(""), c.expected) << (c.names.empty() ? "none" : c.names.front());
  }
}

TEST(ClassifierConfigFilesTest, RelativePathsStayInsideTheConfigurationFolder) {
  // Two dots count only as a whole path component, so "a..b/model" and "..x" are ordinary names.
  for (const std::string inside : {"model.tflite", "sub/model.tflite", "./model.tflite", "a..b/model", "..x"}) {
    EXPECT_EQ(ZqErrorText([&] { ZqClassifierConfigFiles::CheckedPath(inside); }), kZqNoException) << inside;
  }
  // Steps up are counted along the path: "sub/../../x" ends one level above the folder. "sub/.."
  // ends at the folder itself, which is no file inside it, and is refused like the empty path.
  for (const std::string outside :
       {"", "/etc/passwd", "..", "../other.zqclassifier/model.tflite", "sub/../../x", "sub/.."}) {
    EXPECT_EQ(ZqErrorText([&] { ZqClassifierConfigFiles::CheckedPath(outside); }),
              std::string(ZqClassifierConfigFiles::kPathOutside) + outside)
        << outside;
  }
}

// One complete configuration, Hum, stands among entries that each miss something: a matching
// configuration file, the ending, the place directly in the custom folder, or being a folder at
// all.
class CustomClassifierConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder / "Hum.zqclassifier/sub");
    ZqTestTempFolder::WriteFile(folder / "Hum.zqclassifier/classifier_config_hum.json", R"({"type": "x"})");
    ZqTestTempFolder::WriteFile(folder / "Hum.zqclassifier/model.tflite", "model");
    ZqTestTempFolder::WriteFile(folder / "Hum.zqclassifier/sub/extra.bin", "extra");
    fs::create_directories(folder / "NoConfig.zqclassifier");
    // The upper-case ending makes this a folder that is listed by its name but cannot be read as a
    // configuration.
    ZqTestTempFolder::WriteFile(folder / "NoConfig.zqclassifier/classifier_config_x.JSON", "{}");
    fs::create_directories(folder / "Plain folder");
    // The inner folder has a proper name but lies one level too deep, so it tells a search of
    // direct entries from a recursive one.
    fs::create_directories(folder / "__MACOSX/Hum.zqclassifier");
    fs::create_directories(folder / ".Hidden.zqclassifier");
    ZqTestTempFolder::WriteFile(folder / "File.zqclassifier", "not a folder");
    // Lies beside the custom folder, as a real target for the paths that try to leave it.
    ZqTestTempFolder::WriteFile(root / "outside.json", "outside");
  }

  // The order of these members matters: folder is built from root and store from folder, and C++
  // initialises them as declared.
  ZqTestTempFolder root;
  fs::path folder = root / "classifiers";
  CustomClassifierConfig store{folder};
};

TEST_F(CustomClassifierConfigTest, ListsOnlyTheConfigurationFoldersOfTheCustomFolder) {
  std::vector<std::string> names;
  for (const auto& config : store.ListConfigs()) names.push_back(config.name);
  // A directory is read in no particular order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Hum.zqclassifier", "NoConfig.zqclassifier"}));
  EXPECT_TRUE(store.HasConfig({"Hum.zqclassifier"}));
  EXPECT_FALSE(store.HasConfig({"hum.zqclassifier"}));
  EXPECT_FALSE(store.HasConfig({"File.zqclassifier"}));
  // A custom folder that does not exist counts as an empty one and is no error.
  EXPECT_TRUE(CustomClassifierConfig(root / "missing").ListConfigs().empty());
}

TEST_F(CustomClassifierConfigTest, ReadsAConfigurationAndItsFilesInsideItsFolderOnly) {
  EXPECT_EQ(ReadAll(store.ReadConfig({"Hum.zqclassifier"})), R"({"type": "x"})");
  EXPECT_EQ(ReadAll(store.ReadFile({"Hum.zqclassifier"}, "model.tflite")), "model");
  EXPECT_EQ(ReadAll(store.ReadFile({"Hum.zqclassifier"}, "sub/extra.bin")), "extra");
  EXPECT_EQ(ZqErrorText([&] { store.ReadConfig({"NoConfig.zqclassifier"}); }),
            std::string(CustomClassifierConfig::kReadConfigSignature) +
                ": could not find any file with prefix 'classifier_config_' and '.json' file ending in "
                "'NoConfig.zqclassifier' classifier config");
  // A missing configuration folder fails while it is being listed, so the text is that of the file
  // system helper and not the store's own.
  EXPECT_EQ(ZqErrorText([&] { store.ReadConfig({"Missing.zqclassifier"}); }),
            "ZqFileSystemUtils::ListFolderContents() Path is not a directory entry: '" +
                (folder / "Missing.zqclassifier").string() + "'");
  // The last path leads from Hum to outside.json in the root, a file that exists. Its refusal
  // therefore comes from the path check and not from a failed open.
  for (const std::string escape : {"../outside.json", "/etc/passwd", "sub/../../../outside.json"}) {
    EXPECT_EQ(ZqErrorText([&] { store.ReadFile({"Hum.zqclassifier"}, escape); }),
              std::string(ZqClassifierConfigFiles::kPathOutside) + escape);
  }
  // Here the name is what would leave the folder: ".." with "outside.json" would reach the
  // existing file in the root. The name is refused before the file matters.
  for (const std::string name : {"..", ".", "../classifiers", ""}) {
    EXPECT_EQ(ZqErrorText([&] { store.ReadFile({name}, "outside.json"); }), "No custom config with name: " + name);
  }
}

TEST_F(CustomClassifierConfigTest, DeletesOnlyAConfigurationFolderOfTheCustomFolder) {
  // Taken before the refused deletions and compared after them, so a refusal that had already
  // removed something would be noticed.
  const std::map<std::string, std::string> before = Snapshot(root.Path());
  // Many of these names lead to something that exists, even to Hum itself by its absolute path.
  // Joining an absolute path to a folder drops the folder in std::filesystem, so such a name has
  // to be refused as a name.
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "../classifiers", "/abs", (folder / "Hum.zqclassifier").string(),
                                "Hum.zqclassifier/model.tflite", "Hum.zqclassifier/sub", "__MACOSX", "Plain folder",
                                "File.zqclassifier", "Missing.zqclassifier", "__MACOSX/Hum.zqclassifier"}) {
    EXPECT_EQ(ZqErrorText([&] { store.DeleteConfig({name}); }), "No custom config with name: " + name);
  }
  EXPECT_EQ(Snapshot(root.Path()), before);
  store.DeleteConfig({"Hum.zqclassifier"});
  EXPECT_FALSE(fs::exists(folder / "Hum.zqclassifier"));
  EXPECT_FALSE(store.HasConfig({"Hum.zqclassifier"}));
  // The neighbours must outlive the one successful deletion.
  EXPECT_TRUE(fs::exists(folder / "NoConfig.zqclassifier"));
  EXPECT_TRUE(fs::exists(root / "outside.json"));
}

TEST_F(CustomClassifierConfigTest, DeletingALinkedConfigurationRemovesTheLinkAndLeavesItsTargetAlone) {
  // The target lies outside the custom folder and holds a file, so a deletion that followed the
  // link would lose that file.
  fs::create_directories(root / "elsewhere");
  ZqTestTempFolder::WriteFile(root / "elsewhere/keep", "keep");
  fs::create_directory_symlink(root / "elsewhere", folder / "Link.zqclassifier");
  EXPECT_TRUE(store.HasConfig({"Link.zqclassifier"}));
  store.DeleteConfig({"Link.zqclassifier"});
  // symlink_status looks at the link itself. A plain exists() follows it, and would also report
  // false for a link left behind without its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "Link.zqclassifier")));
  EXPECT_EQ(ZqTestTempFolder::ReadFile(root / "elsewhere/keep"), "keep");
}

TEST_F(CustomClassifierConfigTest, TheFullPathStoreOpensAFolderByItsPath) {
  const FullPathCustomClassifierConfig fullPath;
  const std::string hum = (folder / "Hum.zqclassifier").string();
  EXPECT_TRUE(fullPath.HasConfig({hum}));
  EXPECT_FALSE(fullPath.HasConfig({(folder / "Hum.zqclassifier/model.tflite").string()}));
  // This store wants a configuration file inside before it knows a folder, whereas the custom
  // store lists the same folder by its name.
  EXPECT_FALSE(fullPath.HasConfig({(folder / "NoConfig.zqclassifier").string()}));
  EXPECT_FALSE(fullPath.HasConfig({(root / "missing").string()}));
  EXPECT_EQ(ReadAll(fullPath.ReadConfig({hum})), R"({"type": "x"})");
  EXPECT_EQ(ReadAll(fullPath.ReadFile({hum}, "sub/extra.bin")), "extra");
  EXPECT_EQ(ZqErrorText([&] { fullPath.ReadConfig({(folder / "NoConfig.zqclassifier").string()}); }),
            std::string(FullPathCustomClassifierConfig::kReadConfigSignature) +
                ": could not find any file with prefix 'classifier_config_' and '.json' file ending in '" +
                (folder / "NoConfig.zqclassifier").string() + "' classifier config");
  // Two steps up from Hum is the root, where outside.json exists, so the same path check is shown
  // to guard this store as well.
  EXPECT_EQ(ZqErrorText([&] { fullPath.ReadFile({hum}, "../../outside.json"); }),
            std::string(ZqClassifierConfigFiles::kPathOutside) + "../../outside.json");
}

}  // namespace

}  // namespace classifier_config_stores_test
