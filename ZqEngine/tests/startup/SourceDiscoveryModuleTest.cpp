// The source discovery module as the program installs it: discovery started when the modules
// have loaded, live and recorded sources that pre-calculate their beamforming configurations,
// and the commands that list the source setup and store the known array groups.
#include "startup/PrecalculatedConfigurationNames.h"
#include "stream/block/CompoundTestFakes.h"
#include "support/ZqErrorText.h"
#include "support/ZqFakeVideoCameras.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/cache/BeamformingCacheSingleton.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/generator/BeamformerConfigGenerator.h>
#include <core/engine/DefaultMainModule.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/recording/format/ZqSourceFile.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/source/discovery/ArraySimulatorDiscovery.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamGroupSource.h>

#include <modules/arrayconnection/ArrayDiscovery.h>
#include <modules/arrayconnection/DemoSimulation.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/LinuxAudioEngine.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace source_discovery_module_test {

namespace {

// A platform whose folders are in a temporary folder and which may report a server process.
class ServerPlatform : public ZqPlatform {
 public:
  explicit ServerPlatform(bool serverPresent) : mServerPresent(serverPresent) {}
  // Whatever system directory is asked for, the answer is the same temporary folder, so the
  // argument has no name and files of different kinds lie side by side there.
  std::filesystem::path GetDirectory(const SystemDirectory&) const override { return mFolder.Path(); }
  std::filesystem::path GetProductExecutablePath(std::string) const override { return mFolder.Path() / "program"; }
  bool ServerProcessAlreadyPresent() const override { return mServerPresent; }

 private:
  const bool mServerPresent;
  // Owned by the platform, so the folder stays usable for as long as the platform object lives;
  // anything that writes there has to be gone before it.
  ZqTestTempFolder mFolder;
};

// The source discovery module installed on an engine, its discovery not started.
struct InstalledModule {
  // Installing creates the discovery but OnModulesLoaded is not called. The commands work in this
  // state, which lets the tests below use them without any discovery running.
  InstalledModule() { module.OnModuleInstall(engine); }
  // The destructor body runs before the members are destroyed, so the module is removed while the
  // engine and the platform override are still in place.
  ~InstalledModule() { module.OnModuleRemove(); }
  // A new discovery on the same folders, as after a restart of the program.
  void Reinstall() {
    // The engine and the platform stay the same across the removal, so the new discovery finds the
    // files that the previous one stored.
    module.OnModuleRemove();
    module.OnModuleInstall(engine);
  }
  ZqKeyValueList Command(const std::string& name, const ZqKeyValueList& parameters = ZqKeyValueList()) {
    return module.HandleCommand(name, parameters);
  }

  // The member order matters. The override refers to the platform, and both must exist before the
  // engine and the module are built; destruction runs in reverse, with the module first and the
  // platform last.
  ServerPlatform platform{false};
  ZqScopedPlatformOverride scopedPlatform{platform};
  ZqEngine engine{nullptr, false};
  SourceDiscoveryModule module;
};

ZqKeyValueList Point(double x, double y, double z) { return ZqKeyValueList{{"x", x}, {"y", y}, {"z", z}}; }

// An element list as a client writes it: the required keys only, the outline without its optional
// keys.
ZqKeyValueList ElementForm(int index, const std::string& serial, double offsetX, double rotationZ) {
  // The outline is centred on the array: it starts at -0.2 and is 0.4 wide, so it reaches from
  // -0.2 to 0.2 on both axes.
  const ZqKeyValueList rectangle{{"origin", ZqKeyValueList{{"x", -0.2}, {"y", -0.2}}},
                                 {"size", ZqKeyValueList{{"width", 0.4}, {"height", 0.4}}}};
  // The radius is given for a rectangle too and must be a finite number: -1.0 is accepted, while
  // "nan" is refused in the test of refused lists.
  const ZqKeyValueList outline{
      {"shape", "Rectangular"}, {"radius", -1.0}, {"enclosingRectangle", rectangle}, {"flexible", false}};
  return ZqKeyValueList{{"arrayGroupIndex", index}, {"serialNumber", serial},
                        {"arrayOutline", outline},  {"offset", Point(offsetX, 0.0, 0.0)},
                        {"rotationX", 0.0},         {"rotationY", 0.0},
                        {"rotationZ", rotationZ}};
}

// A group of one element per serial, 0.5 m apart along x.
ZqKeyValueList GroupForm(const std::string& description, const std::vector<std::string>& serials) {
  ZqValueList arrays;
  // The position in the list decides both index and offset; serials are not sorted. For {"B2",
  // "A1"}, B2 gets index 0 at x = 0.0 and A1 gets index 1 at x = 0.5.
  for (size_t i = 0; i < serials.size(); ++i) {
    arrays.Add(ZqValue(ElementForm(static_cast<int>(i), serials[i], 0.5 * static_cast<double>(i), 0.0)));
  }
  return ZqKeyValueList{{"Description", description}, {"arrays", ZqValue(std::move(arrays))}};
}

// Wraps the groups as the parameters of StoreKnownArrayGroups. Without groups the key is still
// there with an empty list, which the command accepts; a missing key is an error.
ZqKeyValueList KnownGroupsParameters(const std::vector<ZqKeyValueList>& groups) {
  ZqValueList list;
  for (const auto& group : groups) list.Add(ZqValue(group));
  return ZqKeyValueList{{"knownArrayGroups", ZqValue(std::move(list))}};
}

// The key-value form of each group as the system writes it.
ZqValue Normalised(const std::vector<ZqKeyValueList>& groups) {
  ZqValueList list;
  // Each group is read into an ArrayGroup and written out again. The short client form would not
  // compare equal to what the module returns, as the written form may hold more keys or fewer.
  for (const auto& group : groups) list.Add(ZqValue(ArrayGroup(group, {}).AsList()));
  return ZqValue(std::move(list));
}

// Returns the raw text of the stored file, so a test can show that a refused command left it
// unchanged. The marker text keeps a missing file apart from an empty one.
std::string StoredKnownGroupsFile() {
  const std::filesystem::path file = ZqKeyValueAtomicStore().GetFolder() + ZqSourceDiscovery::kKnownArrayGroupsStoreKey;
  return std::filesystem::exists(file) ? ZqTestTempFolder::ReadFile(file) : std::string("<no file>");
}

}  // namespace

TEST(SourceDiscoveryModuleTest, StartsDiscoveryWhenModulesHaveLoadedAndStopsItOnRemoval) {
  struct Case {
    bool serverPresent;
    bool arrays;
  };
  // The second case has a server process present already: this program then leaves the real arrays
  // alone, yet still discovers simulated ones.
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    ServerPlatform platform(c.serverPresent);
    ZqScopedPlatformOverride scopedPlatform(platform);
    ZqEngine engine(nullptr, false);
    SourceDiscoveryModule module;
    EXPECT_EQ(module.GetSourceDiscovery(), nullptr);
    module.OnModuleInstall(engine);
    // This handle is kept past OnModuleRemove, so the end of the test can check that the same
    // discovery has stopped although the module no longer returns it.
    auto discovery = module.GetSourceDiscovery();
    ASSERT_NE(discovery, nullptr);
    EXPECT_FALSE(discovery->IsRunning());

    module.OnModulesLoaded();
    EXPECT_TRUE(discovery->IsRunning());
    const DiscoveryOptions options = discovery->GetDiscoveryOptions();
    EXPECT_EQ(options.discoverArrays, c.arrays) << c.serverPresent;
    EXPECT_TRUE(options.discoverSimulatedArrays);
    // The engine was given no product here, so nothing asked for cameras and both kinds stay off.
    EXPECT_FALSE(options.discoverIpCameras);
    EXPECT_FALSE(options.discoverUsbCameras);
    // The array discovery object exists just when arrays are to be discovered; code that uses it
    // must expect null next to a server process.
    EXPECT_EQ(discovery->GetArrayDiscovery() != nullptr, c.arrays);
    EXPECT_EQ(ArrayConnections::ArrayDiscovery::Of(*discovery) != nullptr, c.arrays)
        << "the arrays are discovered by the array connection subsystem";
    // Expected in both cases, as simulated arrays do not depend on the server process.
    ASSERT_NE(discovery->GetArraySimulatorDiscovery(), nullptr);
    EXPECT_TRUE(discovery->GetArraySimulatorDiscovery()->IsDiscovering());

    module.OnModuleRemove();
    EXPECT_FALSE(discovery->IsRunning());
    EXPECT_FALSE(discovery->GetArraySimulatorDiscovery()->IsDiscovering());
    EXPECT_EQ(module.GetSourceDiscovery(), nullptr);
  }
}

// A product that asks for the stand-alone cameras it names.
class CameraProduct : public DefaultMainModule {
 public:
  CameraProduct(bool network, bool usb) : mNetwork(network), mUsb(usb) {}
  void SetConfigParameters(ProductConfigurationParameters& parameters) override {
    // The base class goes first, so the two camera settings below replace whatever it put there.
    DefaultMainModule::SetConfigParameters(parameters);
    parameters.discoverNetworkCameras = mNetwork;
    parameters.discoverUsbCameras = mUsb;
  }

 private:
  const bool mNetwork;
  const bool mUsb;
};

TEST(SourceDiscoveryModuleTest, DiscoversTheStandAloneCamerasThatTheProductAsksFor) {
  struct Case {
    bool network;
    bool usb;
    std::optional<std::string> environment;
    bool networkDiscovered;
    bool usbDiscovered;
  };
  // The environment variable can veto the network cameras: with "off" a product that asks for both
  // kinds gets USB cameras alone. With "on" or unset, the product's own request decides in these
  // cases.
  const Case cases[] = {
      {false, false, std::nullopt, false, false}, {true, true, std::nullopt, true, true},
      {true, false, "on", true, false},           {false, true, std::nullopt, false, true},
      {true, true, "off", false, true},
  };
  using Kind = ZqVideoCameraBackend::Kind;
  // One fake backend per kind, so the result does not depend on the cameras of the machine. They
  // are declared outside the loop and outlive the engine and module of each case.
  const ZqScopedVideoCameraBackends backends({std::make_shared<ZqFakeVideoCameraBackend>(Kind::Network),
                                              std::make_shared<ZqFakeVideoCameraBackend>(Kind::Usb)});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.network) + std::to_string(c.usb) + c.environment.value_or("unset"));
    // Set before the engine and the module exist, and restored at the end of each pass, so one
    // case's value cannot reach the next. An empty optional stands for an unset variable.
    const ZqScopedEnvironment environment("ZQ_NETWORK_CAMERAS", c.environment);
    ServerPlatform platform(false);
    ZqScopedPlatformOverride scopedPlatform(platform);
    auto product = std::make_unique<CameraProduct>(c.network, c.usb);
    // Setup has to come before the engine is built, since the product is moved into the engine and
    // the local pointer is null from then on.
    product->Setup(nullptr);
    ZqEngine engine(std::move(product), false);
    SourceDiscoveryModule module;
    module.OnModuleInstall(engine);
    module.OnModulesLoaded();
    const DiscoveryOptions options = module.GetSourceDiscovery()->GetDiscoveryOptions();
    EXPECT_EQ(options.discoverIpCameras, c.networkDiscovered);
    EXPECT_EQ(options.discoverUsbCameras, c.usbDiscovered);
    module.OnModuleRemove();
  }
}

TEST(SourceDiscoveryModuleTest, StoredKnownArrayGroupsAreListedInOrderAlsoAfterARestart) {
  InstalledModule installed;
  const ZqKeyValueList empty = installed.Command("ListSourceSetup");
  // With nothing known, the reply still has its three keys, each with an empty list, so a client
  // need not test for missing keys.
  EXPECT_EQ(ZqValue(empty), ZqValue(ZqKeyValueList{{"arrayConnections", ZqValue(ZqValueList())},
                                                   {"cameraConnections", ZqValue(ZqValueList())},
                                                   {"arrayGroups", ZqValue(ZqValueList())}}));

  // A layout of an array type's layouts file carries two keys more; they are not kept.
  ZqKeyValueList layout = GroupForm("Pair", {"B2", "A1"});
  layout.Add({"arrayCount", 2});
  layout.Add({"arrayGroupLegacyLayout", "2x1"});
  const std::vector<ZqKeyValueList> groups = {layout, GroupForm("Alone", {"C3"})};
  const ZqKeyValueList stored = installed.Command("StoreKnownArrayGroups", KnownGroupsParameters(groups));
  // The store command answers with the new setup, in the order given: "Pair" before "Alone", and
  // B2 before A1 within the pair.
  EXPECT_EQ(stored.Get("arrayGroups"), Normalised(groups));
  // Checked on its own because the expected value above also passes through ArrayGroup: a key that
  // ArrayGroup kept would appear on both sides and the comparison would still hold.
  EXPECT_FALSE(stored.Get("arrayGroups").GetValueList().Begin()->GetKeyValueList().HasKey("arrayGroupLegacyLayout"));
  EXPECT_EQ(ZqValue(installed.Command("ListSourceSetup")), ZqValue(stored));
  // The file holds the normalised form, not the client's text, under the same key as the command's
  // parameters.
  EXPECT_EQ(ZqKeyValueAtomicStore().Load(ZqSourceDiscovery::kKnownArrayGroupsStoreKey).Get("knownArrayGroups"),
            Normalised(groups));

  installed.Reinstall();
  EXPECT_EQ(installed.Command("ListSourceSetup").Get("arrayGroups"), Normalised(groups));

  // An empty list forgets every group.
  installed.Command("StoreKnownArrayGroups", KnownGroupsParameters({}));
  // Installing again before the check shows that the empty list was stored too; otherwise the old
  // groups would come back from the file.
  installed.Reinstall();
  EXPECT_EQ(installed.Command("ListSourceSetup").Get("arrayGroups"), ZqValue(ZqValueList()));
}

TEST(SourceDiscoveryModuleTest, ARefusedGroupListSaysWhyAndKeepsTheKnownGroups) {
  using Edit = std::function<void(ZqKeyValueList&)>;
  // Edits the element list of the second group's first array.
  const auto element = [](const Edit& edit) {
    // The edit is captured by value, since the returned function sits in the case table and runs
    // long after this helper's argument is gone.
    return [edit](ZqKeyValueList& parameters) {
      // These accessors return references, so the edit changes the parameters in place. The first
      // group stays valid, which makes each such case a list with one good and one bad entry.
      auto& groups = parameters.Get("knownArrayGroups").GetValueList();
      auto& arrays = (groups.Begin() + 1)->GetKeyValueList().Get("arrays").GetValueList();
      edit(arrays.Begin()->GetKeyValueList());
    };
  };
  const auto secondGroup = [](const ZqValue& value) {
    return [value](ZqKeyValueList& parameters) {
      *(parameters.Get("knownArrayGroups").GetValueList().Begin() + 1) = value;
    };
  };
  // Entries are counted from 0, so the second group is "entry 1" in the messages; the array paths
  // such as "arrays/0/rotationZ" count the same way.
  const std::string entry = "StoreKnownArrayGroups: \"knownArrayGroups\" entry 1 ";
  struct Case {
    const char* what;
    Edit edit;
    std::string text;
    std::string kind;  // of a ZqException; empty for the key-value list's and values' own errors
  };
  // The first two cases fail before any entry is reached and give the bare error of the list or
  // value. The others name the entry: "cannot be read" when no group could be made of it, or its
  // description in quotes when the group was read but its content is refused.
  const std::vector<Case> cases = {
      {"no list", [](ZqKeyValueList& p) { p = ZqKeyValueList(); },
       "ZqKeyValueList::Get() Invalid key: knownArrayGroups", ""},
      {"not a list",
       [](ZqKeyValueList& p) {
         p = ZqKeyValueList{{"knownArrayGroups", "A1"}};
       },
       "ZqValue trying to get String as ValueList", ""},
      {"entry not a group", secondGroup(ZqValue(7)),
       entry + "cannot be read: ZqValue trying to get Number as KeyValueList", "InvalidInput"},
      {"no arrays key", secondGroup(ZqValue(ZqKeyValueList{{"Description", "Front"}})),
       entry + "cannot be read: ZqKeyValueList::Get() Invalid key: arrays", "InvalidInput"},
      {"no outline", element([](ZqKeyValueList& e) { e.Remove("arrayOutline"); }),
       entry + "cannot be read: ZqKeyValueList::Get() Invalid key: arrayOutline", "InvalidInput"},
      {"unknown shape", element([](ZqKeyValueList& e) {
         e.Get("arrayOutline").GetKeyValueList().AddOrOverwrite({"shape", "Triangular"});
       }),
       entry + "cannot be read: Shape is not known:Triangular", "InvalidInput"},
      {"no array", secondGroup(ZqValue(ZqKeyValueList{{"Description", "Front"}, {"arrays", ZqValue(ZqValueList())}})),
       entry + "(\"Front\") holds no array", "InvalidInput"},
      {"infinite rotation", element([](ZqKeyValueList& e) {
         // A text that reads as a number passes the parsing, so infinity has to be caught by the
         // later check for finite values.
         e.AddOrOverwrite({"rotationZ", "inf"});
       }),
       entry + "(\"Front\"): arrays/0/rotationZ is not a finite number", "InvalidInput"},
      {"rotation beyond float", element([](ZqKeyValueList& e) {
         // 1e300 is finite as a double but far above the largest float, about 3.4e38, so it is
         // refused like infinity.
         e.AddOrOverwrite({"rotationY", 1e300});
       }),
       entry + "(\"Front\"): arrays/0/rotationY is not a finite number", "InvalidInput"},
      {"radius not a number", element([](ZqKeyValueList& e) {
         e.Get("arrayOutline").GetKeyValueList().AddOrOverwrite({"radius", "nan"});
       }),
       entry + "(\"Front\"): arrays/0/arrayOutline/radius is not a finite number", "InvalidInput"},
      {"offset beyond float", element([](ZqKeyValueList& e) {
         // The check covers negative values and nested keys as well: the path in the message leads
         // through "offset" to "y".
         e.AddOrOverwrite({"offset", ZqValue(Point(0.0, -1e300, 0.0))});
       }),
       entry + "(\"Front\"): arrays/0/offset/y is not a finite number", "InvalidInput"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledModule installed;
    // A group is stored first, so that keeping the old state can be told from having none.
    const std::vector<ZqKeyValueList> kept = {GroupForm("Kept", {"K1"})};
    installed.Command("StoreKnownArrayGroups", KnownGroupsParameters(kept));
    const std::string file = StoredKnownGroupsFile();

    ZqKeyValueList parameters = KnownGroupsParameters({GroupForm("Pair", {"A1", "B2"}), GroupForm("Front", {"F1"})});
    c.edit(parameters);
    // Runs twice for most cases, once for the text and once for the kind. That works because a
    // refusal changes neither the module nor the parameters, so the second call fails in the same
    // way.
    const auto store = [&] { installed.Command("StoreKnownArrayGroups", parameters); };
    EXPECT_EQ(ZqErrorText<std::exception>(store), c.text);
    if (!c.kind.empty()) {
      EXPECT_EQ(ZqErrorKindText(store), c.kind);
    }

    // One bad entry refuses the whole list: the valid "Pair" is not stored either. The file is
    // compared as text, and the next line checks the groups the module lists.
    EXPECT_EQ(StoredKnownGroupsFile(), file);
    EXPECT_EQ(installed.Command("ListSourceSetup").Get("arrayGroups"), Normalised(kept));
  }
}

TEST(SourceDiscoveryModuleTest, CommandsNeedAKnownNameAndAnInstalledModule) {
  ServerPlatform platform(false);
  ZqScopedPlatformOverride scopedPlatform(platform);
  SourceDiscoveryModule module;
  // The module handles its own commands, so the handler is available even before it is installed.
  EXPECT_EQ(module.GetCommandHandler(), &module);
  for (const char* command : {"ListSourceSetup", "StoreKnownArrayGroups"}) {
    // The parameters are valid for storing, so the missing installation is the sole reason for the
    // refusal.
    const auto call = [&] { module.HandleCommand(command, KnownGroupsParameters({})); };
    EXPECT_EQ(ZqErrorText<ZqException>(call), "SourceDiscoveryModule: the source discovery is not installed")
        << command;
    EXPECT_EQ(ZqErrorKindText(call), "Unavailable") << command;
  }
  // The refused store command must not have created the file.
  EXPECT_EQ(StoredKnownGroupsFile(), "<no file>");
  ZqEngine engine(nullptr, false);
  module.OnModuleInstall(engine);
  // Command names are case-sensitive: this one differs from the real name in its first letter
  // alone. The error is a standard exception, not a ZqException with a kind.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { module.HandleCommand("listSourceSetup", ZqKeyValueList()); }),
            "Unknown command: listSourceSetup");
  // The engine is declared after the module and so is destroyed before it; the module must be
  // removed while the engine still exists.
  module.OnModuleRemove();
}

#ifdef ZQ_DEMO_SIMULATION_DIR

TEST(SourceDiscoveryModuleTest, LiveSourcesAreAnnouncedWithTheirBeamformingConfigurationsCached) {
  ZqScopedXdgFolders folders;
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
  // The factory for the streams of this storage version is registered before the simulator is
  // started further down.
  MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_ZqSimulation,
                                            [] { return std::make_shared<SimulatedMultiplexedInputStreams>(); });
  // A cache of the test's own in a fresh folder, so a configuration found in it was put there
  // during this test.
  BeamformingCacheSingleton cache(folders.Path() / "cache", "test");
  BeamformingCacheSingleton::ScopedOverride cacheOverride(cache);
  ZqEngine engine(nullptr, false);
  engine.RegisterModule(std::make_unique<LinuxAudioEngine>());
  engine.RegisterModule(std::make_unique<SourceDiscoveryModule>());
  // The audio engine is loaded ahead of the source discovery, and the end of the test unloads them
  // in the opposite order.
  engine.LoadModule(AudioEngine::kModuleId);
  engine.LoadModule(SourceDiscoveryModule::kModuleId);
  engine.ModulesFinishedLoaded();
  // The engine owns the module since its registration, so the test looks it up by type and keeps a
  // plain pointer that is valid until the unload.
  SourceDiscoveryModule* module = FindModule<SourceDiscoveryModule>(engine);
  ASSERT_NE(module, nullptr);

  // What each announcement of the live list finds: per source with an array group, the group's
  // description and whether the cache holds every configuration that the source pre-calculates.
  DiscoveryOptions simulated;
  simulated.discoverSimulatedArrays = true;
  const std::shared_ptr<SourceQueryResult> live = module->GetSourceDiscovery()->AskForLiveSources(simulated);
  std::mutex mutex;
  std::vector<std::vector<std::string>> announced;
  // The cache is looked up inside the callback, at the moment of the announcement. A lookup after
  // the fact could also find configurations that were calculated too late for a listener.
  ZqScopedConnection connection(live->ConnectToListUpdated([&] {
    std::vector<std::string> sources;
    for (const auto& source : live->GetStreamGroupSources()) {
      // A source without an array group has no description to report, and the code below would
      // dereference a null pointer.
      if (!source->GetArrayGroup()) continue;
      bool cached = true;
      for (const auto& name : PrecalculatedConfigurationNames(*source))
        cached = cached && cache.GetCachedBeamformingConfig(name);
      sources.push_back(source->GetArrayGroup()->GetDescription() + (cached ? " cached" : " not cached"));
    }
    // The lock covers just the shared list; the cache lookups above run without it. The callback
    // may come on another thread than the one that reads the list.
    std::lock_guard<std::mutex> lock(mutex);
    announced.push_back(std::move(sources));
  }));
  // Returns a copy made under the lock, so the caller can compare it while further announcements
  // arrive. The marker keeps "nothing announced yet" apart from an announced empty list.
  const auto lastAnnouncement = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return announced.empty() ? std::vector<std::string>{"<none>"} : announced.back();
  };

  // The next line reads the last announcement without waiting, so the source and its
  // configurations must be ready by the time StartSimulator returns.
  ASSERT_TRUE(module->StartSimulator(DemoSimulation::Install(ZQ_DEMO_SIMULATION_DIR)).has_value());
  EXPECT_EQ(lastAnnouncement(), std::vector<std::string>{"Single cached"});

  // A known group defined for the listed array: its source takes the place of the single one,
  // again announced with the configurations of its own geometry at hand.
  const ZqKeyValueList setup = module->HandleCommand("ListSourceSetup", ZqKeyValueList());
  // This refers into the reply above, which is why the reply is kept in a named variable.
  const ZqValueList& arrays = setup.Get("arrayConnections").GetValueList();
  ASSERT_EQ(arrays.Size(), 1u);
  const std::string serial = arrays.Begin()->GetKeyValueList().Get("ArraySerial").GetString();
  // The single element keeps the offset 0.0 but is turned by 0.5 about z, so its geometry differs
  // from that of the "Single" group.
  const ZqKeyValueList turned{{"Description", "Turned"},
                              {"arrays", ZqValue(ZqValueList().Add(ZqValue(ElementForm(0, serial, 0.0, 0.5))))}};
  module->HandleCommand("StoreKnownArrayGroups", KnownGroupsParameters({turned}));
  EXPECT_EQ(lastAnnouncement(), std::vector<std::string>{"Turned cached"});

  // Assigning an empty connection ends the subscription before the unload, so a change of the live
  // list during shutdown cannot call back into the test.
  connection = ZqScopedConnection();
  engine.UnloadModule(SourceDiscoveryModule::kModuleId);
  engine.UnloadModule(AudioEngine::kModuleId);
}

// A 5.1 recording of the demo array "SIM-0001" from 1 s to 1.09 s with one array audio stream.
ZqSourceFile WriteArrayRecording(const std::filesystem::path& path,
                                 const std::shared_ptr<const ZqDataBlock>& description) {
  // The order follows the writer's use: attributes and counts first, then the blocks, then Close,
  // and only then is the file described to the caller.
  StreamsStorageWriter_5_1 writer;
  writer.Open(path.string());
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  // The serial matches the one in the returned source file, and the binary description of the
  // array travels in the attributes, so the recording carries its own geometry.
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")},
                                              {"ArraySampleRate", ZqValue(44100.0)},
                                              {"ArraySerial", ZqValue("SIM-0001")},
                                              {"ArrayFirmwareVersion", ZqValue("1.2.0")},
                                              {"ArrayDeviceConfiguration", ZqValue(description)}});
  writer.SetStreamAttributes(
      {0, 0}, ZqKeyValueList{{"Type", ZqValue("ArrayAudio")}, {"ArrayAudioFormat", ZqValue("Int16Interleaved")}});
  // Ten blocks, at 1000, 1010 and so on up to 1090 ms, as 1100 is excluded. Timestamps are in
  // nanoseconds: 1000 ms becomes 1,000,000,000.
  for (long long ms = 1000; ms < 1100; ms += 10) {
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(
        MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(ms * 1'000'000)},
                               ZqHeapDataBlock::Create(960, std::nullopt)}));
  }
  writer.Close();
  // The range given here is that of the block timestamps: it ends at 1090 ms, where the last block
  // starts.
  return ZqSourceFile(ZqSourceType::ZqlArrayRecording, "host", path.string(), "SIM-0001",
                      ZqTimestamp(1000LL * 1'000'000), ZqTimestamp(1090LL * 1'000'000), ZqTimestamp(1LL));
}

TEST(SourceDiscoveryModuleTest, RecordedSourcesOfFileQueriesComeWithTheirBeamformingConfigurationsCached) {
  InstalledModule installed;
  const auto description = ZqSpiral64Resources::MakeBinaryForm();
  ZQ_REQUIRE_PROVIDED(description, ZqSpiral64Resources::kNotWritten);
  ZqTestTempFolder folder;
  const ZqSourceFile recording = WriteArrayRecording(folder / "array.vel", description);
  // The fake archive offers this one recording, so the query below can find a single source.
  auto archive = std::make_shared<FakeSourceArchive>(MakeSourceAttributes({{"MicrophoneArray", {"ArrayAudio"}}}),
                                                     std::vector<ZqSourceFile>{recording});
  BeamformingCacheSingleton cache(folder / "cache", "test");
  BeamformingCacheSingleton::ScopedOverride cacheOverride(cache);

  // The archive has to be set before the query, which takes its recordings from there.
  installed.module.GetSourceDiscovery()->SetRecordingArchive(archive);
  // The range from 0 to 2 s holds the whole recording, which runs from 1 to 1.09 s.
  const auto stored = installed.module.GetSourceDiscovery()->AskForFileSources(
      ZqTimeRange(ZqTimestamp(0LL), ZqTimestamp(2000LL * 1'000'000)));
  ASSERT_EQ(stored->GetStreamGroupSources().size(), 1u);
  ASSERT_NE(stored->GetStreamGroupSources()[0]->GetArrayGroup(), nullptr);
  // The names from the recording itself, opened without a cache.
  const auto played =
      PlaybackStreamGroup::Open(recording.filePath, std::shared_ptr<ZqCryptoValue>(), {}, {}, std::nullopt);
  for (const auto& name : PrecalculatedConfigurationNames(*played)) {
    // Looked up right after the query has returned, with no wait: a recorded source must not be
    // handed out before its configurations are in the cache.
    EXPECT_NE(cache.GetCachedBeamformingConfig(name), nullptr) << name;
  }
}

#endif

}  // namespace source_discovery_module_test
