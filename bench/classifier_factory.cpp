// Classifier configurations loaded and run:
// - loading the built-in "Voice Activity Detection" (decipher the configuration and the model,
//   copy the model to a temporary file, load it, assemble the pre-processing) next to reading
//   the same stored files with cat and deciphering them with openssl enc -d, each a process of
//   its own (goal: BM_LoadBuiltInConfig at most 3x BM_CatAndOpensslSameFiles);
// - one second of audio at 44100 Hz in blocks of 256 classified by a synchronous classifier
//   next to the same pre-processing pipeline and Invoke called directly (goal: at most 1.2x).
// On a busy machine run with --benchmark_repetitions=N and compare the "min" rows.
#include "ClassifierConfigResources.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <core/classifier/TensorflowLiteModel.h>
#include <core/classifierconfig/ZqClassifierFactoryFactory.h>
#include <core/classifierconfig/ZqClassifierFactoryTensorflowLiteParameters.h>
#include <core/features/Pipeline.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>

#include <benchmark/benchmark.h>

#include "load_average.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The benchmarks share one Fixture, which writes the built-in store and a plain copy of the same
// configurations on first use. The loading pair works on the enciphered store: one through
// LoadConfig, the other through a shell command prepared from what Split returns. The classifying
// pair feeds the same Speechy samples with the same block size and timestamps, once through a
// classifier from the factory and once through a pipeline and interpreter put together by hand
// from the plain copy. Set-up stays outside the timed loops.
constexpr size_t kBlock = 256;
constexpr double kRateHz = 44100.0;
const std::string kFolder = "VoiceActivityDetection-v10.zqclassifier";
const std::string kConfigFile = "classifier_config_VoiceActivityDetection-v10.json";

// The built-in store and the plain configurations in fresh platform folders, for the whole run.
struct Fixture {
  // xdg is declared first, so the scoped folders are in place before GetDirectory is asked for the
  // store's path.
  Fixture() {
    fs::create_directories(xdg.Path() / "state");
    store = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
    if (!ClassifierConfigResources::WriteBuiltInStore(store) ||
        !ClassifierConfigResources::WritePlainBuiltIns(plain.Path())) {
      throw std::runtime_error(ClassifierConfigResources::kNotWritten);
    }
  }
  // A stored file of the voice activity configuration: its IV in hex and its cipher text alone.
  std::pair<std::string, fs::path> Split(const std::string& file) {
    // The stored name is a hash of the path relative to the store, so folder and file name must
    // match exactly what the store was written with.
    const fs::path stored = store / ZqCryptoUtils::GetHashedFilenameForFilepath("classifiers/" + kFolder + "/" + file);
    std::ifstream in(stored, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const char* kHex = "0123456789abcdef";
    std::string iv;
    for (size_t i = 0; i < 16; ++i) {
      // High half first, then low half: byte 0x3f becomes "3f". The cast to unsigned char keeps
      // bytes from 0x80 up from giving a negative index where char is signed.
      iv += kHex[static_cast<unsigned char>(bytes[i]) >> 4];
      iv += kHex[static_cast<unsigned char>(bytes[i]) & 15];
    }
    const fs::path text = plain.Path() / (file + ".cipher");
    // A stored file is 16 bytes of IV followed by the cipher text, and openssl takes the IV as an
    // argument, so it needs a copy without those bytes. The temporary stream closes at the end of
    // this statement, so the file is complete before the path is used.
    std::ofstream(text, std::ios::binary) << bytes.substr(16);
    return {iv, stored};
  }

  ZqScopedXdgFolders xdg;
  ZqTestTempFolder plain;
  fs::path store;
};

// Built on the first call and kept until the program ends. If the constructor throws, the static
// stays unbuilt and the next call tries again.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

std::vector<float> Speechy(size_t count) {
  std::vector<float> samples(count);
  unsigned state = 99;
  for (size_t i = 0; i < count; ++i) {
    // A linear congruential generator whose unsigned arithmetic wraps; with the fixed start value
    // every run gets the same samples.
    state = state * 1664525u + 1013904223u;
    // A 220 Hz tone of amplitude 0.3 plus noise. The upper 24 bits divided by 2 to the 24th give 0
    // up to just under 1, so the noise stays within 0.025 either way and a sample within 0.325.
    samples[i] = 0.3f * static_cast<float>(std::sin(2.0 * 3.14159265 * 220.0 * i / kRateHz)) +
                 0.05f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
  }
  return samples;
}

void BM_LoadBuiltInConfig(benchmark::State& state) {
  // Called for its effect: the store has to be written before LoadConfig reads it.
  Shared();
  const ZqClassifierFactoryFactory factories;
  const TensorflowLiteConfig kind(TensorflowLiteConfig::VoiceActivityDetection{});
  for (auto _ : state) {
    auto factory = factories.LoadConfig(factories.GetBuiltInStore(), kind, true, kBlock, kRateHz);
    benchmark::DoNotOptimize(factory.get());
  }
  ReportLoadAverage(state);
}
BENCHMARK(BM_LoadBuiltInConfig)->Unit(benchmark::kMillisecond);

void BM_CatAndOpensslSameFiles(benchmark::State& state) {
  Fixture& fixture = Shared();
  const std::string key = ZqCryptoUtils::GetCryptoString();
  std::string commands;
  for (const std::string& file : {kConfigFile, std::string("model.tflite")}) {
    const auto [iv, stored] = fixture.Split(file);
    // The cat reads the whole stored file, while openssl reads the copy without the IV. With
    // -nopad openssl neither checks nor strips padding, so the cipher text has to be a multiple of
    // 16 bytes.
    commands += "cat " + zqtest::Quoted(stored.string()) + " > /dev/null && openssl enc -d -aes-128-cbc -nopad -K " +
                key + " -iv " + iv + " -in " + zqtest::Quoted((fixture.plain.Path() / (file + ".cipher")).string()) +
                " -out /dev/null && ";
  }
  // Closes the chain of && so that the line is a valid command; a failure of any step still gives
  // a status other than zero.
  commands += "true";
  for (auto _ : state) {
    if (std::system(commands.c_str()) != 0) {
      state.SkipWithError("cat or openssl failed");
      // SkipWithError only marks the run as failed and does not leave the loop by itself.
      break;
    }
  }
  ReportLoadAverage(state);
}
BENCHMARK(BM_CatAndOpensslSameFiles)->Unit(benchmark::kMillisecond);

void BM_ClassifySecondSynchronous(benchmark::State& state) {
  Shared();
  const ZqClassifierFactoryFactory factories;
  auto factory =
      factories.Create(TensorflowLiteConfig(TensorflowLiteConfig::VoiceActivityDetection{}), kBlock, kRateHz, true);
  auto classifier = factory->CreateClassifier({}, {});
  size_t records = 0;
  auto connection = classifier->GetResultSignal().connect([&](const ZqClassifier::Classification&) { ++records; });
  const std::vector<float> second = Speechy(static_cast<size_t>(kRateHz));
  long long at = 0;
  for (auto _ : state) {
    // Only whole blocks are passed: 44100 samples give 172 blocks of 256, and the last 68 samples
    // are left out.
    for (size_t start = 0; start + kBlock <= second.size(); start += kBlock) {
      classifier->Classify(ZqTimestamp(at), std::span<const float>(second.data() + start, kBlock));
      // One block is 5804988.66 ns, cut to 5804988. The sum carries on across iterations, so time
      // keeps rising although the same second is replayed.
      at += static_cast<long long>(kBlock * 1e9 / kRateHz);
    }
  }
  // Averaged over the iterations, this is the number of results per pass over the second.
  // BM_PreProcessingAndInvokeDirectly reports the same counter, which shows whether both did equal
  // work.
  state.counters["records"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kAvgIterations);
  ReportLoadAverage(state);
}
BENCHMARK(BM_ClassifySecondSynchronous)->Unit(benchmark::kMillisecond);

void BM_PreProcessingAndInvokeDirectly(benchmark::State& state) {
  // The plain copy needs no deciphering, so the document and the model can be opened directly.
  const fs::path folder = Shared().plain.Path() / kFolder;
  const ZqKeyValueList document = ClassifierConfigResources::ParseConfig(
      ZqFileIoStream::Open((folder / kConfigFile).string(), ZqStream::Mode::Read));
  const ZqClassifierFactoryTensorflowLiteParameters parameters(document);
  const TensorflowLiteModel model(
      folder / parameters.modelFileName,
      std::vector<size_t>(parameters.expectedInputShape.begin(), parameters.expectedInputShape.end()),
      parameters.outputSize);
  const TensorflowLiteInterpreter interpreter(model, 1);
  using Samples = ZqNDArray<float, 1>;
  ZqPreProcessing::Pipeline<Samples, Samples> pipeline(
      Samples::ShapeType{kBlock}, ZqTimeInterval::Seconds(kBlock / kRateHz), parameters.preProcessing);
  size_t records = 0;
  // Each set of features the pipeline gives out goes straight to the interpreter, so inference
  // belongs to the timed work. The lambda holds interpreter and records by reference, and both are
  // declared before the pipeline and so outlive it.
  auto connection = pipeline.GetDataReadySignal().connect([&](const Samples& features, ZqTimestamp) {
    const Samples scores = interpreter.Invoke(std::span<const float>(features.Data(), features.Size()));
    benchmark::DoNotOptimize(scores.Data());
    ++records;
  });
  const std::vector<float> second = Speechy(static_cast<size_t>(kRateHz));
  Samples block(Samples::ShapeType{kBlock});
  long long at = 0;
  for (auto _ : state) {
    for (size_t start = 0; start + kBlock <= second.size(); start += kBlock) {
      // The pipeline takes an array object, not a span, so each block is copied into the same
      // buffer first, and that copy is timed too.
      std::copy(second.begin() + static_cast<long>(start), second.begin() + static_cast<long>(start + kBlock),
                block.Data());
      pipeline.AddData(block, ZqTimestamp(at));
      at += static_cast<long long>(kBlock * 1e9 / kRateHz);
    }
  }
  state.counters["records"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kAvgIterations);
  ReportLoadAverage(state);
}
BENCHMARK(BM_PreProcessingAndInvokeDirectly)->Unit(benchmark::kMillisecond);

}  // namespace
