// Configuration selection: argument checks, built-in configurations from an enciphered virtual
// folder, custom configurations by product, cached and uncached generation (cancellation and
// disabled microphones included), listing, solo configurations and pre-generation.
#include "beamforming/generator/GeneratorTestArrays.h"
#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/cache/BeamformingCacheSingleton.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/config/MicrophonePositionId.h>
#include <core/beamforming/generator/BeamformerConfigGenerator.h>
#include <core/beamforming/selection/GeneratedConfigurationCache.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/settings/ProcessingSettings.h>

#include <zqf/crypto/ZqAES128CBCOutputStream.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Config = BeamformingConfiguration;
using ConfigPtr = std::shared_ptr<const Config>;
using Usage = Config::ConfigMainUsage;
using Vectors = std::vector<ArrayDescription::MicrophoneElementVector>;
using Disabled = std::vector<std::set<ArrayDescription::MicrophoneName>>;
using GeneratorTestArrays::Element;
using GeneratorTestArrays::Group;
using GeneratorTestArrays::Offset;
using GeneratorTestArrays::Spiral;

// Per-user data and resource folders in a temporary folder; capability 4 as the test says.
class FakePlatform : public ZqPlatform {
 public:
  explicit FakePlatform(std::filesystem::path base) : mBase(std::move(base)) {}
  // The cache root used by the fixture lies under "settings" and the enciphered built-in files
  // under "resources". Other kinds get a folder named by their number, so they stay apart from
  // these two and inside the temporary folder.
  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override {
    switch (kind) {
      case SystemDirectory::Settings:
        return mBase / "settings";
      case SystemDirectory::ArrayProcessing:
        return mBase / "resources";
      default:
        return mBase / ("kind" + std::to_string(static_cast<int>(kind)));
    }
  }
  std::filesystem::path GetProductExecutablePath(std::string) const override { return mBase / "program"; }
  // Any capability other than FullBeamforming is reported as missing, whatever the flag says.
  bool GetCapabilitySupported(const Capability& capability) const override {
    return capability == Capability::FullBeamforming && fullBeamforming;
  }
  // Read anew on each query, so a test may change it between calls. It decides whether
  // pre-generation covers five usages or two.
  bool fullBeamforming = false;

 private:
  std::filesystem::path mBase;
};

// Enciphers `plain` in the length-header layout under the resource key.
void WriteProtected(const std::filesystem::path& path, const std::string& plain) {
  // The header is the decimal length of the document, filled with zero bytes to 16. It lets the
  // real end of the text be told from the blanks added below.
  std::string header = std::to_string(plain.size());
  header.resize(16, '\0');
  std::string text = header + plain;
  // Rounds up to whole 16-byte blocks. A document of 20 bytes makes 36 with its header, and (36 +
  // 15) / 16 * 16 gives 48, so 12 blanks follow.
  text.resize((text.size() + 15) / 16 * 16, ' ');
  auto key = ZqCryptoValueHeapBuffer::FromHex(ZqCryptoUtils::GetCryptoString());
  ZqAES128CBCOutputStream stream(ZqFileIoStream::Open(path, ZqStream::Mode::WriteTruncate), key, nullptr,
                                 ZqCipherStreamLengthEncodingMode::UsePKCS7PaddingScheme);
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  // PKCS7 padding can be added only when the end of the data is known, so the stream is closed
  // here, before a test has the file read back.
  stream.Close();
}

// A small hand-made configuration.
Config MakeConfig(const std::string& name, Usage usage, const std::string& hash) {
  // One subarray per rate, each with a filter object of its own. The hash is stored as given and
  // not checked, so tests can pass a text that matches no geometry.
  Config::SubarrayMap subarrays;
  for (double rate : {44100.0, 33075.0}) {
    subarrays[rate].emplace_back(
        SubarrayConfiguration(),
        Config::SubarrayFilter{{0.0, -1.0},
                               std::shared_ptr<ZqFilter>(ZqFilter::CreateFirFilter(ZqVector<float>{1.0f, 0.0f}, 1))});
  }
  return Config(usage, Config::Description{name, "test"}, hash, Config::DelayAndSum, std::move(subarrays));
}

// The serialized text allows a comparison by content where two configurations are separate
// objects.
std::string Json(const Config& config) { return ZqValue(config.Serialize()).ToJson(false); }

std::string VersionString(Config::GeneratorVersion version) {
  return BeamformerConfigGenerator::GetStringFromVersion(version);
}

// Whether this build can generate with that version (a listed version may not be built yet).
bool CanGenerate(Config::GeneratorVersion version) {
  // A runtime_error from the factory is taken to mean that the version cannot be made; any other
  // exception passes through and fails the test.
  try {
    BeamformerConfigGenerator::Create(version);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// The listed versions that this build can generate with, newest first.
std::vector<Config::GeneratorVersion> GeneratingVersions() {
  // Keeps the order of the available list.
  std::vector<Config::GeneratorVersion> versions;
  for (const auto version : BeamformerConfigGenerator::GetAvailableGenerators()) {
    if (CanGenerate(version)) versions.push_back(version);
  }
  return versions;
}

// The name a generated configuration carries: generator 2.0 names its results as 1.0.
std::string GeneratedName(Config::GeneratorVersion version) {
  // Applies to the name inside the configuration. CacheName uses the version's own string, so the
  // cache entries of 1.0 and 2.0 remain apart.
  return version == Config::Generator_2_0 ? VersionString(Config::Generator_1_0) : VersionString(version);
}

// The product's settings (product 3 keeps custom configurations), the platform's folders and a
// fresh cache.
class SelectionTest : public ::testing::Test {
 protected:
  // Tests start with product 4, for which custom configurations are switched off.
  void SetUp() override { UseProduct(4); }

  void UseProduct(uint32_t productId) {
    ProcessingSettings settings;
    settings.customBeamformingConfigurations = productId == 3;
    // The old scope has to end before the new one begins. Assigning directly would construct the
    // new scope while the old one still exists, and the old destructor would then run last.
    mSettings.reset();
    mSettings = std::make_unique<ScopedProcessingSettings>(settings);
  }

  // A new cache instance on the same folders, as in a new process.
  void RestartCache() {
    // The override refers to the cache object, so it is removed before that object is replaced.
    // The files under the cache root stay, which is what lets a test tell a disk read from a
    // memory hit.
    mOverride.reset();
    mCache = std::make_unique<BeamformingCacheSingleton>(CacheRoot(), "9.8.7");
    mOverride = std::make_unique<BeamformingCacheSingleton::ScopedOverride>(*mCache);
  }

  std::filesystem::path CacheRoot() const { return mFolder.Path() / "settings" / "BeamConfigCacheDirectory_v2_2"; }

  // The name of an entry made with every microphone. Entries made with disabled microphones carry
  // another name, so looking for this one does not find them.
  std::string CacheName(Usage usage, Config::GeneratorVersion version) const {
    return "ArrayGeometryHash_" + Hash() + "_MainUsage_" + Config::GetConfigMainUsageString(usage) +
           "_GeneratorVersion_" + VersionString(version);
  }

  // Whether the file cache holds an entry of exactly that name.
  bool OnDisk(const std::string& name) const {
    // The version folder may not exist yet, and a directory_iterator on a missing path would
    // throw, so a missing folder counts as no entry.
    if (!std::filesystem::is_directory(CacheRoot() / "9.8.7")) return false;
    for (const auto& entry : std::filesystem::directory_iterator(CacheRoot() / "9.8.7")) {
      const std::string file = entry.path().filename().string();
      // Stored names have a prefix that ends at the first underscore: "x_Name" is compared as
      // "Name". Without an underscore find gives npos, and npos + 1 wraps to 0, so the whole name
      // is compared.
      if (file.substr(file.find('_') + 1) == name) return true;
    }
    return false;
  }

  // Computed on each call from the current group and vectors, so it follows a test that changes
  // them.
  std::string Hash() const { return Config::GetMicrophoneArrayGeometryHash(mGroup, mVectors); }

  // Built-in files in the enciphered resource folder: usage text -> (name in the folder, document).
  void WriteBuiltIns(const std::map<std::string, std::vector<std::pair<std::string, std::string>>>& folders) {
    const std::filesystem::path resources = mFolder.Path() / "resources";
    std::filesystem::create_directories(resources);
    // The index is nested: the usage text leads to a folder, whose file names lead to the names
    // under which the documents are stored.
    ZqKeyValueList usagesIndex;
    // Counts across all usages, so two folders cannot share a stored file.
    int stored = 0;
    for (const auto& [usage, files] : folders) {
      ZqKeyValueList folder;
      for (const auto& [name, document] : files) {
        const std::string storedName = "stored" + std::to_string(stored++);
        WriteProtected(resources / storedName, document);
        folder.Add({name, ZqValue(storedName)});
      }
      usagesIndex.Add({usage, ZqValue(folder)});
    }
    ZqKeyValueList index;
    index.Add({"BeamformingConfigurations", ZqValue(usagesIndex)});
    // The index is enciphered like the documents, and its own file name is the hash of the index
    // name, where the virtual folder looks for it.
    WriteProtected(resources / ZqCryptoUtils::GetHashedFilenameForFilepath(ZqCryptoUtils::kVirtualFolderIndexName),
                   ZqValue(index).ToJson(false));
  }

  // The order of these members matters. The platform and the cache take their paths from the
  // folder, and each override refers to the object declared before it. Destruction runs backwards,
  // so the overrides end while their targets still exist and the folder goes last.
  ZqTestTempFolder mFolder;
  FakePlatform mPlatform{mFolder.Path()};
  ZqScopedPlatformOverride mPlatformOverride{mPlatform};
  std::unique_ptr<ScopedProcessingSettings> mSettings;
  std::unique_ptr<BeamformingCacheSingleton> mCache = std::make_unique<BeamformingCacheSingleton>(CacheRoot(), "9.8.7");
  std::unique_ptr<BeamformingCacheSingleton::ScopedOverride> mOverride =
      std::make_unique<BeamformingCacheSingleton::ScopedOverride>(*mCache);
  // One array without offset and eight microphones at distinct positions, shared by most tests
  // through mVectors below.
  std::shared_ptr<const ArrayGroup> mGroup = Group(1);
  Vectors mVectors{Spiral(8, 0.1f)};
};

TEST_F(SelectionTest, CountsOfArraysAndElementVectorsAreChecked) {
  // The common front of the count message; each case appends the expected and the found number,
  // such as "1, found 2.".
  const std::string sizes =
      "runtime_error: void (anonymous namespace)::CheckGroupAndMicrophoneElementVectorListSize(const "
      "std::vector<ArrayDescription::MicrophoneElementVector> &, std::shared_ptr<const ArrayGroup>) Insuficient "
      "number of microphone element vectors given. Expected ";
  // Generation with a given version has its own message for an empty list, while Create reports
  // the same input as a count mismatch.
  const std::string emptyList =
      "runtime_error: static std::shared_ptr<const BeamformingConfiguration> "
      "BeamformingConfiguration::Generate(BeamformingConfiguration::GeneratorVersion, "
      "BeamformingConfiguration::ConfigMainUsage, const std::vector<ArrayDescription::MicrophoneElementVector> &, "
      "std::shared_ptr<const ArrayGroup>, ReportProgress, const "
      "std::vector<std::set<ArrayDescription::MicrophoneName>> &) Microphone element vector list was empty.";
  // A null group gets the message of the hash function and not the one of the count check.
  const std::string noGroup =
      "runtime_error: static BeamformingConfig::ArrayGeometryHash "
      "BeamformingConfiguration::GetMicrophoneArrayGeometryHash(std::shared_ptr<const ArrayGroup>, const "
      "std::vector<ArrayDescription::MicrophoneElementVector> &): Need at least one element in group and one array "
      "configuration.";
  const Vectors two{Spiral(4, 0.1f), Spiral(4, 0.1f)};
  const auto one = Group(1);
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string expected;
  };
  // The calls are stored as callables and run in the loop below, where the thrown type and text
  // are compared as one string.
  const std::vector<Case> cases = {
      {"create, two for one", [&] { Config::Create(Usage::SimpleLiveAudio, two, one, {}); }, sizes + "1, found 2."},
      {"create, none for one", [&] { Config::Create(Usage::SimpleLiveAudio, Vectors{}, one, {}); },
       sizes + "1, found 0."},
      {"by name, two for one", [&] { Config::Create("x", Usage::SimpleLiveAudio, two, one, {}); },
       sizes + "1, found 2."},
      {"listing, one for two",
       [&] { Config::ListBeamformingConfigs(Usage::SimpleLiveAudio, Vectors{two[0]}, Group(2)); },
       sizes + "2, found 1."},
      {"pre-generation", [&] { Config::StoreConfigsInCache(two, one, {}); }, sizes + "1, found 2."},
      {"cached generation, none",
       [&] { Config::Generate(Config::Generator_1_0, Usage::SimpleLiveAudio, Vectors{}, one, {}, {}); }, emptyList},
      {"create, no group", [&] { Config::Create(Usage::SimpleLiveAudio, two, nullptr, {}); }, noGroup},
      {"solo, no group", [&] { Config::CreateAutomaticSoloConfig(nullptr, two); }, noGroup},
  };
  for (const auto& c : cases) EXPECT_EQ(ZqThrownText(c.call), c.expected) << c.what;
}

TEST_F(SelectionTest, GeometryHashIgnoresOffsetNamesAndOrderButNotPositions) {
  const auto base = Config::GetMicrophoneArrayGeometryHash(Group(1), {Spiral(6, 0.1f)});
  auto renamed = Spiral(6, 0.1f, "other");
  auto reordered = Spiral(6, 0.1f);
  // Reversing changes the order of the elements and nothing else, so an equal hash means that the
  // ids are brought into an order of their own first.
  std::reverse(reordered.begin(), reordered.end());
  auto moved = Spiral(6, 0.1f);
  // Moving one of six elements by 0.001 m also shifts the mass centre by about 0.00017 m, so the
  // ids of the other five change as well.
  moved[2].position = moved[2].position + ZqPoint3<float>(0.001f, 0.0f, 0.0f);
  struct Case {
    const char* what;
    std::shared_ptr<const ArrayGroup> group;
    ArrayDescription::MicrophoneElementVector elements;
    bool same;
  };
  // Moving the whole array moves its mass centre by the same amount, so the offset cancels out of
  // every id.
  const std::vector<Case> cases = {
      {"offset", Group({Offset(0.5f, -0.25f, 1.0f)}), Spiral(6, 0.1f), true},
      {"renamed", Group(1), renamed, true},
      {"reordered", Group(1), reordered, true},
      {"moved by a millimetre", Group(1), moved, false},
  };
  for (const auto& c : cases) {
    const auto hash = Config::GetMicrophoneArrayGeometryHash(c.group, {c.elements});
    EXPECT_EQ(hash == base, c.same) << c.what;
    // The hash text has a fixed length of 64 characters; the built-in and custom files carry it at
    // the front of their names.
    EXPECT_EQ(hash.size(), 64u);
  }
}

TEST_F(SelectionTest, CreateByUsageGeneratesWithTheLatestGeneratorOnceAndCachesInMemory) {
  const auto latest = BeamformerConfigGenerator::GetLatestGeneratorVersion();
  // Fails with a readable message here, before the request below throws for a version that cannot
  // be made.
  ASSERT_TRUE(CanGenerate(latest)) << "the latest generator " << VersionString(latest) << " cannot be made";
  std::vector<float> reports;
  // The callable returns false to go on and true to stop.
  const auto config = Config::Create(Usage::SimpleLiveAudio, mVectors, mGroup, [&](float f) {
    reports.push_back(f);
    return false;
  });
  ASSERT_TRUE(config);
  EXPECT_EQ(config->GetConfigurationName(), GeneratedName(latest));
  EXPECT_EQ(config->GetArrayGeometryHash(), Hash());
  // At least two reports: 0.0 before generation starts, then whatever follows from the work
  // itself.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0], 0.0f);
  EXPECT_TRUE(OnDisk(CacheName(Usage::SimpleLiveAudio, latest)));
  // Pointer equality shows a hit in memory, since a read from disk would give a new object.
  EXPECT_EQ(Config::Create(Usage::SimpleLiveAudio, mVectors, mGroup, {}), config);
}

TEST_F(SelectionTest, AFreshCacheReadsAnEqualConfigurationFromDisk) {
  const auto first = Config::Generate(Config::Generator_1_0, Usage::SimpleLiveAudio, mVectors, mGroup, {}, {});
  ASSERT_TRUE(first);
  EXPECT_TRUE(OnDisk(CacheName(Usage::SimpleLiveAudio, Config::Generator_1_0)));
  RestartCache();
  // The callable throws when it is called, so a silent regeneration would fail the test instead of
  // passing with equal content.
  const auto again = Config::Generate(Config::Generator_1_0, Usage::SimpleLiveAudio, mVectors, mGroup,
                                      [](float) -> bool { throw std::logic_error("a cache hit reports nothing"); }, {});
  ASSERT_TRUE(again);
  // A different object with the same text: the configuration was rebuilt from the file and lost
  // nothing on the way.
  EXPECT_NE(again, first);
  EXPECT_EQ(Json(*again), Json(*first));
}

TEST_F(SelectionTest, CreateByNameGeneratesAVersionOrFindsNothing) {
  const auto config =
      Config::Create(VersionString(Config::Generator_1_0), Usage::SimpleLiveAudio, mVectors, mGroup, {});
  ASSERT_TRUE(config);
  EXPECT_EQ(config->GetConfigurationName(), "BeamformerConfigGenerator_1.0");
  EXPECT_TRUE(OnDisk(CacheName(Usage::SimpleLiveAudio, Config::Generator_1_0)));
  // Uses another usage than the request above, so the entry already cached for generator 1.0
  // cannot answer for it.
  for (const auto version : GeneratingVersions()) {
    const auto made =
        Config::Create(VersionString(version), Usage::BroadbandPlottingHighResolution, mVectors, mGroup, {});
    ASSERT_TRUE(made) << VersionString(version);
    EXPECT_EQ(made->GetConfigurationName(), GeneratedName(version));
    EXPECT_TRUE(OnDisk(CacheName(Usage::BroadbandPlottingHighResolution, version))) << VersionString(version);
  }

  // Names must match exactly: a different case, a path or an empty string finds nothing, and none
  // of them falls back to generation.
  for (const std::string name : {"Unknown set", "beamformerconfiggenerator_1.0", "../../etc/passwd", ""}) {
    std::vector<float> reports;
    EXPECT_EQ(Config::Create(name, Usage::SimpleLiveAudio, mVectors, mGroup,
                             [&](float f) {
                               reports.push_back(f);
                               return false;
                             }),
              nullptr)
        << name;
    // The reports are the 0.0 and 1.0 of the search through the built-in files; they arrive even
    // though nothing is found.
    EXPECT_EQ(reports, (std::vector<float>{0.0f, 1.0f})) << name;
  }
}

TEST_F(SelectionTest, AStoppingCallableStopsBeforeGeneration) {
  int calls = 0;
  const auto stop = [&](float) {
    ++calls;
    return true;
  };
  EXPECT_EQ(Config::Create(VersionString(Config::Generator_1_0), Usage::SimpleLiveAudio, mVectors, mGroup, stop),
            nullptr);
  // The search's first report is answered with true, and no further report follows.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Config::Create(Usage::SimpleLiveAudio, mVectors, mGroup, stop), nullptr);
  // Neither the disk nor the memory of the cache may hold a result of the stopped requests.
  EXPECT_FALSE(OnDisk(CacheName(Usage::SimpleLiveAudio, BeamformerConfigGenerator::GetLatestGeneratorVersion())));
  EXPECT_EQ(mCache->GetCachedBeamformingConfig(CacheName(Usage::SimpleLiveAudio, Config::Generator_1_0)), nullptr);

  // A built-in configuration is still returned.
  WriteBuiltIns(
      {{"simple-live-audio", {{Hash() + "_Built.json", Json(MakeConfig("Built", Usage::SimpleLiveAudio, "h"))}}}});
  // Stopping prevents generation but not reading. The stored hash "h" does not matter either,
  // since the file is found by the hash in its name.
  const auto builtIn = Config::Create(Usage::SimpleLiveAudio, mVectors, mGroup, stop);
  ASSERT_TRUE(builtIn);
  EXPECT_EQ(builtIn->GetConfigurationName(), "Built");
}

TEST_F(SelectionTest, BuiltInConfigurationsComeFromTheEncipheredVirtualFolder) {
  const std::string hash = Hash();
  std::string otherHash = hash;
  // Changes the first digit whatever it is, so the other hash is sure to differ: an 'a' becomes
  // 'b' and everything else becomes 'a'.
  otherHash[0] = otherHash[0] == 'a' ? 'b' : 'a';
  // Four files under one usage: two that match, one whose name holds 63 of the 64 hash characters,
  // and one for another geometry. A fifth lies under a different usage.
  WriteBuiltIns({
      {"simple-live-audio",
       {{hash + "_1.json", Json(MakeConfig("Built A", Usage::SimpleLiveAudio, hash))},
        {hash + "_2.json", Json(MakeConfig("Built B", Usage::NarrowbandPlotting, hash))},
        {hash.substr(0, 63), Json(MakeConfig("Short", Usage::SimpleLiveAudio, hash))},
        {otherHash + "_1.json", Json(MakeConfig("Other", Usage::SimpleLiveAudio, otherHash))}}},
      {"narrowband-plotting", {{hash + "_N.json", Json(MakeConfig("Narrow", Usage::NarrowbandPlotting, hash))}}},
  });
  std::vector<float> reports;
  const auto byUsage = Config::Create(Usage::SimpleLiveAudio, mVectors, mGroup, [&](float f) {
    reports.push_back(f);
    return false;
  });
  ASSERT_TRUE(byUsage);
  // Two files carry the right hash, and the request by usage gets the first of them.
  EXPECT_EQ(byUsage->GetConfigurationName(), "Built A");
  EXPECT_EQ(reports, (std::vector<float>{0.0f, 1.0f}));
  // Read anew on every request, never cached.
  EXPECT_NE(Config::Create(Usage::SimpleLiveAudio, mVectors, mGroup, {}), byUsage);

  struct Case {
    std::string name;
    Usage usage;
    std::string expected;  // "" for none
  };
  // The usage picks the folder, so "Narrow" is found under its own usage and not under live audio.
  // "Other" and "Short" are lost to their file names, although the document of "Short" holds the
  // right hash.
  const std::vector<Case> cases = {
      {"Built B", Usage::SimpleLiveAudio, "Built B"},  // the stored usage is not looked at
      {"Built A", Usage::SimpleLiveAudio, "Built A"}, {"Narrow", Usage::NarrowbandPlotting, "Narrow"},
      {"Narrow", Usage::SimpleLiveAudio, ""},         {"Other", Usage::SimpleLiveAudio, ""},
      {"Short", Usage::SimpleLiveAudio, ""},
  };
  for (const auto& c : cases) {
    const auto found = Config::Create(c.name, c.usage, mVectors, mGroup, {});
    EXPECT_EQ(found ? found->GetConfigurationName() : "", c.expected) << c.name;
  }

  // Built-in names come first, followed by every available generator version, including those that
  // cannot be made yet. "Built B" can be requested by name but is not listed.
  std::vector<std::string> expected{"Built A"};
  for (const auto version : BeamformerConfigGenerator::GetAvailableGenerators())
    expected.push_back(VersionString(version));
  EXPECT_EQ(Config::ListBeamformingConfigs(Usage::SimpleLiveAudio, mVectors, mGroup), expected);
}

// A source's own array group and its arrays' microphones make the geometry; a group given with
// the request replaces the source's.
TEST_F(SelectionTest, CreateForASourceUsesItsArraysAndItsOrTheGivenGroup) {
  auto source = std::make_shared<FakeStreamGroupSource>();
  source->AddInputStreamGroup(std::make_shared<FakeArrayStreamGroup>(
      "S1", MakeConfigurationWithMicrophones({{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}, {0.0f, 0.1f, 0.0f}})));
  const auto group = MakeArrayGroup({{"S1"}});
  source->SetArrayGroup(group);
  // The vectors are taken from the source just as the request does it, so the hash in the file
  // name fits the geometry that Create will compute.
  const auto vectors = ArrayConfiguration::ExtractMicrophoneElementVectors(source->GetArrayConfigurations());
  const std::string hash = Config::GetMicrophoneArrayGeometryHash(group, vectors);
  WriteBuiltIns({{"narrowband-plotting",
                  {{hash + "_1.json", Json(MakeConfig("For the source", Usage::NarrowbandPlotting, hash))}}}});

  // A null group means that the source's own group is used.
  const auto found = Config::Create(Usage::NarrowbandPlotting, source, nullptr);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetConfigurationName(), "For the source");
  // A group of another offset has the same geometry; one of two arrays does not fit one vector.
  EXPECT_TRUE(Config::Create(Usage::NarrowbandPlotting, source, MakeArrayGroup({{"S1", {1.0f, 2.0f, 0.0f}}})));
  // The group that is passed in is checked against the source's single element vector, so two
  // arrays give the count message.
  EXPECT_NE(ZqThrownText([&] {
              Config::Create(Usage::NarrowbandPlotting, source, MakeArrayGroup({{"S1"}, {"S2"}}));
            }).find("Expected 2, found 1."),
            std::string::npos);
}

TEST_F(SelectionTest, DamagedBuiltInFileFailsTheRequest) {
  // The JSON breaks off after the key, so it can be deciphered but not parsed.
  WriteBuiltIns({{"simple-live-audio", {{Hash() + "_1.json", "{\"configName\": "}}}});
  // Any exception will do; "(nothing thrown)" is what the helper returns when the call ends
  // normally. A damaged built-in file stops the request, whereas a damaged custom file is logged
  // and passed over.
  EXPECT_NE(ZqThrownText([&] { Config::Create(Usage::SimpleLiveAudio, mVectors, mGroup, {}); }), "(nothing thrown)");
  EXPECT_NE(ZqThrownText([&] { Config::ListBeamformingConfigs(Usage::SimpleLiveAudio, mVectors, mGroup); }),
            "(nothing thrown)");
}

TEST_F(SelectionTest, CustomConfigurationsServeOnlyProductThreeWhileDeletionWorksForAll) {
  // Product 3 is the one with custom configurations switched on; 4 and 0 must behave alike.
  for (const uint32_t productId : {3u, 4u, 0u}) {
    UseProduct(productId);
    const bool served = productId == 3;
    // Saving works for every product, and the name given here replaces "unused" as the one by
    // which the configuration is found.
    MakeConfig("unused", Usage::SimpleLiveAudio, Hash()).SaveAsCustomConfig("Mine");
    MakeConfig("unused", Usage::NarrowbandPlotting, Hash()).SaveAsCustomConfig("Narrow one");
    // Named with the hash but holding another usage than its name says.
    const auto folder = Config::GetCustomConfigFolder();
    // The file name claims live audio while the document says narrowband plotting, so the search
    // has to look at the stored usage too.
    std::filesystem::copy_file(folder / (Hash() + "_Narrow one_narrowband-plotting.json"),
                               folder / (Hash() + "_Narrow one_simple-live-audio.json"),
                               std::filesystem::copy_options::overwrite_existing);
    // An array that is never closed, so parsing fails. The name carries the right hash and usage,
    // so the file is read at all.
    ZqTestTempFolder::WriteFile(folder / (Hash() + "_Broken_simple-live-audio.json"), "{\"configName\": [");
    // The leading dot hides this file. Its content is damaged as well, so reading it would leave a
    // trace in the log.
    ZqTestTempFolder::WriteFile(folder / ("." + Hash() + "_Hidden_simple-live-audio.json"), "{");

    // Created after the files are written and once per product, so the counts below cover the
    // searches and the listing of this round.
    ZqLogCapture log;
    const auto found = Config::Create("Mine", Usage::SimpleLiveAudio, mVectors, mGroup, {});
    EXPECT_EQ(found != nullptr, served) << productId;
    if (found) {
      EXPECT_EQ(found->GetConfigMainUsage(), Usage::SimpleLiveAudio);
    }
    // For product 3 the copied file is rejected because of its stored usage; for the others the
    // folder is not searched.
    EXPECT_EQ(Config::Create("Narrow one", Usage::SimpleLiveAudio, mVectors, mGroup, {}), nullptr) << productId;

    std::vector<std::string> expected;
    for (const auto version : BeamformerConfigGenerator::GetAvailableGenerators())
      expected.push_back(VersionString(version));
    // Custom names follow the generator versions. "Narrow one" is missing, since its document
    // belongs to another usage.
    if (served) expected.push_back("Mine");
    EXPECT_EQ(Config::ListBeamformingConfigs(Usage::SimpleLiveAudio, mVectors, mGroup), expected) << productId;
    // The damaged file is logged by every search and listing that reads it; the hidden one is
    // never read.
    EXPECT_EQ(log.Count("_Hidden_"), 0u);
    // A search logs the requested name and not the file's, so this count covers the search for
    // 'Narrow one' and leaves out the earlier one for 'Mine'.
    EXPECT_EQ(
        log.Count("CustomConfigRepoQuery(std::string, BeamformingConfiguration::ConfigMainUsage, const "
                  "std::vector<ArrayDescription::MicrophoneElementVector> &, std::shared_ptr<const ArrayGroup>) : "
                  "Error when parsing additional beamforming config with name: 'Narrow one'"),
        served ? 1u : 0u);
    // A listing has no requested name and logs the file name instead.
    EXPECT_EQ(
        log.Count("ListConfigsInCustomConfigRepo(BeamformingConfiguration::ConfigMainUsage, const "
                  "std::vector<ArrayDescription::MicrophoneElementVector> &, std::shared_ptr<const ArrayGroup>) : "
                  "Error when parsing additional beamforming config with name: '" +
                  Hash() + "_Broken_simple-live-audio.json'"),
        served ? 1u : 0u);

    // Deletion does not depend on the product. The second call returns false because the file has
    // gone.
    EXPECT_TRUE(Config::DeleteCustomConfig("Mine", Hash(), Usage::SimpleLiveAudio)) << productId;
    EXPECT_FALSE(Config::DeleteCustomConfig("Mine", Hash(), Usage::SimpleLiveAudio)) << productId;
    EXPECT_EQ(Config::Create("Mine", Usage::SimpleLiveAudio, mVectors, mGroup, {}), nullptr);
    // Clears the damaged and hidden files too, so the next product starts from an empty folder.
    std::filesystem::remove_all(folder);
  }
}

TEST_F(SelectionTest, SoloConfigurationsHoldOnePassThroughSubarrayPerRate) {
  // Two arrays with different offsets, so the id of the solo microphone depends on taking the
  // transform of the right array.
  const auto group = Group({Offset(0.0f), Offset(1.0f, 0.5f)});
  const Vectors vectors{Spiral(4, 0.1f, "a"), Spiral(3, 0.05f, "b")};
  const auto massCenter = group->GetArrayGroupMassCenter(vectors);
  // The expected id combines the third microphone of array 1 with that array's transform, taken
  // relative to the mass centre of all seven elements.
  const auto soloId = BeamformingConfig::MicrophonePositionId(
      vectors[1][2], BeamformingConfig::MassCentredTransform(*group, 1, massCenter));
  struct Case {
    const char* what;
    ConfigPtr config;
    SubarrayConfiguration subarray;
  };
  // The automatic form names no microphone and keeps a default subarray; the other names exactly
  // one.
  const std::vector<Case> cases = {
      {"automatic", Config::CreateAutomaticSoloConfig(group, vectors), SubarrayConfiguration()},
      {"one microphone", Config::CreateSoloConfig(group, vectors, vectors[1][2], 1),
       SubarrayConfiguration::CreateSoloElementSubarray(soloId)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.config) << c.what;
    EXPECT_EQ(c.config->GetConfigurationName(), "Solo generated");
    EXPECT_EQ(c.config->GetConfigurationDescription(), "Auto generated solo element config");
    EXPECT_EQ(c.config->GetConfigMainUsage(), Usage::HighQualityAudio);
    EXPECT_EQ(c.config->GetBeamformerType(), Config::DelayAndSum);
    EXPECT_EQ(c.config->GetArrayGeometryHash(), Config::GetMicrophoneArrayGeometryHash(group, vectors));
    ASSERT_EQ(c.config->GetSubarrayMap().size(), 2u) << c.what;
    for (double rate : {33075.0, 44100.0}) {
      ASSERT_EQ(c.config->GetNumberOfSubarrays(rate), 1u) << c.what << " " << rate;
      EXPECT_EQ(c.config->GetSubarrayConfiguration(rate, 0), c.subarray) << c.what;
      const auto& filter = c.config->GetSubarrayFilter(rate, 0);
      EXPECT_EQ(filter.frequencyRange, (BeamformingConfig::FrequencyRange{0.0, -1.0}));
      // The coefficients 1 and 0 give y[n] = x[n], so the filter passes the signal unchanged.
      const auto coefficients = filter.filter->GetFeedforwardCoefficients();
      EXPECT_EQ(std::vector<float>(coefficients.data(), coefficients.data() + coefficients.Size()),
                (std::vector<float>{1.0f, 0.0f}));
    }
    // The two rates must not share one filter object, even though the coefficients are equal.
    EXPECT_NE(c.config->GetSubarrayFilter(33075.0, 0).filter, c.config->GetSubarrayFilter(44100.0, 0).filter);
  }
  // Two arrays make 0 and 1 the valid indices; 2 is one past the end and -1 lies below the start.
  for (int index : {2, -1}) {
    EXPECT_THROW(Config::CreateSoloConfig(group, vectors, vectors[0][0], index), std::out_of_range) << index;
  }
}

// A stopped generation is neither cached nor returned, whatever the generator hands back; the
// next request generates again.
TEST_F(SelectionTest, StoppedGenerationLeavesNothingInTheCache) {
  for (const auto version : GeneratingVersions()) {
    int calls = 0;
    // The first report is the selection's own; the second one is the generator's.
    const auto stopInside = [&](float) { return ++calls == 2; };
    EXPECT_EQ(Config::Generate(version, Usage::SimpleLiveAudio, mVectors, mGroup, stopInside, {}), nullptr)
        << VersionString(version);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(OnDisk(CacheName(Usage::SimpleLiveAudio, version))) << VersionString(version);
    EXPECT_EQ(mCache->GetCachedBeamformingConfig(CacheName(Usage::SimpleLiveAudio, version)), nullptr);

    // The same request without a callable must now generate, which shows that the stopped run left
    // no empty or partial entry behind.
    const auto made = Config::Generate(version, Usage::SimpleLiveAudio, mVectors, mGroup, {}, {});
    ASSERT_TRUE(made) << VersionString(version);
    EXPECT_FALSE(made->GetSubarrayMap().empty());
    // The finished configuration is in memory under the plain name, as the very object that was
    // returned.
    EXPECT_EQ(mCache->GetCachedBeamformingConfig(CacheName(Usage::SimpleLiveAudio, version)), made);
  }
}

// Configurations made without some microphones are kept apart from those made with all.
TEST_F(SelectionTest, DisabledMicrophonesArePartOfTheCacheEntry) {
  const auto all = Config::Generate(Config::Generator_1_0, Usage::SimpleLiveAudio, mVectors, mGroup, {}, {});
  ASSERT_TRUE(all);
  // One empty set for the single array. This must count as no disabled microphone and share the
  // entry of a request with an empty list.
  const Disabled none{{}};
  const Disabled m0{{ArrayDescription::MicrophoneName("m0")}};
  const Disabled m1{{ArrayDescription::MicrophoneName("m1")}};
  const Disabled both{{ArrayDescription::MicrophoneName("m0"), ArrayDescription::MicrophoneName("m1")}};
  // Counts the weights of the first subarray. The eight positions are distinct, so each disabled
  // microphone lowers the count by one.
  const auto weights = [](const ConfigPtr& config) {
    return std::get<DelayAndSumConfig>(config->GetSubarrayConfiguration(44100.0, 0).GetParameters()).size();
  };
  EXPECT_EQ(Config::Generate(Config::Generator_1_0, Usage::SimpleLiveAudio, mVectors, mGroup, {}, none), all);
  const auto withoutM0 = Config::Generate(Config::Generator_1_0, Usage::SimpleLiveAudio, mVectors, mGroup, {}, m0);
  const auto withoutM1 = Config::Generate(Config::Generator_1_0, Usage::SimpleLiveAudio, mVectors, mGroup, {}, m1);
  const auto withoutBoth = Config::Generate(Config::Generator_1_0, Usage::SimpleLiveAudio, mVectors, mGroup, {}, both);
  ASSERT_TRUE(withoutM0 && withoutM1 && withoutBoth);
  EXPECT_EQ(weights(all), 8u);
  EXPECT_EQ(weights(withoutM0), 7u);
  EXPECT_EQ(weights(withoutM1), 7u);
  EXPECT_EQ(weights(withoutBoth), 6u);
  // Both have seven weights, so the count alone could not reveal that one had been returned for
  // the other.
  EXPECT_NE(Json(*withoutM0), Json(*withoutM1));
  // Repeating earlier requests gives the earlier objects, so the later entries have not replaced
  // them.
  EXPECT_EQ(Config::Generate(Config::Generator_1_0, Usage::SimpleLiveAudio, mVectors, mGroup, {}, m0), withoutM0);
  EXPECT_EQ(Config::Generate(Config::Generator_1_0, Usage::SimpleLiveAudio, mVectors, mGroup, {}, {}), all);
  // The entry made with every microphone keeps the plain name; the others are on disk too.
  EXPECT_TRUE(OnDisk(CacheName(Usage::SimpleLiveAudio, Config::Generator_1_0)));
  // Four entries: all microphones, without m0, without m1, and without both. The request with the
  // empty set added none.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(CacheRoot() / "9.8.7"), std::filesystem::directory_iterator()),
      4);
  RestartCache();
  // After the restart this has to come from disk or be made again; either way the two disabled
  // microphones stay out, which leaves 6 of 8.
  const auto read = Config::Generate(Config::Generator_1_0, Usage::SimpleLiveAudio, mVectors, mGroup, {}, both);
  ASSERT_TRUE(read);
  EXPECT_EQ(weights(read), 6u);
}

TEST_F(SelectionTest, UncachedGenerationUsesTheLatestGeneratorAndNoCache) {
  ASSERT_TRUE(CanGenerate(BeamformerConfigGenerator::GetLatestGeneratorVersion()))
      << "the latest generator cannot be made";
  // The overload without a version: it takes the latest generator and leaves the cache alone.
  const auto made = Config::Generate(Usage::SimpleLiveAudio, mVectors, mGroup, {}, {});
  ASSERT_TRUE(made);
  EXPECT_EQ(made->GetConfigurationName(), GeneratedName(BeamformerConfigGenerator::GetLatestGeneratorVersion()));
  // The folder may be missing or empty. Its existence is tested first because the iterator would
  // throw on a missing path.
  EXPECT_FALSE(std::filesystem::exists(CacheRoot() / "9.8.7") &&
               std::filesystem::directory_iterator(CacheRoot() / "9.8.7") != std::filesystem::directory_iterator());
  // The first result is still held, so a new object cannot reuse its address, and unequal pointers
  // do mean a second generation.
  EXPECT_NE(Config::Generate(Usage::SimpleLiveAudio, mVectors, mGroup, {}, {}), made);
}

// Built-in configurations for every usage: pre-generation only reads them, and each usage's
// reports (0.0 and 1.0 of the read) land at the start and end of its share.
TEST_F(SelectionTest, PreGenerationScalesProgressIntoEachUsagesShare) {
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> builtIns;
  for (Usage usage : Config::ListConfigMainUsages()) {
    const std::string text = Config::GetConfigMainUsageString(usage);
    // One file for each usage, so no request has to generate. The file name needs no extension;
    // the hash at its front is enough.
    builtIns[text] = {{Hash() + "_" + text, Json(MakeConfig("B " + text, usage, Hash()))}};
  }
  WriteBuiltIns(builtIns);
  struct Case {
    bool fullBeamforming;
    float stopAbove;  // the callable answers true above this fraction
    std::vector<float> expected;
  };
  // Each usage gives three reports: its own start, then the read's 0.0 and 1.0 scaled into its
  // share. With five usages a share is 0.2, so the second one gives 0.2, 0.2 and 0.4. With two
  // usages a share is 0.5.
  const std::vector<Case> cases = {
      {true, 2.0f, {0.0f, 0.0f, 0.2f, 0.2f, 0.2f, 0.4f, 0.4f, 0.4f, 0.6f, 0.6f, 0.6f, 0.8f, 0.8f, 0.8f, 1.0f}},
      {false, 2.0f, {0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 1.0f}},
      // The answer to the read's own reports is not looked at; the next usage's start stops.
      {true, 0.3f, {0.0f, 0.0f, 0.2f, 0.2f, 0.2f, 0.4f, 0.4f}},
      {false, 0.3f, {0.0f, 0.0f, 0.5f, 0.5f}},
      {true, -1.0f, {0.0f}},
  };
  for (const auto& c : cases) {
    // The flag is read when pre-generation starts, so one fixture can serve both the five-usage
    // and the two-usage cases.
    mPlatform.fullBeamforming = c.fullBeamforming;
    std::vector<float> reports;
    Config::StoreConfigsInCache(mVectors, mGroup, [&](float f) {
      reports.push_back(f);
      return f > c.stopAbove;
    });
    // The sizes must agree before the loop indexes both lists. The values are then compared with a
    // tolerance, since scaled fractions such as 0.6 are not exact in float.
    ASSERT_EQ(reports.size(), c.expected.size()) << ::testing::PrintToString(reports);
    for (size_t i = 0; i < reports.size(); ++i) EXPECT_NEAR(reports[i], c.expected[i], 1e-6) << i;
  }
  // Nothing was generated.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(CacheRoot() / "9.8.7"), std::filesystem::directory_iterator()),
      0);
}

// Pre-generation with all five usages: the built-in high-quality configuration is only read, the
// others are generated into the cache with their fractions scaled into their fifth.
TEST_F(SelectionTest, PreGenerationFillsTheCacheAndStopsInsideAGeneration) {
  const auto latest = BeamformerConfigGenerator::GetLatestGeneratorVersion();
  ASSERT_TRUE(CanGenerate(latest)) << "the latest generator " << VersionString(latest) << " cannot be made";
  mPlatform.fullBeamforming = true;
  WriteBuiltIns(
      {{"high-quality-audio", {{Hash() + "_HQ.json", Json(MakeConfig("HQ", Usage::HighQualityAudio, Hash()))}}}});
  // The four usages without a built-in file. The first two are also the first two that
  // pre-generation handles, which the stop below relies on.
  const std::vector<Usage> generated{Usage::BroadbandPlottingLowResolution, Usage::SimpleLiveAudio,
                                     Usage::NarrowbandPlotting, Usage::BroadbandPlottingHighResolution};
  std::vector<float> reports;
  Config::StoreConfigsInCache(mVectors, mGroup, [&](float f) {
    reports.push_back(f);
    return true;
  });
  // A true answer to the first start report ends the run before any work is done.
  EXPECT_EQ(reports, std::vector<float>{0.0f});
  for (Usage usage : generated) EXPECT_FALSE(OnDisk(CacheName(usage, latest)));

  // Stops as soon as the second usage's generation reports.
  reports.clear();
  Config::StoreConfigsInCache(mVectors, mGroup, [&](float f) {
    reports.push_back(f);
    // The end of the first share and the start of the second are both 0.2 and must not stop the
    // run. The small margin absorbs rounding, so the first report from inside the second
    // generation is the one that stops it.
    return f > 0.2f + 1e-6f;
  });
  // The usage that was finished before the stop stays cached, while the interrupted one leaves
  // nothing.
  EXPECT_TRUE(OnDisk(CacheName(Usage::BroadbandPlottingLowResolution, latest)));
  EXPECT_FALSE(OnDisk(CacheName(Usage::SimpleLiveAudio, latest)));
  // Every fraction of the first usage lies in its fifth; the first one beyond it in the second.
  const auto beyond = std::find_if(reports.begin(), reports.end(), [](float f) { return f > 0.2f + 1e-6f; });
  // Guards the dereference below; without a report past 0.2 the iterator would be the end.
  ASSERT_NE(beyond, reports.end());
  EXPECT_LE(*beyond, 0.4f);
  EXPECT_TRUE(std::all_of(reports.begin(), beyond, [](float f) { return f >= 0.0f && f <= 0.2f + 1e-6f; }));

  // The whole run: fractions grow, never pass 1, and each usage starts at its fifth.
  reports.clear();
  Config::StoreConfigsInCache(mVectors, mGroup, [&](float f) {
    reports.push_back(f);
    return false;
  });
  // Equal neighbours are allowed, since the end of one share and the start of the next are the
  // same fraction.
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << ::testing::PrintToString(reports);
  EXPECT_GE(reports.front(), 0.0f);
  EXPECT_LE(reports.back(), 1.0f + 1e-6f);
  // The start at 0.0 is left out here because the first report has already been compared with it
  // in the stopped run above.
  for (float start : {0.2f, 0.4f, 0.6f, 0.8f}) {
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](float f) { return std::abs(f - start) < 1e-6f; }))
        << start;
  }
  for (Usage usage : generated)
    EXPECT_TRUE(OnDisk(CacheName(usage, latest))) << Config::GetConfigMainUsageString(usage);
  // The high-quality usage was served by its built-in file, so no cache entry was written for it.
  EXPECT_FALSE(OnDisk(CacheName(Usage::HighQualityAudio, latest)));
}

TEST_F(SelectionTest, LiveSourceStorePassesProgressAndStops) {
  WriteBuiltIns({{"broadband-plotting-low-resolution",
                  {{Hash() + "_L", Json(MakeConfig("L", Usage::BroadbandPlottingLowResolution, Hash()))}}},
                 {"simple-live-audio", {{Hash() + "_S", Json(MakeConfig("S", Usage::SimpleLiveAudio, Hash()))}}}});
  GeneratedConfigurationCache store;
  std::vector<double> reports;
  // The store takes a callable on double, while the configuration reports in float; the answer
  // must travel back too, as the single report shows.
  store.StoreConfigsInCache(mVectors, mGroup, [&](double f) {
    reports.push_back(f);
    return true;
  });
  EXPECT_EQ(reports, std::vector<double>{0.0});
  reports.clear();
  store.StoreConfigsInCache(mVectors, mGroup, [&](double f) {
    reports.push_back(f);
    return false;
  });
  // The flag for full beamforming is off, so two usages share the range. The fractions 0, 0.5 and
  // 1 are exact in both types, so they can be compared without a tolerance.
  EXPECT_EQ(reports, (std::vector<double>{0.0, 0.0, 0.5, 0.5, 0.5, 1.0}));
  // An empty callable must be accepted and not called.
  store.StoreConfigsInCache(mVectors, mGroup, {});
}

TEST_F(SelectionTest, LiveSourceStoreFillsTheCacheWithTheTwoUsualUsages) {
  const auto latest = BeamformerConfigGenerator::GetLatestGeneratorVersion();
  ASSERT_TRUE(CanGenerate(latest)) << "the latest generator " << VersionString(latest) << " cannot be made";
  GeneratedConfigurationCache store;
  // No built-in files exist here, so both usages have to be generated.
  store.StoreConfigsInCache(mVectors, mGroup, {});
  EXPECT_TRUE(OnDisk(CacheName(Usage::BroadbandPlottingLowResolution, latest)));
  EXPECT_TRUE(OnDisk(CacheName(Usage::SimpleLiveAudio, latest)));
  // Narrowband plotting belongs to the larger set, which needs the full beamforming capability.
  EXPECT_FALSE(OnDisk(CacheName(Usage::NarrowbandPlotting, latest)));
}

}  // namespace
