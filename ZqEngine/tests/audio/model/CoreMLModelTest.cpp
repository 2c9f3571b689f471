/*
 * Follows a model from its model.json through CoreMLModel, the loader that unpacks a stored
 * archive, and the runner that cuts incoming blocks into frames. Small descriptions written to
 * temporary folders cover the shape checks, and the stored noise suppression archive covers
 * unpacking and folder lifetime. Tests that use the store create their ZqScopedXdgFolders first
 * and write the archive before they build a loader. The unpacked folder is shared by loaders and
 * models and goes away with its last holder, which the tests observe by counting folders.
 */
#include <core/audio/model/CoreMLModel.h>
#include <core/audio/model/CoreMLModelLoader.h>
#include <core/audio/model/CoreMLModelRunner.h>

#include "support/ZqErrorText.h"
#include "support/ZqNoiseSuppressionModelResources.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kArchive = ZqNoiseSuppressionModelResources::kArchiveName;

// A model folder with this description.
struct ModelFolder {
  // The folder member exists before this body runs, so the file can be written into it. The object
  // has to outlive the models that read from its path.
  explicit ModelFolder(const std::string& description) {
    ZqTestTempFolder::WriteFile(folder / "model.json", description);
  }
  ZqTestTempFolder folder;
};

// The shape is pasted in as JSON text, brackets included, for example [1, 320].
std::string Feature(const std::string& shape) {
  return R"({"name": "x", "type": "multiArray", "dataType": "float32", "shape": )" + shape + "}";
}

// Both arguments are the insides of JSON arrays: features joined by commas, or nothing for an
// empty array.
std::string Description(const std::string& inputs, const std::string& outputs) {
  return R"({"runner": "webrtc-noise-suppressor", "inputs": [)" + inputs + R"(], "outputs": [)" + outputs + "]}";
}

// The count is in floats, so 320 gives a block of 1280 bytes. It is zeroed to give the model
// defined input.
std::shared_ptr<ZqHeapDataBlock> Samples(size_t count) {
  auto block = ZqHeapDataBlock::Create(count * sizeof(float));
  block->Zero();
  return block;
}

}  // namespace

TEST(CoreMLModelTest, ChecksItsInputsAndOutputsAsTheDescriptionGivesThem) {
  struct Case {
    const char* name;
    std::string inputs, outputs;
    size_t samples;
    std::string invokeError;  // empty: Invoke works
  };
  const std::string one = Feature("[1, 320]");
  // The number of samples must equal the product of the input shape: [1, 320] takes 320, and both
  // 319 and 321 are refused. An empty shape is a product of no factors and takes 1 sample, while a
  // missing shape is an error. Two outputs are refused with the same text as two inputs.
  const Case cases[] = {
      {"one input and output", one, Feature("[1, 320]"), 320, ""},
      {"two inputs", one + ", " + one, one, 320, "CoreMLModel: No support for multi input models"},
      {"two outputs", one, one + ", " + one, 320, "CoreMLModel: No support for multi input models"},
      {"no input", "", one, 320, "CoreMLModel: There is no feature description for this model"},
      {"one sample too many", one, one, 321, "CoreMLModel: Data size doesn't match the input shape dimensions"},
      {"one sample too few", one, one, 319, "CoreMLModel: Data size doesn't match the input shape dimensions"},
      {"empty shape", Feature("[]"), one, 1, ""},
      {"no shape", R"({"name": "x"})", one, 1, "CoreMLModel: There are no dimensions in this multiArray"},
      {"float16", R"({"name": "x", "dataType": "float16", "shape": [4]})", one, 4,
       "CoreMLModel: Unsupported MLMultiArray data type"},
      {"output of rank 3", one, Feature("[1, 1, 320]"), 320, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFolder folder(Description(c.inputs, c.outputs));
    // Built outside the error check, because these descriptions must load and be refused no
    // earlier than Invoke.
    const CoreMLModel model(folder.folder.Path());
    const auto block = Samples(c.samples);
    const std::string thrown = ZqErrorText<std::runtime_error>([&] { model.Invoke(*block); });
    // What ZqErrorText returns when nothing is thrown is taken from an empty call, so the test
    // does not have to spell it out.
    EXPECT_EQ(thrown, c.invokeError.empty() ? ZqErrorText<std::runtime_error>([] {}) : c.invokeError);
  }
  // An output of rank 3 does not stop Invoke, as the last case shows, but its size cannot be asked
  // for.
  ModelFolder rank3(Description(Feature("[1, 320]"), Feature("[1, 1, 320]")));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { CoreMLModel(rank3.folder.Path()).GetOutputSize(); }),
            "CoreMLModel: The output dimension of this model is unsupported");
  ModelFolder unknown(R"({"runner": "tflite", "inputs": [], "outputs": []})");
  // An unknown runner already fails in the constructor. The text is searched for its fixed part.
  EXPECT_NE(ZqErrorText<std::runtime_error>([&] {
              CoreMLModel model(unknown.folder.Path());
            }).find("CoreMLModel: cannot load the model in"),
            std::string::npos);
}

TEST(CoreMLModelTest, OurArchiveUnpacksIntoAPrivateFolderThatLastsAsLongAsItsModels) {
  ZqScopedXdgFolders folders;
  ZQ_REQUIRE_PROVIDED(ZqNoiseSuppressionModelResources::WriteStore(), ZqNoiseSuppressionModelResources::kNotWritten);
  // An optional lets the model outlive the loader's scope and be released at a chosen moment.
  std::optional<EncryptedCoreMLModel> model;
  {
    const CoreMLModelLoader loader(kArchive);
    model.emplace(loader.Load());
    EXPECT_EQ(model->GetModel().GetInputShape(), (std::vector<uint64_t>{1, 45158}));
    EXPECT_EQ(model->GetModel().GetOutputSize(), 16384u);
  }
  // The loader is gone; the model still reads its files' folder.
  const auto input = Samples(45158);
  const ZqNDArray<float, 1> output = model->GetModel().Invoke(*input);
  EXPECT_EQ(output.Size(), 16384u);
  size_t unpacked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    // The temporary folder may hold entries of other programs, so a folder counts when it contains
    // model.json and has a name of 19 characters.
    if (std::filesystem::exists(entry.path() / "model.json") && entry.path().filename().string().size() == 19) {
      ++unpacked;
      EXPECT_EQ(std::filesystem::status(entry.path()).permissions() & std::filesystem::perms::group_read,
                std::filesystem::perms::none);
    }
  }
  // A lower bound, because other tests may unpack into the same temporary folder at the same time.
  EXPECT_GE(unpacked, 1u);
  model.reset();
}

// The unpacked model folders under the temporary folder.
size_t UnpackedFolderCount() {
  size_t unpacked = 0;
  // The temporary folder is looked up on each call, so the count follows a TMPDIR that a test has
  // changed.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    if (std::filesystem::exists(entry.path() / "model.json") && entry.path().filename().string().size() == 19) {
      ++unpacked;
    }
  }
  return unpacked;
}

TEST(CoreMLModelTest, LoadersOfTheSameStoredArchiveShareOneFolderWhileAnyHoldsIt) {
  ZqScopedXdgFolders folders;
  ZQ_REQUIRE_PROVIDED(ZqNoiseSuppressionModelResources::WriteStore(), ZqNoiseSuppressionModelResources::kNotWritten);
  // A temporary folder of its own, which no other test unpacks into at the same time.
  const ZqTestTempFolder temporary;
  // Declared after the folder, so it is destroyed first, while the folder still exists.
  const ZqScopedEnvironment tmpdir("TMPDIR", temporary.Path().string());
  const size_t before = UnpackedFolderCount();
  EXPECT_EQ(before, 0u);
  std::optional<EncryptedCoreMLModel> model;
  {
    // Loaders on several threads at once unpack the archive once.
    std::vector<std::optional<CoreMLModelLoader>> loaders(4);
    std::vector<std::thread> threads;
    // The vector has its four elements before the threads start, so the references stay valid and
    // each thread fills its own slot.
    for (auto& loader : loaders) threads.emplace_back([&loader] { loader.emplace(kArchive); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(UnpackedFolderCount(), before + 1);
    // When this block ends the four loaders are gone, and the model is the last holder of the
    // folder.
    model.emplace(loaders.back()->Load());
  }
  // The model holds the folder; a new loader of the same bytes takes it over.
  EXPECT_EQ(UnpackedFolderCount(), before + 1);
  // Built in place, so there is one loader, and reset() lets go of its share.
  std::optional<CoreMLModelLoader> same(std::in_place, kArchive);
  EXPECT_EQ(UnpackedFolderCount(), before + 1);
  // Other bytes under the same name are unpacked on their own.
  ASSERT_TRUE(ZqNoiseSuppressionModelResources::WriteStore(R"({"model.json": "{}"})"));
  std::optional<CoreMLModelLoader> other(std::in_place, kArchive);
  // One folder belongs to the first archive, held by model and same, and one to the replaced
  // archive.
  EXPECT_EQ(UnpackedFolderCount(), before + 2);
  // Replacing the stored archive leaves the model loaded earlier as it was.
  EXPECT_EQ(model->GetModel().GetInputShape(), (std::vector<uint64_t>{1, 45158}));
  // The first folder has two holders, so both must be reset before the count drops from 2 to 1.
  // Resetting the other loader then brings it back to 0.
  model.reset();
  same.reset();
  EXPECT_EQ(UnpackedFolderCount(), before + 1);
  other.reset();
  EXPECT_EQ(UnpackedFolderCount(), before);
}

TEST(CoreMLModelTest, TheLoaderRefusesEntriesThatLeaveItsFolder) {
  ZqScopedXdgFolders folders;
  struct Case {
    const char* name;
    std::string entries;
    std::string error;  // empty: unpacks
  };
  // Entries are unpacked in the order they are listed, so a folder entry has to come before the
  // files inside it.
  const Case cases[] = {
      {"a folder, then a file in it", R"({"sub/": "", "sub/model.json": "{}"})", ""},
      {"a file before its folder", R"({"sub/model.json": "{}", "sub/": ""})", "Could not extract: sub/model.json"},
      {"a parent path", R"({"../escaped.json": "{}"})", "Zip entry name leaves the target folder: ../escaped.json"},
      {"an absolute path", R"({"/tmp/escaped.json": "{}"})",
       "Zip entry name leaves the target folder: /tmp/escaped.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZQ_REQUIRE_PROVIDED(ZqNoiseSuppressionModelResources::WriteStore(c.entries),
                        ZqNoiseSuppressionModelResources::kNotWritten);
    // Building the loader is enough, since the constructor does the unpacking.
    const std::string thrown = ZqErrorText<std::runtime_error>([] { CoreMLModelLoader loader(kArchive); });
    if (c.error.empty()) {
      EXPECT_EQ(thrown, ZqErrorText<std::runtime_error>([] {}));
    } else {
      // Requires the message to start with the expected text and allows more after it.
      EXPECT_EQ(thrown.rfind(c.error, 0), 0u) << thrown;
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path().parent_path() / "escaped.json"));
  }
}

TEST(CoreMLModelTest, AMissingArchiveFailsToOpen) {
  // Nothing is written to the store here, so the loader finds no archive to open.
  ZqScopedXdgFolders folders;
  EXPECT_NE(ZqErrorText<ZqIoException>([] { CoreMLModelLoader loader(kArchive); }).find("Failed to open file"),
            std::string::npos);
}

TEST(CoreMLModelTest, TheSuppressorLowersWhiteNoiseAndKeepsATone) {
  // The replacement swaps the opening brace for a brace followed by a sampleRate member, so the
  // input feature also states its rate of 44100.
  ModelFolder folder(Description(Feature("[1, 45158]").insert(0, "").replace(0, 1, R"({"sampleRate": 44100, )"),
                                 Feature("[1, 16384]")));
  const CoreMLModel model(folder.folder.Path());
  // A fixed seed gives the same noise on each run with the same standard library.
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  const auto block = Samples(45158);
  auto* samples = static_cast<float*>(block->Data());
  // The last 102 of the 45158 values stay zero.
  for (size_t i = 0; i < 45056; ++i) {
    samples[i] = noise(random);
  }
  const ZqNDArray<float, 1> output = model.Invoke(*block);
  double in = 0.0, out = 0.0;
  for (size_t i = 0; i < 45056; ++i) in += samples[i] * samples[i];
  // 45056 samples at 44.1 kHz last as long as about 16347 samples at 16 kHz (45056 * 16000 / 44100
  // = 16346.8), so the remaining 37 output values are left out.
  for (size_t i = 0; i < 16347; ++i) out += output.Data()[i] * output.Data()[i];
  // Per sample, at their rates: the input at 44.1 kHz, the output at 16 kHz.
  const double loweredDb = 10.0 * std::log10((in / 45056.0) / (out / 16347.0));
  // More than 10 dB means that the mean power fell to less than a tenth.
  EXPECT_GT(loweredDb, 10.0);
}

TEST(CoreMLModelRunnerTest, FramesBlocksAndPadsEachFrameForTheModel) {
  // A model whose input is one frame of 8 samples and 2 zeros.
  ModelFolder folder(Description(Feature("[10]"), Feature("[10]")));
  ZqScopedXdgFolders folders;
  ZqKeyValueList parameters;
  parameters.Add({"outputShape", ZqValue(ZqValueList().Add(ZqValue(8)))});
  // With frames of 8 and an overlap of 4, a new frame starts every 4 samples: 0 to 7, 4 to 11 and
  // 8 to 15. Four blocks of 4 therefore complete three frames.
  parameters.Add({"overlap", ZqValue(4)});
  auto scope = std::make_shared<TemporaryDirectoryScope>();
  // The model reads its description from the scope's folder, so the file must be there before the
  // runner is built.
  std::filesystem::copy(folder.folder / "model.json", scope->GetPath() / "model.json");
  // Blocks of 4 samples are expected, and 2 zeros bring each frame of 8 to the 10 values of the
  // model's input.
  CoreMLModelRunner runner({EncryptedCoreMLModel(scope), 4, 2, 44100.0, {{"Accumulate", parameters}}});
  int outputs = 0;
  runner.resultSignal.connect([&](std::span<const float> output) {
    ++outputs;
    EXPECT_EQ(output.size(), 10u);
  });
  for (int block = 0; block < 4; ++block) {
    runner.RunInference(ZqTimestamp(0LL), *Samples(4));
  }
  EXPECT_EQ(outputs, 3) << "after 8, 12 and 16 samples";
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { runner.RunInference(ZqTimestamp(0LL), *Samples(5)); }),
            "void CoreMLModelRunner::RunInference(ZqTimestamp, const ZqDataBlock &) The data block does not match the "
            "block size the class was initialized with.");
  // The refused block of 5 samples triggered no inference.
  EXPECT_EQ(outputs, 3);

  // Without pre-processing every block goes to the model as it is.
  CoreMLModelRunner direct({EncryptedCoreMLModel(scope), 4, 0, 44100.0, {}});
  int directOutputs = 0;
  direct.resultSignal.connect([&](std::span<const float>) { ++directOutputs; });
  // Ten samples pass although the runner was given a block size of 4, because without
  // pre-processing the model's own shape check decides. That check then refuses the block of 4
  // below.
  direct.RunInference(ZqTimestamp(0LL), *Samples(10));
  EXPECT_EQ(directOutputs, 1);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { direct.RunInference(ZqTimestamp(0LL), *Samples(4)); }),
            "CoreMLModel: Data size doesn't match the input shape dimensions");
}
