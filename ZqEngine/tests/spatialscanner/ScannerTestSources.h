#pragma once

// The world the scanner tests run in: the process's engine with a test main module (metrics log
// on or off) in fresh folders with the demo array's description, and sources of simulated
// demo arrays hearing one far source: the point-source simulator renders what each array of a
// group hears, the recording of those blocks is played live by the array simulator through the
// stream pipeline, and a live source of the group's arrays offers the streams.

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/engine/ZqEngine.h>
#include <core/health/MicrophoneMonitor.h>
#include <core/recording/format/StreamsStorageWriterInt16.h>
#include <core/simulation/arraytypes/SimulatedArrayTypes.h>
#include <core/simulation/live/ArraySimulatorImpl.h>
#include <core/simulation/sound/PointSourceSimulator.h>
#include <core/source/live/LiveStreamGroupSource.h>
#include <core/spatialscanner/SpatialAudioScanner.h>
#include <core/storage/sync/FileStreamConnection.h>
#include <core/storage/sync/StreamsStorageSynchronizer.h>
#include <core/store/metrics/LmdbMetricsLogger.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/MultiplexedStreamBlock.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "engine/FakeHostPlatform.h"
#include "engine/TestMainModule.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace scanner_test {

inline constexpr double kSoundSpeedMps = 343.5;  // the live source's default
inline constexpr long long kMs = 1000000;
// Recorded time starts at 1000 s, live time at 5000 s.
inline constexpr long long kRecordingStartNs = 1000000 * kMs;
inline constexpr long long kLiveStartNs = 5000000 * kMs;

// Fresh folders with the demo array's description, a platform that keeps a metrics log when
// asked, and the process's engine over a test main module (with its event database when asked).
class ScannerWorld {
 public:
  explicit ScannerWorld(bool metricsLog, bool eventLog = false) {
    // The build's copy of the enciphered store (ZqTestCache) when the folder has none yet.
    mResourcesWritten = ZqSpiral64Resources::WriteStore(true);
    mPlatform.SetMetricsLog(metricsLog);
    mOverride.emplace(mPlatform);
    auto module = std::make_unique<TestMainModule>("ScannerTest", 4, eventLog);
    module->Setup(nullptr);
    mEngine = std::make_unique<ZqEngine>(std::move(module), false);
  }
  ~ScannerWorld() {
    mEngine.reset();
    mOverride.reset();
  }

  bool ResourcesWritten() const { return mResourcesWritten; }
  std::shared_ptr<LmdbMetricsLogger> Metrics() const { return ZqEngine::GetMainModule().GetMetricsLogger(); }
  std::filesystem::path SettingsFolder() const {
    return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
  }
  std::filesystem::path MetricsFolder() const {
    return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "MetricsLog";
  }

 private:
  ZqScopedXdgFolders mXdg;
  bool mResourcesWritten = false;
  FakeHostPlatform mPlatform;
  std::optional<ZqScopedPlatformOverride> mOverride;
  std::unique_ptr<ZqEngine> mEngine;
};

// A far source in a direction: a sine or band noise at a level, `distance` metres from the
// origin of the group.
struct FarSource {
  float azimuthDegrees = 0.0f;
  float elevationDegrees = 0.0f;
  bool noise = false;
  double frequencyHz = 3000.0;
  double splDb = 80.0;
  float distanceMetres = 50.0f;

  ZqPoint3<float> Position() const {
    return ZqPoint3<float>::FromAzimuthElevationAndDistance(ZqAngle<float>::Deg(azimuthDegrees),
                                                            ZqAngle<float>::Deg(elevationDegrees), distanceMetres);
  }
};

// One demo array of a group, placed at `offset` metres.
struct PlacedArray {
  ZqPoint3<float> offset;
  std::string serial;
};

inline ZqAffineTransform<float> Placement(ZqPoint3<float> offset) {
  ZqAffineTransform<float> transform(ZqAffineTransform<float>::Prepend);
  transform.Translate(offset);
  return transform;
}

inline std::shared_ptr<const ArrayGroup> GroupOf(const std::vector<PlacedArray>& arrays) {
  std::vector<ArrayGroup::ArrayGroupElement> elements;
  for (const PlacedArray& array : arrays) {
    elements.emplace_back(static_cast<int>(elements.size()), array.serial, Placement(array.offset),
                          ArrayDescription::ArrayOutline());
  }
  return std::make_shared<const ArrayGroup>("Scanner test", std::move(elements),
                                            std::vector<ArrayGroup::SecondaryVideoSource>{});
}

inline ZqKeyValueList SoundSourceObject(const FarSource& source) {
  const ZqPoint3<float> p = source.Position();
  ZqValueList point;
  point.Add(ZqValue(static_cast<double>(p.x)));
  point.Add(ZqValue(static_cast<double>(p.y)));
  point.Add(ZqValue(static_cast<double>(p.z)));
  ZqKeyValueList sound{{"type", source.noise ? "noise" : "sin"}, {"spl", source.splDb}};
  if (source.noise) {
    ZqValueList band;
    band.Add(ZqValue(500.0));
    band.Add(ZqValue(8000.0));
    sound.Add({"frequencyBand", band});
  } else {
    sound.Add({"frequency", source.frequencyHz});
  }
  return ZqKeyValueList{{"position", ZqKeyValueList{{"point", point}}}, {"soundSource", sound}};
}

inline ZqValueList PointList(ZqPoint3<float> p) {
  return ZqValueList{ZqValue(static_cast<double>(p.x)), ZqValue(static_cast<double>(p.y)),
                     ZqValue(static_cast<double>(p.z))};
}

// The point `distanceMetres` away in a direction.
inline ZqPoint3<float> SourceAt(float azimuthDegrees, float elevationDegrees, float distanceMetres = 50.0f) {
  return ZqPoint3<float>::FromAzimuthElevationAndDistance(ZqAngle<float>::Deg(azimuthDegrees),
                                                          ZqAngle<float>::Deg(elevationDegrees), distanceMetres);
}

// Noise of 500 to 8000 Hz at a level.
inline ZqKeyValueList BandNoise(double splDb) {
  return ZqKeyValueList{
      {"type", "noise"}, {"spl", splDb}, {"frequencyBand", ZqValueList{ZqValue(500.0), ZqValue(8000.0)}}};
}

// That noise standing at a position.
inline ZqKeyValueList StandingNoise(ZqPoint3<float> position, double splDb = 80.0) {
  return ZqKeyValueList{{"position", ZqKeyValueList{{"point", PointList(position)}}},
                        {"soundSource", BandNoise(splDb)}};
}

// A sound source of a recording in the point-source simulator's key-value form, sounding from
// `onSeconds` (inclusive) to `offSeconds` of recorded time.
struct RecordedSound {
  ZqKeyValueList object;
  double onSeconds = 0.0;
  double offSeconds = 1e9;
};

// Writes an int16 recording of `seconds` in which array g of the group (stream group g) hears the
// sounds as the point-source simulator renders each for that array's placement, summed, over
// uncorrelated Gaussian noise of `noiseRms` int16 units on every channel (none for 0).
inline std::filesystem::path WriteRecording(const std::filesystem::path& folder, double sampleRateHz,
                                            const std::vector<PlacedArray>& arrays,
                                            const std::vector<RecordedSound>& sounds, double seconds,
                                            double noiseRms = 0.0) {
  const std::filesystem::path path = folder / "scan.zqlint16";
  StreamsStorageWriterInt16 writer;
  writer.Open(path.string());
  writer.SetStreamGroupCount(arrays.size());
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", "File"}});
  // Per array, one simulator per sound.
  std::vector<std::vector<std::unique_ptr<ZqSimulation::PointSourceSimulator>>> simulators(arrays.size());
  size_t channels = 0;
  for (size_t g = 0; g < arrays.size(); ++g) {
    SimulatedArray simulated = SimulatedArrayTypes::Build(SimulatedArrayTypes::kDemoArrayType, sampleRateHz, {});
    ZqKeyValueList attributes = simulated.groupAttributes;
    attributes.AddOrOverwrite({"ArraySerial", arrays[g].serial});
    writer.SetStreamCount(g, 1);
    writer.SetGroupAttributes(g, attributes);
    writer.SetStreamAttributes(StreamIdentifier{g, 0},
                               ZqKeyValueList{{"Type", "ArrayAudio"}, {"ArrayAudioFormat", "Int16Interleaved"}});
    for (const RecordedSound& sound : sounds) {
      SpeedType<double> soundSpeed = kSoundSpeedMps;
      simulators[g].push_back(std::make_unique<ZqSimulation::PointSourceSimulator>(
          sound.object, simulated.configuration, soundSpeed, Placement(arrays[g].offset), 20.0));
    }
    channels = static_cast<size_t>(simulated.configuration->GetNumberOfChannels());
  }
  // Gaussian values drawn once (0.74 s of the demo array's channels at 44.1 kHz) and read in turn:
  // drawing each sample anew is slow in the unoptimised test build.
  std::vector<int32_t> noiseTable;
  if (noiseRms > 0.0) {
    std::mt19937 random(12345);
    std::normal_distribution<double> noise(0.0, noiseRms);
    noiseTable.resize(size_t{1} << 21);
    for (int32_t& value : noiseTable) value = static_cast<int32_t>(std::lround(noise(random)));
  }
  size_t noiseIndex = 0;
  const uint64_t total = static_cast<uint64_t>(seconds * sampleRateHz);
  uint64_t written = 0;
  while (written < total) {
    const double blockSeconds = static_cast<double>(written) / sampleRateHz;
    const ZqTimestamp time(kRecordingStartNs + static_cast<long long>(blockSeconds * 1e9));
    uint64_t samples = 0;
    for (size_t g = 0; g < arrays.size(); ++g) {
      std::vector<int32_t> mixed;
      for (size_t s = 0; s < simulators[g].size(); ++s) {
        const std::shared_ptr<ZqDataBlock> data = simulators[g][s]->GetNextBlock();
        const auto* added = static_cast<const int16_t*>(data->Data());
        const size_t values = data->Size() / sizeof(int16_t);
        mixed.resize(values, 0);
        if (blockSeconds < sounds[s].onSeconds || blockSeconds >= sounds[s].offSeconds) continue;
        for (size_t i = 0; i < values; ++i) mixed[i] += added[i];
      }
      if (!noiseTable.empty()) {
        for (int32_t& value : mixed) {
          noiseIndex = (noiseIndex + 1) & (noiseTable.size() - 1);
          value += noiseTable[noiseIndex];
        }
      }
      std::shared_ptr<ZqDataBlock> data =
          std::make_shared<ZqHeapDataBlock>(mixed.size() * sizeof(int16_t), std::nullopt);
      auto* out = static_cast<int16_t*>(data->Data());
      for (size_t i = 0; i < mixed.size(); ++i)
        out[i] = static_cast<int16_t>(std::clamp<int32_t>(mixed[i], -32768, 32767));
      samples = mixed.size() / channels;
      auto block = std::make_shared<MultiplexedStreamBlock>();
      block->blockIdentifier = BlockIdentifier{StreamIdentifier{g, 0}, time};
      block->data = std::move(data);
      writer.AppendBlock(block);
    }
    written += samples;
  }
  writer.Close();
  return path;
}

inline std::vector<RecordedSound> SoundsOf(const std::vector<FarSource>& sources) {
  std::vector<RecordedSound> sounds;
  for (const FarSource& source : sources) sounds.push_back({SoundSourceObject(source)});
  return sounds;
}

inline std::filesystem::path WriteRecording(const std::filesystem::path& folder, double sampleRateHz,
                                            const std::vector<PlacedArray>& arrays,
                                            const std::vector<FarSource>& sources, double seconds) {
  return WriteRecording(folder, sampleRateHz, arrays, SoundsOf(sources), seconds);
}

inline MultiplexedInputStreams::PasswordOrDecryptionKey NoPassword() {
  return MultiplexedInputStreams::PasswordCallback(
      [](std::string) -> std::variant<std::string, MultiplexedInputStreams::PasswordCallbackCancellation> {
        return MultiplexedInputStreams::PasswordCallbackCancellation{};
      });
}

// The recording of a group's arrays played live: one live source over the simulator's
// connections, paced by the test through the endpoint's trigger.
class SimulatedSource {
 public:
  static constexpr long long kTriggerMs = 5;

  SimulatedSource(double sampleRateHz, std::vector<PlacedArray> arrays, FarSource farSource, double seconds = 1.0)
      : SimulatedSource(sampleRateHz, std::move(arrays), std::vector<FarSource>{farSource}, seconds) {}
  SimulatedSource(double sampleRateHz, std::vector<PlacedArray> arrays, const std::vector<FarSource>& farSources,
                  double seconds = 1.0)
      : SimulatedSource(sampleRateHz, std::move(arrays), SoundsOf(farSources), seconds) {}
  SimulatedSource(double sampleRateHz, std::vector<PlacedArray> arrays, const std::vector<RecordedSound>& sounds,
                  double seconds, double noiseRms = 0.0)
      : mArrays(std::move(arrays)), mSampleRateHz(sampleRateHz) {
    mPath = WriteRecording(mFolder.Path(), sampleRateHz, mArrays, sounds, seconds, noiseRms);
    mSynchronizer = StreamsStorageSynchronizer::Create(mPath.string(), {}, NoPassword(), {});
    mSimulator = std::make_unique<ArraySimulatorImpl>(&mEndpoint, "scan", mPath, mSynchronizer);
    mSimulator->Start();
    std::vector<std::shared_ptr<InputStreamGroup>> groups;
    for (const auto& connection : mSimulator->GetConnections()) {
      groups.push_back(connection);
      // The recordings start with the sound still on its way to the microphones: the monitor
      // would find every microphone dead there and switch them all off.
      const auto file = std::dynamic_pointer_cast<FileStreamConnection>(connection);
      if (file && file->GetMicrophoneMonitor()) file->GetMicrophoneMonitor()->SetActive(false);
    }
    mSource = std::make_shared<LiveStreamGroupSource>(groups, GroupOf(mArrays));
    // The frames each array has published, whoever the blocks go to.
    mFrames.assign(mSource->GetSortedArrayInputStreamGroups().size(), 0);
    size_t index = 0;
    for (const auto& group : mSource->GetSortedArrayInputStreamGroups()) {
      std::shared_ptr<BlockInputStream> stream = group->GetFirstBlockInputStreamOfType("ArrayAudio");
      stream->Subscribe(
          "frames",
          [this, index](std::shared_ptr<StreamDataBlock> block) {
            const auto array = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(block);
            const int channels = array->GetArrayConfiguration()->GetNumberOfChannels();
            std::lock_guard<std::mutex> lock(mCountMutex);
            mFrames[index] += array->GetSampleDataSize() / (sizeof(int16_t) * static_cast<uint64_t>(channels));
          },
          BlockInputStream::Direct);
      mFrameStreams.push_back(std::move(stream));
      ++index;
    }
  }
  ~SimulatedSource() {
    Unsubscribe();
    for (const auto& stream : mFrameStreams) stream->UnSubscribe("frames");
    mSimulator->Stop();
  }

  std::shared_ptr<StreamGroupSource> Source() const { return mSource; }

  // What the scanner's owner does: the first "ArrayAudio" stream of every sorted array group
  // delivers to the scanner, Direct (on the publishing thread) or Lossy (delivery thread). A
  // direct counter beside it tells Play how many blocks were published.
  void Feed(SpatialAudioScanner& scanner, BlockInputStream::StreamPriority priority) {
    for (const auto& group : mSource->GetSortedArrayInputStreamGroups()) {
      std::shared_ptr<BlockInputStream> stream = group->GetFirstBlockInputStreamOfType("ArrayAudio");
      stream->Subscribe(
          "scanner",
          [this, &scanner](std::shared_ptr<StreamDataBlock> block) {
            scanner.DataReady(std::move(block));
            std::lock_guard<std::mutex> lock(mCountMutex);
            ++mDelivered;
            mCounted.notify_all();
          },
          priority);
      stream->Subscribe(
          "published",
          [this](std::shared_ptr<StreamDataBlock>) {
            std::lock_guard<std::mutex> lock(mCountMutex);
            ++mPublished;
          },
          BlockInputStream::Direct);
      mStreams.push_back(std::move(stream));
    }
  }
  void Unsubscribe() {
    for (const auto& stream : mStreams) {
      stream->UnSubscribe("scanner");
      stream->UnSubscribe("published");
    }
    mStreams.clear();
  }

  // Live time triggered so far.
  double PlayedSeconds() const { return static_cast<double>(mTriggers) * kTriggerMs * 1e-3; }
  // The audio published so far by the array that has published least. A trigger that finds its
  // window not read yet publishes nothing (the recording goes on from there at a later trigger),
  // so this falls behind PlayedSeconds when the recording is read slowly.
  double PublishedSeconds() {
    std::lock_guard<std::mutex> lock(mCountMutex);
    const uint64_t frames = mFrames.empty() ? 0 : *std::min_element(mFrames.begin(), mFrames.end());
    return static_cast<double>(frames) / mSampleRateHz;
  }

  // Publishes the next `seconds` of live time in trigger ranges of kTriggerMs: shorter than a
  // block of the demo array (256 samples), so that each range publishes at most one block per
  // array.
  void Play(double seconds) {
    const long long steps = static_cast<long long>(std::ceil(seconds * 1000.0 / kTriggerMs - 1e-9));
    for (long long k = 0; k < steps; ++k, ++mTriggers) {
      ASSERT_TRUE(mSynchronizer->AwaitData(0.03, true));
      mEndpoint.FireTrigger(
          StreamGroupSource::ArrayRate,
          ZqTimeRange(ZqTimestamp(kLiveStartNs + mTriggers * kTriggerMs * kMs), ZqTimeInterval(kTriggerMs * kMs)));
      // Each range is taken before the next is published, as at the live pace: a lossy delivery
      // thread would cut back a queue that runs 500 ms ahead of it, and the arrays' blocks of one
      // time must reach the scanner before the next ones (it aligns the latest block of each).
      std::unique_lock<std::mutex> lock(mCountMutex);
      ASSERT_TRUE(mCounted.wait_for(lock, std::chrono::seconds(60), [this] { return mDelivered >= mPublished; }));
    }
  }

 private:
  ZqTestTempFolder mFolder;
  std::vector<PlacedArray> mArrays;
  std::filesystem::path mPath;
  AudioEndpoint mEndpoint;
  std::shared_ptr<StreamsStorageSynchronizer> mSynchronizer;
  std::unique_ptr<ArraySimulatorImpl> mSimulator;
  std::shared_ptr<LiveStreamGroupSource> mSource;
  std::vector<std::shared_ptr<BlockInputStream>> mStreams;
  std::vector<std::shared_ptr<BlockInputStream>> mFrameStreams;
  double mSampleRateHz = 0.0;
  std::vector<uint64_t> mFrames;  // under mCountMutex
  long long mTriggers = 0;
  std::mutex mCountMutex;
  std::condition_variable mCounted;
  uint64_t mDelivered = 0;
  uint64_t mPublished = 0;
};

// The records a scanner publishes, kept in order, with a wait for a number of them. What they
// are kept in is shared with the slot: a publication under way when this goes (a disconnection
// does not wait for it) still has it. With Copies, each record is copied and let go at once (the
// scanner may reuse its storage), and where its first point's samples were is kept too.
class ScanRecords {
 public:
  enum Keeping { Records, Copies };

  explicit ScanRecords(SpatialAudioScanner& scanner, Keeping keeping = Records)
      : mKept(std::make_shared<Kept>()),
        mConnection(scanner.SubscribeToSpatialAudioScanData(
            [kept = mKept, keeping](const std::shared_ptr<ScanGridBeamformedData>& r) {
              {
                std::lock_guard<std::mutex> lock(kept->mutex);
                kept->records.push_back(keeping == Copies ? std::make_shared<ScanGridBeamformedData>(*r) : r);
                kept->samples.push_back(r->points.empty() ? nullptr : r->points.front().signal.data());
              }
              kept->added.notify_all();
            })) {}

  bool WaitFor(size_t count, std::chrono::seconds guard = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mKept->mutex);
    return mKept->added.wait_for(lock, guard, [&] { return mKept->records.size() >= count; });
  }
  std::vector<std::shared_ptr<ScanGridBeamformedData>> Take() {
    std::lock_guard<std::mutex> lock(mKept->mutex);
    return mKept->records;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mKept->mutex);
    return mKept->records.size();
  }
  // Where each record as published held its first point's samples.
  std::vector<const float*> FirstSamples() {
    std::lock_guard<std::mutex> lock(mKept->mutex);
    return mKept->samples;
  }

 private:
  struct Kept {
    std::mutex mutex;
    std::condition_variable added;
    std::vector<std::shared_ptr<ScanGridBeamformedData>> records;
    std::vector<const float*> samples;
  };
  const std::shared_ptr<Kept> mKept;
  ZqScopedConnection mConnection;
};

// The seconds of audio the scanner's first record needs, and each further one.
struct RecordAudio {
  double first;
  double next;
};
inline RecordAudio RecordAudioOf(const SpatialAudioScanner& scanner) {
  const double arrayRate = scanner.GetArraySampleRate();
  const double u = scanner.GetUpsamplingFactor();
  return {(scanner.GetSegmentSamples() + 2.0 * scanner.GetDelayMargin()) / u / arrayRate,
          scanner.GetSegmentSamples() / u / arrayRate};
}

// The records the scanner makes of the first `published` seconds of audio.
inline size_t RecordsOf(const SpatialAudioScanner& scanner, double published) {
  const RecordAudio audio = RecordAudioOf(scanner);
  return published < audio.first ? 0 : static_cast<size_t>((published - audio.first) / audio.next) + 1;
}

// Plays one trigger range and waits for the records its audio completed, as the scanner keeps up
// with a live source: what is played never queues up in the scanner, however slow the machine.
inline void PlayAStep(SimulatedSource& source, const SpatialAudioScanner& scanner, ScanRecords& records) {
  source.Play(SimulatedSource::kTriggerMs * 1e-3);
  // A little less than published: a record whose audio has just come may still be computed.
  const size_t due = RecordsOf(scanner, source.PublishedSeconds() - 0.012);
  ASSERT_TRUE(records.WaitFor(due)) << due << " records of " << source.PublishedSeconds() << " s published";
}

// Plays until the scanner has published `count` records, one record's audio at a time and each
// awaited before the next is played, as the scanner keeps up with a live source. A record is due
// once its audio has been published, not once as much live time has been triggered: triggers
// that came before the recording was read publish nothing.
inline void PlayRecords(SimulatedSource& source, const SpatialAudioScanner& scanner, ScanRecords& records,
                        size_t count) {
  const RecordAudio audio = RecordAudioOf(scanner);
  const double step = SimulatedSource::kTriggerMs * 1e-3;
  for (size_t k = records.Count() + 1; k <= count; ++k) {
    const double due = audio.first + static_cast<double>(k - 1) * audio.next + 0.012;
    // Every trigger first waits until 30 ms are read: the audio falls behind the triggers by a
    // few ranges, never by ten seconds (longer than any of these recordings).
    while (source.PublishedSeconds() < due) {
      ASSERT_LT(source.PlayedSeconds() - source.PublishedSeconds(), 10.0)
          << "record " << k << ": " << source.PublishedSeconds() << " s published";
      source.Play(step);
      if (::testing::Test::HasFatalFailure()) return;
    }
    ASSERT_TRUE(records.WaitFor(k)) << "record " << k << ": " << source.PublishedSeconds() << " s published, "
                                    << source.PlayedSeconds() << " s triggered";
  }
}

// The index of the grid point of the largest mean power.
inline int LoudestPoint(const ScanGridBeamformedData& record) {
  int best = 0;
  for (size_t k = 1; k < record.points.size(); ++k) {
    if (record.points[k].meanPower > record.points[static_cast<size_t>(best)].meanPower) best = static_cast<int>(k);
  }
  return best;
}

// The index of the grid point whose direction is nearest to the position.
inline int NearestPoint(const ScanGrid& grid, ZqPoint3<float> position) {
  int best = 0;
  float bestAngle = 10.0f;
  for (const auto& point : grid.GetScanGridPoints()) {
    const float angle = point->GetPosition().Angle(position).Rad();
    if (angle < bestAngle) {
      bestAngle = angle;
      best = point->GetIndex();
    }
  }
  return best;
}

}  // namespace scanner_test
