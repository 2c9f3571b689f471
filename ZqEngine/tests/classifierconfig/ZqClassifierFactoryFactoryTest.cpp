/*
 * Runs a ZqClassifierFactoryFactory against configuration folders on disk: it lists, checks, loads
 * and deletes configurations, feeds test signals to the classifiers made from them, and stores
 * zipped uploads. In the signal tests data goes from the factory to a classifier, in blocks
 * through Classify, and back as records through the result signal, on which a handler collects or
 * counts them. Three fixtures build on each other, and each SetUp runs its base first: redirected
 * platform folders with test configurations, then archive making and snapshots of the custom
 * folder, then an API client whose replies are recorded. Refusals are mostly compared by their
 * full text, so rewording an error breaks tests here.
 */
#include "ClassifierConfigResources.h"

#include "api/framework/ApiMessageRecorder.h"

#include "classifier/VoiceActivityTestSignals.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <core/classifier/ZqClassifierFactoryTensorflowLite.h>
#include <core/classifierconfig/ClassifierApi.h>
#include <core/classifierconfig/ZqClassifierConfigFiles.h>
#include <core/classifierconfig/ZqClassifierFactoryFactory.h>
#include <core/classifierconfig/ZqClassifierFactoryTensorflowLiteParameters.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <zqf/platform/ZqPlatform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace zq_classifier_factory_factory_test {

namespace {

namespace fs = std::filesystem;

// Both the factory's listing and the API's listing are compared with this as whole vectors, so
// order, spelling and count all matter. The label checks by index below rely on the same
// positions, for example 3 for QuadDroneV14Calib5Max5 and 7 for Octave Band Analysis.
const std::vector<std::string> kListingOrder = {
    "Voice Activity Detection",   "Blister MPE",        "Blister round tube",     "QuadDroneV14Calib5Max5",
    "QuadDroneV14Calib5Min3Max5", "QuadFwDroneV14Max5", "QuadFwDroneV14Min2Max5", "Octave Band Analysis"};

// Records of one classifier, from any thread.
struct Records {
  // Runs inside the result signal's handler. With a threaded classifier the test thread may be
  // polling Size() at the same moment, so each access takes the mutex.
  void Add(const ZqClassifier::Classification& record) {
    std::lock_guard lock(mutex);
    records.push_back(record);
  }
  size_t Size() {
    std::lock_guard lock(mutex);
    return records.size();
  }
  // Returns a copy made under the lock, so a caller can loop over the records without holding the
  // mutex and without the vector growing beneath it.
  std::vector<ZqClassifier::Classification> Get() {
    std::lock_guard lock(mutex);
    return records;
  }
  std::mutex mutex;
  std::vector<ZqClassifier::Classification> records;
};

// The stamps of the voice activity model's inputs lie 8 spectra apart, each stamped with the
// length of its 1024 samples.
constexpr double kModelInputPeriodSamples = 8 * 1024;

// Feeds the samples block by block and stamps each block with the time of its first sample in
// nanoseconds. Samples that don't fill a last block are not sent: 1000 samples in blocks of 256
// give starts 0, 256 and 512, and 232 samples stay behind. Fewer samples than one block send
// nothing. The product with 1e9 is taken in floating point, so a long signal doesn't overflow an
// integer.
void ClassifyInBlocks(ZqClassifier& classifier, const std::vector<float>& samples, size_t block = 256) {
  for (size_t start = 0; start + block <= samples.size(); start += block) {
    classifier.Classify(ZqTimestamp(static_cast<long long>(start * 1e9 / kTestRateHz)),
                        std::span<const float>(samples.data() + start, block));
  }
}

// The platform's folders point at fresh ones, the built-in configurations are in its protected
// store and the tests' configurations in a folder of their own; temporary files go to a folder
// that the tests look into.
class ZqClassifierFactoryFactoryTest : public testing::Test {
 protected:
  void SetUp() override {
    // TMPDIR already names this folder since construction, but nothing has made it yet.
    fs::create_directories(temporary);
    ZQ_REQUIRE_PROVIDED(ClassifierConfigResources::WriteBuiltInStore(
                            ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing)) &&
                            ClassifierConfigResources::WriteTestConfigs(tests.Path()),
                        ClassifierConfigResources::kNotWritten);
  }
  // Gives the path without making the folder. Several tests depend on its absence: the listing
  // must be empty without it, and a failed first upload must not leave it behind.
  fs::path CustomFolder() const {
    return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "classifiers";
  }
  // Copies a test configuration straight into the custom folder, so none of the checks of
  // StoreCustomConfig run. `testConfig` comes without its extension while `as` is the complete
  // folder name; giving them different names shows whether a listing takes its name from the
  // folder.
  void InstallCustom(const std::string& testConfig, const std::string& as) {
    fs::create_directories(CustomFolder());
    fs::copy(tests / (testConfig + ".zqclassifier"), CustomFolder() / as, fs::copy_options::recursive);
  }
  // No model copy is left in the temporary folder (where the tools also write).
  bool TemporaryIsEmpty() const {
    // Two places are searched, the TMPDIR folder and the platform's own temporary folder. A
    // missing folder counts as empty and is passed over, because directory_iterator would throw on
    // it.
    for (const fs::path& folder :
         {temporary, ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Temporary)}) {
      if (!fs::exists(folder)) continue;
      for (const auto& entry : fs::directory_iterator(folder)) {
        // rfind with position 0 can match just at the start of the name, which makes it a prefix
        // test. Other files in these folders are ignored.
        if (entry.path().filename().string().rfind("zqclassifier-", 0) == 0) return false;
      }
    }
    return true;
  }

  // The order of these members matters. `temporary` and `tmpdir` are computed from xdg.Path(), so
  // xdg comes first, and `factories` comes last so that it is constructed with the folders and
  // TMPDIR already redirected. Destruction runs the other way round, so `factories` goes before
  // the environment is restored.
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder tests;
  fs::path temporary = xdg.Path() / "tmp";
  ZqScopedEnvironment tmpdir{"TMPDIR", temporary.string()};
  ZqClassifierFactoryFactory factories;
};

TEST_F(ZqClassifierFactoryFactoryTest, ListsTheBuiltInKindsInOrderAndTheCustomOnesWithTheirLabels) {
  std::vector<std::string> names;
  for (const auto& kind : factories.ListConfigs()) names.push_back(kind.Name());
  EXPECT_EQ(names, kListingOrder);
  const auto builtIn = factories.ListBuiltInConfigsWithLabels();
  // Stops the test here on a wrong count, since the lines below index up to element 7.
  ASSERT_EQ(builtIn.size(), 8u);
  EXPECT_EQ(builtIn[0].outputLabels, std::vector<std::string>{"Speech"});
  EXPECT_EQ(builtIn[1].outputLabels, (std::vector<std::string>{"No blister", "Blister"}));
  EXPECT_EQ(builtIn[3].outputLabels, std::vector<std::string>{"Drone"});
  // Ten octave bands: from 31.5 Hz each centre doubles nominally, over 63, 125, 250 and 500 Hz and
  // 1, 2, 4 and 8 kHz, up to 16 kHz. Checking both ends and the count pins the range without
  // listing every label.
  EXPECT_EQ(builtIn[7].outputLabels.size(), 10u);
  EXPECT_EQ(builtIn[7].outputLabels.front(), "31.5 Hz");
  EXPECT_EQ(builtIn[7].outputLabels.back(), "16 kHz");

  EXPECT_TRUE(factories.ListCustomConfigs().empty());
  EXPECT_TRUE(factories.ListCustomConfigsWithLabels().empty());
  InstallCustom("DenseNet", "Hum.zqclassifier");
  const auto custom = factories.ListCustomConfigsWithLabels();
  ASSERT_EQ(custom.size(), 1u);
  // The configuration's name is its folder name with the extension, although the content and the
  // labels are DenseNet's.
  EXPECT_EQ(custom[0].config.name, "Hum.zqclassifier");
  EXPECT_EQ(custom[0].outputLabels, (std::vector<std::string>{"low", "mid", "high"}));
}

TEST_F(ZqClassifierFactoryFactoryTest, AConfigurationWithoutLabelsIsListedWithNoneAndBadLabelsFailTheListing) {
  InstallCustom("DenseNet", "Plain.zqclassifier");
  const fs::path config = CustomFolder() / "Plain.zqclassifier/classifier_config_DenseNet.json";
  // This JSON names neither labels nor a model, yet the listing must accept it. A configuration
  // can thus be listed without being loadable.
  ZqTestTempFolder::WriteFile(config, R"({"type": "TensorflowLite"})");
  EXPECT_TRUE(factories.ListCustomConfigsWithLabels().at(0).outputLabels.empty());
  // The second label is a number and not a string. One bad entry has to fail the whole listing
  // instead of being dropped from it, and so does text that is not JSON at all.
  ZqTestTempFolder::WriteFile(config, R"({"outputLabels": ["a", 2]})");
  EXPECT_NE(ZqErrorText([&] { factories.ListCustomConfigsWithLabels(); }), kZqNoException);
  ZqTestTempFolder::WriteFile(config, "not json");
  EXPECT_NE(ZqErrorText([&] { factories.ListCustomConfigsWithLabels(); }), kZqNoException);
}

// The alternatives are a built-in kind, a custom configuration named relative to the custom
// folder, and a configuration given by its full path. The custom name is asked before and after
// installation, so the answer has to follow the disk.
TEST_F(ZqClassifierFactoryFactoryTest, TellsWhichConfigurationsExistForAllThreeAlternatives) {
  for (const auto& kind : TensorflowLiteConfig::AllKinds()) EXPECT_TRUE(factories.IsValidConfig(kind));
  EXPECT_FALSE(factories.IsValidConfig(ZqClassifierCustomConfig{"Hum.zqclassifier"}));
  InstallCustom("DenseNet", "Hum.zqclassifier");
  EXPECT_TRUE(factories.IsValidConfig(ZqClassifierCustomConfig{"Hum.zqclassifier"}));
  EXPECT_TRUE(factories.IsValidConfig(ZqClassifierFullPathCustomConfig{(tests / "MelCnn.zqclassifier").string()}));
  // Being inside a configuration folder is not enough: a file in it is no configuration, and
  // neither is the parent folder that holds several of them.
  EXPECT_FALSE(
      factories.IsValidConfig(ZqClassifierFullPathCustomConfig{(tests / "MelCnn.zqclassifier/model.tflite").string()}));
  EXPECT_FALSE(factories.IsValidConfig(ZqClassifierFullPathCustomConfig{tests.Path().string()}));
}

// Goes through every listed kind twice. Synchronous classifiers get all the audio in one go and
// must have reported by the end of the loop, while threaded ones report at a time the test can't
// know and are therefore polled.
TEST_F(ZqClassifierFactoryFactoryTest, EachBuiltInKindMakesClassifiersWithItsLabelsSynchronousAndThreaded) {
  const std::vector<float> audio = SpeechLike(3.0);
  for (const auto& kind : factories.ListConfigs()) {
    for (const bool synchronous : {true, false}) {
      SCOPED_TRACE(kind.Name() + (synchronous ? " synchronous" : " threaded"));
      const auto factory = factories.Create(kind, 256, 44100.0, synchronous);
      ASSERT_TRUE(factory);
      EXPECT_EQ(factory->GetConfigName(), ZqClassifierConfigName(kind));
      const std::vector<std::string> labels = factory->GetOutputLabels();
      // Declared before the classifier whose handler refers to it, so it is destroyed after that
      // classifier even when an assertion leaves the loop body early.
      Records records;
      auto classifier = factory->CreateClassifier({}, {});
      classifier->GetResultSignal().connect([&](const ZqClassifier::Classification& c) { records.Add(c); });
      if (synchronous) {
        ClassifyInBlocks(*classifier, audio);
        EXPECT_GT(records.Size(), 0u);
      } else {
        // A block per poll, as a live source hands them on, until a record arrives.
        size_t start = 0;
        EXPECT_TRUE(ZqWaitUntil([&] {
          // The stamp uses the unwrapped `start` and keeps rising, while the audio offset wraps so
          // that a slow machine can go on polling. The offset is at most size - 257, so a block of
          // 256 samples ends inside the vector.
          classifier->Classify(ZqTimestamp(static_cast<long long>(start * 1e9 / kTestRateHz)),
                               std::span<const float>(audio.data() + start % (audio.size() - 256), 256));
          start += 256;
          return records.Size() > 0;
        }));
      }
      // The classifier is let go before the records are examined, so the check doesn't compete
      // with one that is still being fed.
      classifier.reset();
      // Scores and labels are matched by position, so each record needs exactly one score per
      // output label.
      for (const auto& record : records.Get()) ASSERT_EQ(record.scores.size(), labels.size());
    }
  }
  // Checked after the loop, when every factory and classifier of both modes has gone out of scope.
  // A model copy that outlived its owner would show up here.
  EXPECT_TRUE(TemporaryIsEmpty());
}

TEST_F(ZqClassifierFactoryFactoryTest, TheVoiceActivityClassifierReportsOneRecordPerModelInputAndHearsSpeech) {
  const auto factory =
      factories.Create(TensorflowLiteConfig(TensorflowLiteConfig::VoiceActivityDetection{}), 256, 44100.0, true);
  Records records;
  auto classifier = factory->CreateClassifier({}, {});
  classifier->GetResultSignal().connect([&](const ZqClassifier::Classification& c) { records.Add(c); });
  // 200 blocks: spectra of 1024 samples every 512, so (51200 - 1024) / 512 + 1 = 99 spectra, and
  // a model input of 32 spectra every 8 of them: (99 - 32) / 8 + 1.
  ClassifyInBlocks(*classifier, SpeechLike(51200 / kTestRateHz));
  const auto speech = records.Get();
  // The divisions are whole-number ones: (99 - 32) / 8 is 8, with 3 spectra left over, and the
  // first input makes it 9. Another block count or signal length changes this number, and the
  // check at the end of the test repeats it.
  ASSERT_EQ(speech.size(), 9u);
  // Compares the distance between two neighbouring stamps and not their absolute values. At 44100
  // Hz the expected 8192 samples last about 185.76 ms, and the tolerance is 100 ns.
  EXPECT_NEAR(static_cast<double>(speech[1].timestamp.GetNanoSeconds() - speech[0].timestamp.GetNanoSeconds()),
              static_cast<double>(ZqTimeInterval::Seconds(kModelInputPeriodSamples / kTestRateHz).GetNanoSeconds()),
              100.0);  // each spectrum's length is rounded to the nanosecond
  // The same limit of 0.4 separates both halves of the test: every speech record has to lie above
  // it, and every record of the steady sounds below it.
  const size_t heard = std::count_if(speech.begin(), speech.end(), [](const auto& c) { return c.scores[0] > 0.4; });
  EXPECT_EQ(heard, speech.size());

  // Steady sounds are no speech, however loud and wherever they lie.
  std::vector<float> tone(static_cast<size_t>(kTestRateHz)), sawtooth(tone.size());
  // Fills both signals over one second. The tone swings between -0.3 and 0.3. For the sawtooth,
  // fmod gives the phase from 0 up to but not including 1, so the values run from -0.15 to just
  // below 0.15 and jump back 440 times a second.
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] =
        static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kTestRateHz));
    sawtooth[i] = static_cast<float>(0.3 * (std::fmod(440.0 * static_cast<double>(i) / kTestRateHz, 1.0) - 0.5));
  }
  const std::vector<std::pair<const char*, std::vector<float>>> steady = {{"silence", Silence(1.0)},
                                                                          {"white noise", WhiteNoise(1.0)},
                                                                          {"a hum", Hum(1.0)},
                                                                          {"a 1 kHz tone", tone},
                                                                          {"a sawtooth", sawtooth}};
  for (const auto& [what, sound] : steady) {
    Records quiet;
    // A new classifier for each sound, from the same factory, so spectra of the sound before can't
    // reach into the first model input of the next.
    auto second = factory->CreateClassifier({}, {});
    second->GetResultSignal().connect([&](const ZqClassifier::Classification& c) { quiet.Add(c); });
    ClassifyInBlocks(*second, sound);
    // Without this check a classifier that reports nothing would pass, because the loop over its
    // records would have nothing to test.
    EXPECT_FALSE(quiet.Get().empty()) << what;
    for (const auto& record : quiet.Get()) EXPECT_LT(record.scores[0], 0.4) << what;
  }
  EXPECT_EQ(records.Size(), 9u);  // the first classifier heard none of it
}

// Provokes drops by blocking the classifier in its own result handler while the test keeps feeding
// it. The steps at the end are ordered so that the handler is let go before the classifier is
// destroyed.
TEST_F(ZqClassifierFactoryFactoryTest, AThreadedClassifierReportsDroppedModelInputsToTheSecondCallback) {
  const auto factory =
      factories.Create(TensorflowLiteConfig(TensorflowLiteConfig::VoiceActivityDetection{}), 256, 44100.0, false);
  // Atomic, because the callbacks and the handler may run on another thread than the one that
  // polls these values.
  std::atomic<int> inputDrops{0}, modelInputDrops{0};
  std::atomic<long long> dropped{0};
  auto classifier = factory->CreateClassifier([&](ZqTimeInterval) { ++inputDrops; },
                                              [&](ZqTimeInterval lost) {
                                                // The length is stored before the count goes up. The
                                                // poll below waits for the count, so once it sees a
                                                // drop a length is there to be read.
                                                dropped = lost.GetNanoSeconds();
                                                ++modelInputDrops;
                                              });
  // The first record holds the classifier thread until the test has seen model inputs dropped.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> records{0};
  classifier->GetResultSignal().connect([&](const ZqClassifier::Classification&) {
    // The post-increment gives 0 to exactly one call, so the first record waits and later ones
    // pass straight through.
    if (records++ == 0) {
      std::unique_lock lock(mutex);
      // The predicate covers a wake-up without a notification, and also the case that `release`
      // was set before the wait began.
      released.wait(lock, [&] { return release; });
    }
  });
  const std::vector<float> audio = SpeechLike(1.0);
  // A block per poll, as a live source hands them on, until model inputs are dropped.
  size_t start = 0;
  // EXPECT and not ASSERT: if no drop is ever seen, the test must still go on to release the
  // handler. An early return here would leave it waiting for a notification that never comes.
  EXPECT_TRUE(ZqWaitUntil([&] {
    classifier->Classify(ZqTimestamp(static_cast<long long>(start * 1e9 / kTestRateHz)),
                         std::span<const float>(audio.data() + start % (audio.size() - 256), 256));
    start += 256;
    return modelInputDrops > 0;
  }));
  // The callback gets the length of the lost sound, here the distance between two model inputs, to
  // within 1000 ns. If several were dropped, this is the latest report.
  EXPECT_NEAR(static_cast<double>(dropped.load()),
              ZqTimeInterval::Seconds(kModelInputPeriodSamples / kTestRateHz).GetNanoSeconds(), 1e3);
  {
    // The flag changes under the mutex. Otherwise the change and the notification could fall
    // between the handler's test of the flag and its going to sleep, and the wake-up would be
    // lost.
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  // An explicit reset, after the release. The mutex, the condition variable and the counter are
  // declared after the classifier, so at the end of the scope they would be destroyed before it
  // while its handler could still use them.
  classifier.reset();
}

TEST_F(ZqClassifierFactoryFactoryTest, CreateLogsTheSelectionAndTheLoadingTime) {
  // Without a runtime folder the model copy goes to the state folder, made private when missing.
  const ZqScopedEnvironment noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  const fs::path folder = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Temporary);
  // The folder is removed so that its permissions further down are those Create gave it and not
  // what was there before.
  fs::remove_all(folder);
  ZqLogCapture log;
  factories.Create(TensorflowLiteConfig(TensorflowLiteConfig::OctaveBandAnalysis{}), 256, 44100.0, true);
  // The counts are exact, so a message logged twice fails as well as one that is missing.
  EXPECT_EQ(log.Count("Selected classifier config: Octave Band Analysis"), 1u);
  EXPECT_EQ(log.Count("Loading Tensorflow-based classifier (model.tflite)"), 1u);
  EXPECT_EQ(log.Count("Model loading took "), 1u);
  // Masking with perms::all keeps the nine access bits plus the special bits, and the result must
  // be 0700: the owner may do everything, group and others nothing.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  const std::string missing = (CustomFolder() / "Missing.zqclassifier").string();
  // A custom name is resolved against the custom folder, so the error shows the full path although
  // the caller gave just the name.
  EXPECT_EQ(
      ZqErrorText([&] { factories.Create(ZqClassifierCustomConfig{"Missing.zqclassifier"}, 256, 44100.0, true); }),
      "ZqFileSystemUtils::ListFolderContents() Path is not a directory entry: '" + missing + "'");
  // The selection is logged before loading starts, so the name appears in the log for a
  // configuration that fails too.
  EXPECT_EQ(log.Count("Selected classifier config: Missing.zqclassifier"), 1u);
  EXPECT_EQ(log.Count("Failed to load classifier: ZqFileSystemUtils::ListFolderContents()"), 1u);
}

// A configuration edited by jq from DenseNet's, loaded by its full path.
struct BadConfig {
  // Applied to the untouched DenseNet configuration, so each case differs from a loadable one by
  // this edit alone.
  std::string edit;      // jq filter
  std::string expected;  // the error's text, or a part of it (partOnly)
  bool partOnly = false;
};

TEST_F(ZqClassifierFactoryFactoryTest, BadConfigurationsFailWithTheirTextsAndLeaveNoTemporaryFile) {
  ZQ_REQUIRE_TOOL("jq");
  // The four texts a to d stand in front of the expected errors and tell which function raised
  // them. Two come from constants of the parameters class.
  const std::string a = ZqClassifierFactoryTensorflowLiteParameters::kCheckSignature;
  const std::string b = ZqClassifierFactoryTensorflowLiteParameters::kSignature;
  // Written out as the complete signature with its template argument. Changing the parameters of
  // LoadConfig or the name of the configuration manager changes this text, and likewise the one in
  // the upload test, which has CustomClassifierConfig in its place.
  const std::string c =
      "std::unique_ptr<ZqClassifierFactory> ZqClassifierFactoryFactory::LoadConfig(const ConfigManager &, const "
      "typename ConfigManager::Config &, bool, size_t, double) const [ConfigManager = FullPathCustomClassifierConfig]";
  const std::string d =
      "std::unique_ptr<ZqClassifierFactory> (anonymous namespace)::LoadTensorflowLiteConfig(bool, const typename "
      "ConfigManager::Config &, size_t, double, const ConfigManager &, const ZqKeyValueList &) [ConfigManager = "
      "FullPathCustomClassifierConfig]";
  const fs::path folder = tests / "Edited.zqclassifier";
  // Each edit is meant to reach one particular check. For the shape [1, 1] the dimension count is
  // 0, so ones are not counted there, while five twos give 5; [1, 100] passes that count and then
  // fails against the pre-processor's output. The model names cover a missing file, a path that
  // climbs out, an absolute path, a link to a device inside the folder, and a regular file that is
  // no model. Where a text includes a varying part, partOnly asks for a piece of it.
  const BadConfig cases[] = {
      {"del(.type)", c + ": key named 'type', not found in classifier config '" + folder.string() + "'"},
      {R"(.type = "tensorflowlite")", c + ": unknown classifier type 'tensorflowlite'"},
      {"del(.modelFileName)", "ZqKeyValueList::Get() Invalid key: modelFileName"},
      {".modelInput.shape = [1, -2]", a + ": Expected input shape cannot be negative."},
      {".modelOutput.shape = []", a + ": Output shape must be 1-dimensional."},
      {".modelOutput.shape = [2, 3]", a + ": Output shape must be 1-dimensional."},
      {".modelOutput.shape = [-1]", a + ": Output size cannot be negative."},
      {".modelInput.shape = []", b + ": Expected input shape is empty."},
      {".modelOutput.shape = [2]", b + ": Output size and class label list must have the same length."},
      {".preProcessing = []", b + ": Pre-processing parameters are empty"},
      {".modelInput.shape = [1, 1]", d + ": Unsupported number of output dimension: 0"},
      {".modelInput.shape = [2, 2, 2, 2, 2]", d + ": Unsupported number of output dimension: 5"},
      {".modelInput.shape = [1, 100]", "Pre-processor output shape does not match model input shape"},
      {".modelInput.shape = [1, 256, 1]", "Pre-processor output shape does not match model input shape"},
      {R"(.preProcessing[1].name = "Bogus")", ": unknown PreProcessor name 'Bogus'", true},
      {R"(.preProcessing = [{"name": "Bogus"}])", ": unknown PreProcessor name 'Bogus'", true},
      {R"(.modelFileName = "missing.tflite")", "Failed to open file", true},
      {R"(.modelFileName = "../DenseNet.zqclassifier/model.tflite")",
       std::string(ZqClassifierConfigFiles::kPathOutside) + "../DenseNet.zqclassifier/model.tflite"},
      {R"(.modelFileName = "/dev/zero")", std::string(ZqClassifierConfigFiles::kPathOutside) + "/dev/zero"},
      {R"(.modelFileName = "zero")", "Not a regular file: " + (folder / "zero").string()},
      {R"(.modelFileName = "classifier_config_DenseNet.json")", "TensorflowLiteModel: Failed to load model."},
  };
  for (const BadConfig& bad : cases) {
    SCOPED_TRACE(bad.edit);
    // Every case starts from a fresh copy, so neither an earlier edit nor the link of the case
    // before is still there; creating the link again would throw if it were.
    fs::remove_all(folder);
    fs::copy(tests / "DenseNet.zqclassifier", folder, fs::copy_options::recursive);
    // The link's own name lies inside the folder, so it gets past the check for outside paths and
    // has to be refused for not being a regular file. Reading /dev/zero would never reach an end.
    fs::create_symlink("/dev/zero", folder / "zero");
    const fs::path config = folder / "classifier_config_DenseNet.json";
    // jq reads the original and writes into the copy. Reading and redirecting to one and the same
    // file would not work, since the shell empties the target before jq starts. A filter that
    // fails stops the test here, so it can't pass for a bad configuration.
    ASSERT_EQ(
        zqtest::Run("jq " + zqtest::Quoted(bad.edit) + " " +
                    zqtest::Quoted((tests / "DenseNet.zqclassifier" / "classifier_config_DenseNet.json").string()) +
                    " > " + zqtest::Quoted(config.string()))
            .exitCode,
        0);
    const std::string error =
        ZqErrorText([&] { factories.Create(ZqClassifierFullPathCustomConfig{folder.string()}, 256, 44100.0, true); });
    if (bad.partOnly) {
      EXPECT_NE(error.find(bad.expected), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, bad.expected);
    }
    // Checked after each case, so a leftover model copy is reported together with the edit that
    // caused it.
    EXPECT_TRUE(TemporaryIsEmpty());
  }
}

TEST_F(ZqClassifierFactoryFactoryTest, TheFactoryChecksItsPreProcessorAgainstTheModelAndGivesCopies) {
  auto factory =
      factories.Create(ZqClassifierFullPathCustomConfig{(tests / "MelCnn.zqclassifier").string()}, 256, 44100.0, true);
  // The number of model input dimensions is a template argument, and the cast gives null for any
  // other one. MelCnn must therefore come out as the two-dimensional factory.
  EXPECT_NE(dynamic_cast<const ZqClassifierFactoryTensorflowLite<2>*>(factory.get()), nullptr);
  std::vector<std::string> labels = factory->GetOutputLabels();
  EXPECT_EQ(labels, (std::vector<std::string>{"quiet", "loud"}));
  // Emptying the returned vector must leave the factory's own labels alone, as the next line
  // shows.
  labels.clear();
  EXPECT_EQ(factory->GetOutputLabels().size(), 2u);
  // Two classifiers of one factory share no chain state; both outlive the factory.
  auto first = factory->CreateClassifier({}, {});
  auto second = factory->CreateClassifier({}, {});
  std::atomic<int> firstRecords{0}, secondRecords{0};
  // Both handlers are connected before any sound is fed, so a record that ended up at the wrong
  // classifier would be counted.
  first->GetResultSignal().connect([&](const ZqClassifier::Classification&) { ++firstRecords; });
  second->GetResultSignal().connect([&](const ZqClassifier::Classification&) { ++secondRecords; });
  ClassifyInBlocks(*first, SpeechLike(1.0));
  EXPECT_GT(firstRecords.load(), 0);
  EXPECT_EQ(secondRecords.load(), 0);
  // The second classifier has not been fed yet, so all of its work is done without the factory. It
  // then gets the same length of signal as the first, and an equal count shows that it started
  // from an empty chain.
  factory.reset();
  ClassifyInBlocks(*second, SpeechLike(1.0));
  EXPECT_EQ(secondRecords.load(), firstRecords.load());
}

TEST_F(ZqClassifierFactoryFactoryTest, DeletesCustomConfigurationsByTheStoresRules) {
  InstallCustom("DenseNet", "Hum.zqclassifier");
  // Joined to the custom folder, this name would mean the settings folder above it. It has to be
  // refused as an unknown name, with nothing removed.
  EXPECT_EQ(ZqErrorText([&] { factories.DeleteCustomConfig({".."}); }), "No custom config with name: ..");
  factories.DeleteCustomConfig({"Hum.zqclassifier"});
  EXPECT_TRUE(factories.ListCustomConfigs().empty());
}

// Uploads: archives made by Info-ZIP's zip, and entry by entry by python3's zipfile where an
// archive must hold what no tool makes from a real tree.
class CustomClassifierUploadTest : public ZqClassifierFactoryFactoryTest {
 protected:
  // One entry as it will stand in the archive. The name is written as given, which is how
  // climbing, absolute and repeated names get in. For a link the content is the path it points to.
  struct ArchiveEntry {
    std::string name;
    std::string kind = "file";  // "file", "folder" or "link"
    std::string content;        // text, or with a leading '@' the file of that path
  };

  // The test configuration DenseNet as a folder named `as` in the work folder.
  fs::path Source(const std::string& as) {
    // The folders lie below src, apart from the archives, which go directly into the work folder.
    // Use a name once per test, because copying onto files that exist already throws.
    const fs::path folder = work / "src" / as;
    fs::create_directories(folder.parent_path());
    fs::copy(tests / "DenseNet.zqclassifier", folder, fs::copy_options::recursive);
    return folder;
  }
  fs::path Zip(const fs::path& from, const std::string& what, const std::string& archive) {
    const fs::path path = work / archive;
    // Changing into `from` first makes the names in the archive relative to it. `what` reaches the
    // shell unquoted, so it must be a plain name. zip adds to an archive that exists, so each call
    // needs a new file name.
    const zqtest::CommandResult zip = zqtest::Run("cd " + zqtest::Quoted(from.string()) + " && zip -q -r " +
                                                  zqtest::Quoted(path.string()) + " " + what);
    // EXPECT, because the fatal assertions return without a value and can't be used in a function
    // that returns a path.
    EXPECT_EQ(zip.exitCode, 0) << zip.output;
    return path;
  }
  // DenseNet as Hum.zqclassifier, zipped by zip with its folder.
  fs::path ZippedHum(const std::string& archive) {
    Source("Hum.zqclassifier");
    return Zip(work / "src", "Hum.zqclassifier", archive);
  }
  // Writes a small script with the entries as a literal list and runs it with the archive's path
  // as its argument. The mode 'w' starts the archive anew, so a file name may be used again.
  fs::path Python(const std::vector<ArchiveEntry>& entries, const std::string& archive) {
    std::string list = "[";
    for (const ArchiveEntry& entry : entries) {
      // Each tuple ends in a comma, which Python accepts after the last element too, so no case is
      // needed for the first or last entry.
      list += "(" + PythonText(entry.name) + ", " + PythonText(entry.kind) + ", " + PythonText(entry.content) + "),";
    }
    list += "]";
    // create_system 3 marks the entries as made on Unix, so the upper 16 bits of external_attr
    // count as the file mode; this is how an entry becomes a symbolic link. Folders also get the
    // DOS directory bit 0x10. A name written twice makes zipfile warn, and the filter keeps that
    // out of the output.
    const std::string script = R"(
import sys, zipfile, stat, warnings
warnings.simplefilter('ignore')
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name, kind, content in )" +
                               list + R"(:
        data = open(content[1:], 'rb').read() if content.startswith('@') else content.encode()
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        mode = {'file': stat.S_IFREG | 0o644, 'folder': stat.S_IFDIR | 0o755, 'link': stat.S_IFLNK | 0o777}[kind]
        info.external_attr = mode << 16 | (0x10 if kind == 'folder' else 0)
        z.writestr(info, data)
)";
    ZqTestTempFolder::WriteFile(work / "make.py", script);
    const fs::path path = work / archive;
    const zqtest::CommandResult python = zqtest::Run("/usr/bin/python3 " + zqtest::Quoted((work / "make.py").string()) +
                                                     " " + zqtest::Quoted(path.string()));
    EXPECT_EQ(python.exitCode, 0) << python.output;
    return path;
  }
  // Makes a single-quoted Python literal, with a backslash before each quote and backslash: it's
  // becomes 'it\'s'. Line breaks are passed on as they are and can't stand in such a literal, so
  // the texts have to be on one line.
  static std::string PythonText(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return quoted + "'";
  }
  // The DenseNet configuration below `folder` in the archive, its folder entry first.
  std::vector<ArchiveEntry> Config(const std::string& folder) {
    const fs::path source = tests / "DenseNet.zqclassifier";
    // Tests pick these entries by position: 0 is the folder, 1 the JSON and 2 the model. Keep the
    // order when adding entries.
    return {{folder + "/", "folder", ""},
            {folder + "/classifier_config_DenseNet.json", "file",
             "@" + (source / "classifier_config_DenseNet.json").string()},
            {folder + "/model.tflite", "file", "@" + (source / "model.tflite").string()}};
  }
  // What `unzip -l` shows, for the record of a failing case.
  static std::string Listing(const fs::path& archive) {
    return zqtest::Run("unzip -l " + zqtest::Quoted(archive.string())).output;
  }
  // The way every archive test here stores an upload. A refusal comes out as an exception, which
  // the callers turn into text with ZqErrorText.
  void Store(const fs::path& archive) { factories.StoreCustomConfig(ZqIoUtils::OpenZipArchive(archive.string())); }
  // Every path below the custom folder with the bytes of its files; empty without the folder.
  std::map<std::string, std::string> CustomTree() const {
    std::map<std::string, std::string> tree;
    if (!fs::exists(CustomFolder())) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(CustomFolder())) {
      tree[fs::relative(entry.path(), CustomFolder()).string()] =
          entry.is_regular_file() ? ZqTestTempFolder::ReadFile(entry.path()) : "<folder>";
    }
    return tree;
  }
  // Loads the stored configuration by its name, which needs both a valid JSON and a readable
  // model. The labels are those of DenseNet, from which all the uploads are made.
  void ExpectLoads(const std::string& name) {
    const auto factory = factories.Create(ZqClassifierCustomConfig{name}, 256, 44100.0, true);
    EXPECT_EQ(factory->GetOutputLabels(), (std::vector<std::string>{"low", "mid", "high"})) << name;
  }

  void SetUp() override {
    ZqClassifierFactoryFactoryTest::SetUp();
    fs::create_directories(work);
  }

  // Lies below the base fixture's folder, whose members are already constructed at this point. It
  // is a sibling of the TMPDIR folder, so scripts and archives don't mix with what
  // TemporaryIsEmpty looks at.
  fs::path work = xdg.Path() / "work";
};

TEST_F(CustomClassifierUploadTest, ArchivesOfZipOfTheMacArchiveToolAndWithNestedFoldersStoreAndLoad) {
  ZQ_REQUIRE_TOOL("zip");
  ZQ_REQUIRE_TOOL("unzip");
  // zip of the folder itself.
  const fs::path plain = ZippedHum("plain.zip");
  SCOPED_TRACE(Listing(plain));
  Store(plain);
  ExpectLoads("Hum.zqclassifier");

  // The model in nested folders that the configuration names.
  const fs::path nested = Source("Deep.zqclassifier");
  fs::create_directories(nested / "models" / "v1");
  fs::rename(nested / "model.tflite", nested / "models" / "v1" / "model.tflite");
  std::string json = ZqTestTempFolder::ReadFile(nested / "classifier_config_DenseNet.json");
  // 14 is the length of the quoted name, 12 characters and two quotation marks. If the JSON no
  // longer held that text, find would return npos and replace would throw.
  json.replace(json.find("\"model.tflite\""), 14, "\"models/v1/model.tflite\"");
  ZqTestTempFolder::WriteFile(nested / "classifier_config_DenseNet.json", json);
  // src holds Hum.zqclassifier from above as well; naming one folder keeps the other out of this
  // archive.
  const fs::path deep = Zip(work / "src", "Deep.zqclassifier", "deep.zip");
  EXPECT_NE(Listing(deep).find("Deep.zqclassifier/models/v1/model.tflite"), std::string::npos);
  Store(deep);
  ExpectLoads("Deep.zqclassifier");

  // As the macOS archive tool writes it: resource forks in a "__MACOSX" tree beside the folder.
  std::vector<ArchiveEntry> mac = Config("Mac.zqclassifier");
  // Appended after the configuration, so the configuration folder stays the first entry of the
  // archive.
  for (const ArchiveEntry& entry :
       std::vector<ArchiveEntry>{{"__MACOSX/", "folder", ""},
                                 {"__MACOSX/Mac.zqclassifier/", "folder", ""},
                                 {"__MACOSX/Mac.zqclassifier/._model.tflite", "file", "fork"},
                                 {"__MACOSX/._Mac.zqclassifier", "file", "fork"}}) {
    mac.push_back(entry);
  }
  const fs::path macArchive = Python(mac, "mac.zip");
  ZqLogCapture log;
  Store(macArchive);
  // Four entries lie under __MACOSX, two folders and two files, and two messages are expected.
  EXPECT_EQ(log.CountAt(2, "Ignoring apple resource fork file: __MACOSX/"), 2u);
  ExpectLoads("Mac.zqclassifier");
  EXPECT_FALSE(fs::exists(CustomFolder() / "__MACOSX"));

  std::vector<std::string> names;
  for (const auto& config : factories.ListCustomConfigs()) names.push_back(config.name);
  // Sorted, because the order in which a folder lists its entries is not specified.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Deep.zqclassifier", "Hum.zqclassifier", "Mac.zqclassifier"}));
  std::vector<std::string> stored;
  // Reads the folder itself and not the factory's listing, so that leftovers which are no
  // configuration count too.
  for (const auto& entry : fs::directory_iterator(CustomFolder())) stored.push_back(entry.path().filename());
  EXPECT_EQ(stored.size(), 3u);  // no unpacking folder is left
  EXPECT_TRUE(TemporaryIsEmpty());
}

TEST_F(CustomClassifierUploadTest, OnlyTheFirstConfigurationFolderIsUnpacked) {
  std::vector<ArchiveEntry> entries = Config("First.zqclassifier");
  entries.push_back({"readme.txt", "file", "loose"});
  entries.push_back({"notes/", "folder", ""});
  for (const ArchiveEntry& entry : Config("Second.zqclassifier")) entries.push_back(entry);
  const fs::path archive = Python(entries, "two.zip");
  // The name can be told from the archive alone, before anything is stored.
  EXPECT_EQ(CustomClassifierConfig::GetConfigName(ZqIoUtils::OpenZipArchive(archive.string())), "First.zqclassifier");
  ZqLogCapture log;
  Store(archive);
  // Five entries are left out: the loose readme.txt, the folder notes/, and the folder, JSON and
  // model of Second.zqclassifier.
  EXPECT_EQ(log.CountAt(2, "Ignoring archive entry outside the classifier folder"), 5u);
  std::vector<std::string> stored;
  for (const auto& entry : fs::directory_iterator(CustomFolder())) stored.push_back(entry.path().filename());
  EXPECT_EQ(stored, (std::vector<std::string>{"First.zqclassifier"}));
  ExpectLoads("First.zqclassifier");
}

TEST_F(CustomClassifierUploadTest, RefusedUploadsLeaveTheCustomFolderAsItWas) {
  // The folder starts with a stored configuration and a file that belongs to none, so the
  // comparison shows that a refusal neither removes nor changes what was there.
  InstallCustom("DenseNet", "Old.zqclassifier");
  ZqTestTempFolder::WriteFile(CustomFolder() / "stray.txt", "kept");
  const std::map<std::string, std::string> before = CustomTree();

  // Puts the extra entries behind a valid configuration, by default Hum.zqclassifier, so the extra
  // entry is the one thing wrong with the archive. Both vectors are passed by value and the
  // caller's stay as they are.
  const auto with = [this](std::vector<ArchiveEntry> extra, std::vector<ArchiveEntry> entries = {}) {
    if (entries.empty()) entries = Config("Hum.zqclassifier");
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  std::vector<ArchiveEntry> broken = Config("Hum.zqclassifier");
  // Replaces the JSON by text without a leading '@', so the script stores it literally. It lacks
  // the type, which shows when the configuration is loaded.
  broken[1].content = R"({"modelFileName": "model.tflite"})";
  struct Case {
    std::string what;
    std::vector<ArchiveEntry> entries;
    std::string error;
  };
  // The name held twice differs from model.tflite just in upper and lower case, so names are
  // compared without regard to case. Leaving out entry 0 gives the archive without a folder entry,
  // although its files still carry the folder in their names. The last case fails in loading, and
  // its error comes through without the upload prefix.
  const std::vector<Case> cases = {
      {"a climbing name", with({{"../evil", "file", "x"}}),
       "Could not upload classifier: entry name leaves the folder: ../evil"},
      {"a climbing name inside the folder", with({{"Hum.zqclassifier/../../evil", "file", "x"}}),
       "Could not upload classifier: entry name leaves the folder: Hum.zqclassifier/../../evil"},
      {"an absolute name", with({{"/tmp/evil", "file", "x"}}),
       "Could not upload classifier: entry name leaves the folder: /tmp/evil"},
      {"a symbolic link", with({{"Hum.zqclassifier/link", "link", "/etc/passwd"}}),
       "Could not upload classifier: entry is no file or folder: Hum.zqclassifier/link"},
      {"a name held twice", with({{"Hum.zqclassifier/MODEL.tflite", "file", "x"}}),
       "Could not upload classifier: entry named twice: Hum.zqclassifier/MODEL.tflite"},
      {"no folder entry",
       {Config("Hum.zqclassifier")[1], Config("Hum.zqclassifier")[2]},
       "Invalid classifier file. Expected a .zqclassifier folder in the zip archive."},
      {"a nested configuration folder", Config("deep/Hum.zqclassifier"),
       "Could not upload classifier: deep/Hum.zqclassifier is not a folder at the top of the archive"},
      {"a name that exists", Config("Old.zqclassifier"),
       "Could not upload classifier: Old.zqclassifier already exists"},
      {"a configuration that does not load", broken,
       "std::unique_ptr<ZqClassifierFactory> ZqClassifierFactoryFactory::LoadConfig(const ConfigManager &, const "
       "typename ConfigManager::Config &, bool, size_t, double) const [ConfigManager = CustomClassifierConfig]: key "
       "named 'type', not found in classifier config 'Hum.zqclassifier'"},
  };
  for (const Case& c : cases) {
    const fs::path archive = Python(c.entries, "refused.zip");
    EXPECT_EQ(ZqErrorText([&] { Store(archive); }), c.error) << c.what << "\n" << Listing(archive);
    // Compared after each case and not once at the end, so a change is reported with the archive
    // that made it.
    EXPECT_EQ(CustomTree(), before) << c.what;
    fs::remove(archive);
  }

  // A size beyond the limit, as the central directory claims it: refused before anything is read.
  std::string bytes = ZqTestTempFolder::ReadFile(Python(with({{"Hum.zqclassifier/big.bin", "file", "x"}}), "big.zip"));
  // The signature in front of each record of a ZIP central directory. In such a record the
  // unpacked size is at offset 24, the name's length at 28 and the name at 46, with numbers stored
  // lowest byte first.
  const std::string header("PK\x01\x02", 4);
  const std::string big = "Hum.zqclassifier/big.bin";
  for (size_t at = bytes.find(header); at != std::string::npos; at = bytes.find(header, at + 1)) {
    // The casts keep a byte above 127 from becoming negative. The name sought has 24 characters,
    // so the two bytes are 24 and 0.
    const size_t nameLength = static_cast<uint8_t>(bytes[at + 28]) | static_cast<uint8_t>(bytes[at + 29]) << 8;
    // Passes over the other entries' records, and over a chance match of the four bytes elsewhere
    // if no such name follows it.
    if (bytes.compare(at + 46, nameLength, big) != 0) continue;
    // One byte above the limit. With the limit of 268435456 from the error text this is
    // hexadecimal 10000001, written as the bytes 01 00 00 10. The entry's real content stays the
    // single letter x.
    const uint32_t size = static_cast<uint32_t>(CustomClassifierConfig::kMaxUploadBytes) + 1;
    for (int i = 0; i < 4; ++i) bytes[at + 24 + i] = static_cast<char>(size >> (8 * i));
  }
  ZqTestTempFolder::WriteFile(work / "big.zip", bytes);
  EXPECT_EQ(ZqErrorText([&] { Store(work / "big.zip"); }),
            "Could not upload classifier: the archive unpacks to more than 268435456 bytes");
  EXPECT_EQ(CustomTree(), before);
  EXPECT_TRUE(TemporaryIsEmpty());
}

TEST_F(CustomClassifierUploadTest, AFailedFirstUploadLeavesNoCustomFolder) {
  std::vector<ArchiveEntry> broken = Config("Hum.zqclassifier");
  // The JSON stays valid and the model is replaced by plain text, so the upload gets past the
  // configuration and fails at the model.
  broken[2].content = "no model";
  const fs::path archive = Python(broken, "broken.zip");
  EXPECT_NE(ZqErrorText([&] { Store(archive); }), "");
  // The custom folder didn't exist before this upload. A failure has to take away the folder too,
  // not just the files put into it.
  EXPECT_FALSE(fs::exists(CustomFolder()));
  // The same name is stored right after the failure, so the failed attempt must not have left the
  // name taken.
  Store(Python(Config("Hum.zqclassifier"), "good.zip"));
  ExpectLoads("Hum.zqclassifier");
  EXPECT_EQ(ZqErrorText([&] { Store(work / "good.zip"); }),
            "Could not upload classifier: Hum.zqclassifier already exists");
}

// The classifier commands on a client's API, as the external API server runs them.
class ClassifierApiTest : public CustomClassifierUploadTest {
 protected:
  void SetUp() override {
    CustomClassifierUploadTest::SetUp();
    // Skipping in a base SetUp returns from that function alone and this one goes on, so it has to
    // ask for itself before using the API.
    if (IsSkipped()) return;
    Api::ClassifierApi::RegisterCommands(Api::CommandCategory("Classifiers"), api);
  }
  ZqKeyValueList Run(const ZqKeyValueList& request) { return replies.Run(request); }
  // Checks that the command succeeded and hands back just the data, without the envelope around
  // it.
  ZqKeyValueList List() {
    const ZqKeyValueList reply = Run(ZqKeyValueList("command", "ListClassifiers"));
    EXPECT_TRUE(reply.Get("ok").GetBoolean()) << apitest::JsonText(reply);
    return reply.Get("data").GetKeyValueList();
  }
  // Pushes the file in blocks of `block` bytes and stops; the replies of the blocks and of the stop.
  std::vector<ZqKeyValueList> Upload(const std::string& bytes, size_t block) {
    api.SetBinaryPushState("CustomClassifierUpload", {});
    // The recorder keeps the replies of the whole test. Remembering the count lets the replies to
    // this upload be cut out further down.
    const size_t before = replies.Count();
    // substr shortens the last block by itself: 2500 bytes in blocks of 1000 are pushed as 1000,
    // 1000 and 500.
    for (size_t at = 0; at < bytes.size(); at += block) {
      api.PushBinary(ZqHeapDataBlock::CreateFromString(bytes.substr(at, block)));
    }
    std::vector<ZqKeyValueList> answers;
    const std::vector<ZqKeyValueList> messages = replies.Messages();
    answers.assign(messages.begin() + static_cast<long>(before), messages.end());
    // The stop is where an upload is stored or refused, and a refusal is thrown. Either outcome
    // becomes the last element, so callers look at back() for the result and at the elements
    // before it for the blocks.
    try {
      api.ResetBinaryPushState("CustomClassifierUpload");
      answers.push_back(ZqKeyValueList("stopped", ZqValue(true)));
    } catch (const std::exception& e) {
      answers.push_back(ZqKeyValueList("error", ZqValue(std::string(e.what()))));
    }
    return answers;
  }

  // Must stand before the recorder, which is constructed with a reference to it and is destroyed
  // first.
  Api::ExternalApi api{Api::AccessLevel::Extended, "Classifier tests", "", "stream", 4};
  apitest::ApiMessageRecorder replies{api};
};

TEST_F(ClassifierApiTest, ListsTheBuiltInKindsWithTheirRatesAndLabels) {
  ZQ_REQUIRE_TOOL("jq");
  const ZqKeyValueList listing = List();
  EXPECT_TRUE(listing.Get("customConfigs").GetValueList().Size() == 0);
  std::vector<std::string> names;
  for (const ZqValue& entry : listing.Get("builtInConfigs").GetValueList()) {
    const ZqKeyValueList& object = entry.GetKeyValueList();
    const std::string name = object.Get("name").GetString();
    names.push_back(name);
    // 0 is this test's own mark for a kind without a default rate. For those the key must be
    // missing from the reply altogether, not present with the value 0.
    const int expected = name.rfind("Blister", 0) == 0 ? 250 : name == "Octave Band Analysis" ? 125 : 0;
    if (expected != 0) {
      EXPECT_EQ(object.Get("defaultUpdateRateMilliSec").GetInt(), expected) << name;
    } else {
      EXPECT_FALSE(object.HasKey("defaultUpdateRateMilliSec")) << name;
    }
    EXPECT_FALSE(object.Get("outputLabels").GetValueList().Size() == 0) << name;
  }
  EXPECT_EQ(names, kListingOrder);
  // The reply as a client reads it: jq sees every entry with a name and string labels.
  const fs::path reply = work / "listing.json";
  ZqTestTempFolder::WriteFile(reply, apitest::JsonText(listing));
  // With -e, jq's exit code follows the last result, so false or null fails as well as a parse
  // error. The filter makes one boolean per entry, and then asks that all are true and that there
  // are 8 of them, since an empty array would satisfy the first part.
  const zqtest::CommandResult jq = zqtest::Run(
      "jq -e '[.builtInConfigs[] | (.name | type == \"string\") and (.outputLabels | all(type == \"string\"))] | "
      "all and length == 8' " +
      zqtest::Quoted(reply.string()));
  EXPECT_EQ(jq.exitCode, 0) << jq.output;

  // The published reply schema accepts the reply message (python3-jsonschema).
  const fs::path message = work / "message.json";
  // The schema describes the whole message, so the command is run again and its full reply is
  // written, where List() would give just the data.
  ZqTestTempFolder::WriteFile(message, apitest::JsonText(Run(ZqKeyValueList("command", "ListClassifiers"))));
  const fs::path schema = work / "schema.json";
  ZqTestTempFolder::WriteFile(schema, apitest::JsonText(api.GetCommandDocumentation("ListClassifiers").responseSchema));
  // validate throws on a mismatch, which ends Python with a non-zero exit code and the reason in
  // its output.
  const zqtest::CommandResult validated = zqtest::Run(
      "/usr/bin/python3 -c 'import json, sys, jsonschema; jsonschema.validate(json.load(open(sys.argv[1])), "
      "json.load(open(sys.argv[2])))' " +
      zqtest::Quoted(message.string()) + " " + zqtest::Quoted(schema.string()));
  EXPECT_EQ(validated.exitCode, 0) << validated.output;
}

TEST_F(ClassifierApiTest, AnUploadPushedInBlocksIsStoredListedAndDeleted) {
  ZQ_REQUIRE_TOOL("zip");
  ZQ_REQUIRE_TOOL("unzip");
  const fs::path archive = ZippedHum("hum.zip");
  SCOPED_TRACE(Listing(archive));
  const std::string bytes = ZqTestTempFolder::ReadFile(archive);
  const std::vector<ZqKeyValueList> answers = Upload(bytes, 1000);
  EXPECT_EQ(answers.back().HasKey("stopped"), true) << apitest::JsonText(answers.back());
  // Leaves out the last element, which belongs to the stop and has no "ok". Writing i + 1 < size
  // avoids subtracting from an unsigned size.
  for (size_t i = 0; i + 1 < answers.size(); ++i) EXPECT_TRUE(answers[i].Get("ok").GetBoolean());
  const ZqValueList custom = List().Get("customConfigs").GetValueList();
  ASSERT_EQ(custom.Size(), 1u);
  // Compared as the complete JSON text, so an additional field or another order of fields fails
  // too.
  EXPECT_EQ(apitest::JsonText(custom[0]), R"({"name":"Hum.zqclassifier","outputLabels":["low","mid","high"]})");

  // Again: refused, the stored one unchanged.
  const auto before = CustomTree();
  // The second upload uses another block size, so the refusal doesn't hang on how the bytes were
  // cut.
  EXPECT_EQ(apitest::JsonText(Upload(bytes, 4096).back()),
            R"({"error":"Could not upload classifier: Hum.zqclassifier already exists"})");
  EXPECT_EQ(CustomTree(), before);

  // Stopping without a block.
  api.SetBinaryPushState("CustomClassifierUpload", {});
  EXPECT_EQ(ZqErrorText([&] { api.ResetBinaryPushState("CustomClassifierUpload"); }),
            "No data uploaded on upload stop");

  // Two names that would be paths and one that is merely unknown get the same answer. The snapshot
  // afterwards shows that none of them removed anything.
  for (const std::string name : {".", "../x", "Missing.zqclassifier"}) {
    const ZqKeyValueList reply = Run(ZqKeyValueList{{"command", "DeleteCustomClassifier"}, {"classifier", name}});
    EXPECT_EQ(apitest::JsonText(reply.Get("error")),
              apitest::JsonText(
                  ZqValue("Error running command DeleteCustomClassifier: No custom config with name: " + name)));
  }
  EXPECT_EQ(CustomTree(), before);
  const ZqKeyValueList deleted =
      Run(ZqKeyValueList{{"command", "DeleteCustomClassifier"}, {"classifier", "Hum.zqclassifier"}});
  EXPECT_EQ(apitest::JsonText(deleted.Get("data")), R"({"classifier":"Hum.zqclassifier"})");
  EXPECT_TRUE(List().Get("customConfigs").GetValueList().Size() == 0);
}

TEST_F(ClassifierApiTest, AnUploadBeyondTheLimitIsRefusedWhilePushedAndLetGo) {
  ClassifierUploadBinaryState state;
  state.OnData(ZqHeapDataBlock::CreateFromString("PK.."));
  EXPECT_EQ(state.GetBufferedBytes(), 4u);
  // The block that passes the limit is refused before it is copied (its pages are never touched).
  const auto passing = ZqHeapDataBlock::Create(ClassifierUploadBinaryState::kMaxBytes - 3);
  // The block has kMaxBytes - 3 bytes; with the 4 already buffered that makes kMaxBytes + 1, the
  // smallest total that is too large.
  const std::string refused = "Classifier upload refused: it is larger than 268435456 bytes";
  EXPECT_EQ(ZqErrorText([&] { state.OnData(passing); }), refused);
  // The refusal also drops the 4 bytes buffered earlier, so a refused upload holds no memory while
  // its client goes on pushing.
  EXPECT_EQ(state.GetBufferedBytes(), 0u);
  // A single byte would fit into the emptied buffer, but the refusal stays. Otherwise the rest of
  // a large archive would be taken for a new upload.
  EXPECT_EQ(ZqErrorText([&] { state.OnData(ZqHeapDataBlock::CreateFromString("y")); }), refused);
  EXPECT_EQ(ZqErrorText([&] { state.Finalize(); }), refused);
  EXPECT_FALSE(fs::exists(CustomFolder()));

  // Through the API: the error reaches the client, and the stop stores nothing.
  api.SetBinaryPushState("CustomClassifierUpload", {});
  // The first block alone is 3 bytes below the limit. The second one takes the total over it, and
  // the reply to that one is the last message.
  api.PushBinary(passing);
  api.PushBinary(passing);
  const std::vector<ZqKeyValueList> messages = replies.Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(
      apitest::JsonText(messages.back()),
      R"({"ok":false,"binary":"CustomClassifierUpload","error":"Error receiving binary data: )" + refused + R"("})");
  // The stop throws the stored refusal and not the message for an upload without data, although
  // the buffer is empty by then.
  EXPECT_EQ(ZqErrorText([&] { api.ResetBinaryPushState("CustomClassifierUpload"); }), refused);
  EXPECT_FALSE(fs::exists(CustomFolder()));
}

TEST_F(ClassifierApiTest, ClientsBelowTheCommandsLevelAreRefused) {
  // Has the same commands registered as the fixture's API, so the refusals come from the access
  // level and not from unknown commands.
  Api::ExternalApi readOnly{Api::AccessLevel::ReadOnly, "Read-only client", "", "stream", 4};
  Api::ClassifierApi::RegisterCommands(Api::CommandCategory("Classifiers"), readOnly);
  apitest::ApiMessageRecorder readOnlyReplies{readOnly};
  for (const ZqKeyValueList& request :
       {ZqKeyValueList("command", "ListClassifiers"),
        ZqKeyValueList{{"command", "DeleteCustomClassifier"}, {"classifier", "Hum.zqclassifier"}}}) {
    const ZqKeyValueList reply = readOnlyReplies.Run(request);
    EXPECT_FALSE(reply.Get("ok").GetBoolean()) << apitest::JsonText(reply);
  }
  // A command is answered with a reply whose "ok" is false, while starting a binary push has no
  // reply to carry the refusal and throws.
  EXPECT_ANY_THROW(readOnly.SetBinaryPushState("CustomClassifierUpload", {}));
  EXPECT_EQ(api.GetCommandAccessLevel("ListClassifiers"), Api::AccessLevel::Extended);
  EXPECT_EQ(api.GetCommandAccessLevel("CustomClassifierUpload"), Api::AccessLevel::Extended);
  EXPECT_EQ(api.GetCommandAccessLevel("DeleteCustomClassifier"), Api::AccessLevel::Extended);
}

}  // namespace

}  // namespace zq_classifier_factory_factory_test
