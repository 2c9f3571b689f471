// StorageLocationManager::BenchmarkPath: the write and read speed of a storage location, measured
// with a synthetic recording written and read back through the recording formats.
#include <core/storage/location/StorageLocationManager.h>

#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/MultiplexedOutputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/store/keyvalue/ZqKeyValueJsonStore.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqValue.h>

#include <cstring>
#include <ctime>
#include <random>
#include <stdexcept>
#include <system_error>

namespace {

constexpr int kGroups = 4;
// Stream 0 is audio, 1 video and 2 sensor. Both phases and kStreamTypes rely on this order.
constexpr int kStreams = 3;
constexpr int kCycles = 500;
constexpr uint64_t kAudioBytes = 131'072;
constexpr uint64_t kSensorBytes = 64;
constexpr int kVideoMinimumBytes = 50'000;
constexpr int kVideoMaximumBytes = 300'000;
// One audio block per cycle and group: 500 * 4 = 2000, and the same for the sensor.
constexpr int kAudioBlocks = kCycles * kGroups;
constexpr int kSensorBlocks = kCycles * kGroups;
// WritePhase adds video in cycles 3, 9, 15 and so on up to 495, which makes (495 - 3) / 6 + 1 = 83
// cycles, or 332 blocks over four groups. A change to kCycles or to the cycle test in WritePhase
// needs a new number here, or the final check in ReadPhase fails.
constexpr int kVideoBlocks = 83 * kGroups;
// Any value; the same in both phases.
constexpr uint32_t kVideoSizeSeed = 0x5eed'2024;
constexpr const char* kMismatch =
    "The data read back from the device did not match the data written. It might be broken.";
constexpr const char* kStreamTypes[kStreams] = {"ArrayAudio", "VideoStream", "ArraySensor"};

bool KeepsRunning(const bool* keepRunning) {
  // Another thread may clear the flag at any time.
  return keepRunning == nullptr || __atomic_load_n(keepRunning, __ATOMIC_RELAXED);
}

double SecondsSince(const ZqTimestamp& start) {
  return static_cast<double>((ZqTimestamp::Now() - start).GetNanoSeconds()) * 1e-9;
}

// Bytes per second since the start, or 0 while the clock has not moved on, which avoids a division
// by zero.
double Rate(uint64_t bytes, const ZqTimestamp& start) {
  const double seconds = SecondsSince(start);
  return seconds > 0.0 ? static_cast<double>(bytes) / seconds : 0.0;
}

// Written by one phase and expected by the other, so the two cannot drift apart. The sample rate
// also sets the time step between cycles.
ZqKeyValueList GroupAttributes() {
  return ZqKeyValueList{{"Type", "MicrophoneArray"},
                        {"ArrayFirmwareVersion", "10.11.14"},
                        {"ArraySampleRate", "44100"},
                        {"ArrayType", "P1"}};
}

std::shared_ptr<const MultiplexedStreamBlock> ZeroBlock(uint64_t group, uint64_t stream, const ZqTimestamp& time,
                                                        uint64_t bytes) {
  // The payload is all zeros, and ReadPhase compares block sizes and counts, not the bytes
  // themselves.
  auto data = ZqHeapDataBlock::Create(bytes);
  if (bytes > 0) std::memset(data->Data(), 0, bytes);
  return std::make_shared<const MultiplexedStreamBlock>(
      MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{group, stream}, time}, std::move(data)});
}

void Check(bool condition) {
  if (!condition) throw std::runtime_error(kMismatch);
}

// Removes the test recording, a folder with its content or a file, when it is there.
void RemoveTestRecording(const std::filesystem::path& path) {
  // With an error code, a missing path answers false instead of throwing. symlink_status looks at
  // the link itself, so a link whose target is gone is removed too.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    std::filesystem::remove_all(path);
  } else if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
    std::filesystem::remove(path);
  }
}

// False when the flag stopped the write; the byte total and final speed otherwise.
bool WritePhase(const std::filesystem::path& path, const StorageLocationManager::BenchmarkProgress& progress,
                const bool* keepRunning, uint64_t& bytes, double& writeSpeed) {
  // The clock starts before the writer is opened, so the time for creating the recording and its
  // attributes counts towards the speed.
  const ZqTimestamp start = ZqTimestamp::Now();
  const std::shared_ptr<MultiplexedOutputStreams> writer =
      ZqlFileUtils::GetCorrectOutputStreamForVersion(path.string(), FileVersion::Storage_Version_4_0_Sliced, {});
  writer->SetStreamGroupCount(kGroups);
  for (uint64_t group = 0; group < kGroups; ++group) writer->SetStreamCount(group, kStreams);
  writer->SetSourceAttributes(
      ZqKeyValueList{{"Type", "File"}, {"userEnvironment", ZqKeyValueList{{"temperature", 20.0}, {"distance", 5.34}}}});
  for (uint64_t group = 0; group < kGroups; ++group) {
    writer->SetGroupAttributes(group, GroupAttributes());
    for (uint64_t stream = 0; stream < kStreams; ++stream) {
      writer->SetStreamAttributes(StreamIdentifier{group, stream}, ZqKeyValueList{{"Type", kStreamTypes[stream]}});
    }
  }
  // The rate is kept as text and converted here: 256 / 44100 is about 5.8 ms per cycle, so the 500
  // cycles cover about 2.9 s of recording time.
  const double cycleSeconds = 256.0 / GroupAttributes().Get("ArraySampleRate").Get<double>();
  // Whole seconds since the epoch, turned into nanoseconds.
  ZqTimestamp time(static_cast<long long>(std::time(nullptr)) * 1'000'000'000LL);
  // ReadPhase builds the same generator and distribution and draws the sizes again. This works
  // only while both draw once per video block and in the same order.
  std::mt19937 generator(kVideoSizeSeed);
  std::uniform_int_distribution<int> videoSizes(kVideoMinimumBytes, kVideoMaximumBytes);
  bytes = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    for (uint64_t group = 0; group < kGroups; ++group) {
      // A stop leaves here without Close; BenchmarkPath then removes the unfinished recording.
      if (!KeepsRunning(keepRunning)) return false;
      writer->AppendBlock(ZeroBlock(group, 0, time, kAudioBytes));
      writer->AppendBlock(ZeroBlock(group, 2, time, kSensorBytes));
      bytes += kAudioBytes + kSensorBytes;
      // All four groups get their video block in the same cycle, the first time in cycle 3.
      if (cycle % 6 == 3) {
        const auto videoBytes = static_cast<uint64_t>(videoSizes(generator));
        writer->AppendBlock(ZeroBlock(group, 1, time, videoBytes));
        bytes += videoBytes;
      }
    }
    time += cycleSeconds;
    writeSpeed = Rate(bytes, start);
    // Writing fills the first half of the progress: cycle 250 reports 0.25 and the last cycle
    // 0.499. The read speed is still unknown and stays 0.
    if (progress) progress(cycle * 0.001, {writeSpeed, 0.0});
  }
  // Closing comes before the last measurement, so the time it takes lowers the reported speed.
  writer->Close();
  writeSpeed = Rate(bytes, start);
  if (progress) progress(0.5, {writeSpeed, 0.0});
  return true;
}

// False when the flag stopped the read; the final read speed otherwise.
bool ReadPhase(const std::filesystem::path& path, const StorageLocationManager::BenchmarkProgress& progress,
               const bool* keepRunning, uint64_t writtenBytes, double writeSpeed, double& readSpeed) {
  const ZqTimestamp start = ZqTimestamp::Now();
  // The recording is written without a password, so a request for one means that something else
  // was opened. Throwing ends the benchmark instead of waiting for an answer.
  const ZqPasswordCallback refuse = [](std::string) -> std::variant<std::string, ZqPasswordCallbackCancellation> {
    throw std::runtime_error("StorageLocationManager::BenchmarkPath Unexpected encrypted file");
  };
  const std::shared_ptr<MultiplexedInputStreams> reader =
      ZqlFileUtils::GetCorrectInputStreamForFile(path.string(), refuse, {});
  Check(reader->GetStreamGroupCount() == kGroups);
  for (uint64_t group = 0; group < kGroups; ++group) Check(reader->GetStreamCount(group) == kStreams);
  const ZqKeyValueList source = reader->GetSourceAttributes();
  Check(source.Get("Type").GetString() == "File");
  const ZqKeyValueList environment = source.Get("userEnvironment").GetKeyValueList();
  // An exact comparison on purpose: both numbers have to come back from the file unchanged.
  Check(environment.Get("temperature").GetDouble() == 20.0 && environment.Get("distance").GetDouble() == 5.34);
  const ZqKeyValueList expected = GroupAttributes();
  for (uint64_t group = 0; group < kGroups; ++group) {
    const ZqKeyValueList attributes = reader->GetGroupAttributes(group);
    for (const char* key : {"Type", "ArrayFirmwareVersion", "ArraySampleRate", "ArrayType"}) {
      Check(attributes.Get(key).GetString() == expected.Get(key).GetString());
    }
    for (uint64_t stream = 0; stream < kStreams; ++stream) {
      Check(reader->GetStreamAttributes(StreamIdentifier{group, stream}).Get("Type").GetString() ==
            kStreamTypes[stream]);
    }
  }
  // Starts the size sequence from the beginning, in step with the one in WritePhase.
  std::mt19937 generator(kVideoSizeSeed);
  std::uniform_int_distribution<int> videoSizes(kVideoMinimumBytes, kVideoMaximumBytes);
  uint64_t bytes = 0;
  int audio = 0, video = 0, sensor = 0;
  while (true) {
    if (!KeepsRunning(keepRunning)) return false;
    std::shared_ptr<const MultiplexedStreamBlock> block;
    try {
      // The end of the recording arrives as an exception, which is the normal way out of this
      // loop.
      block = reader->ReadNextBlock();
    } catch (const ZqEndOfStreamException&) {
      break;
    }
    // A block without data counts as size 0 and then fails its size check below, as none of the
    // expected sizes is 0.
    const uint64_t size = block->data ? block->data->Size() : 0;
    bytes += size;
    readSpeed = Rate(bytes, start);
    // Reading fills the second half: 1000 audio blocks give 0.5 + 1000 * 0.00025 = 0.75, and all
    // 2000 give 1.0. Video and sensor blocks leave the audio count alone, so the same fraction may
    // be reported several times in a row.
    if (progress && audio % 4 == 0) progress(0.5 + audio * 0.00025, {writeSpeed, readSpeed});
    switch (block->blockIdentifier.streamIdentifier.streamIndex) {
      case 0:
        if (size != kAudioBytes) throw std::runtime_error("audioframe size not correct");
        ++audio;
        break;
      case 1:
        // Draws exactly one size per video block. A lost or swapped video block shifts the
        // sequence and shows up as a wrong size.
        if (size != static_cast<uint64_t>(videoSizes(generator))) {
          throw std::runtime_error("videoframe size not correct");
        }
        ++video;
        break;
      case 2:
        if (size != kSensorBytes) throw std::runtime_error("sensorframe size not correct");
        ++sensor;
        break;
      default:
        throw std::runtime_error("Unexpected block type");
    }
  }
  // The checks in the loop see only blocks that arrive; these totals also catch missing ones: 2000
  // audio, 2000 sensor and 332 video blocks.
  Check(audio == kAudioBlocks && sensor == kSensorBlocks && video == kVideoBlocks && bytes == writtenBytes);
  reader->Close();
  return true;
}

}  // namespace

void StorageLocationManager::BenchmarkPath(const std::filesystem::path& directory, const BenchmarkProgress& progress,
                                           const bool* keepRunning, bool storeResult) const {
  const std::filesystem::path path = directory / kBenchmarkFileName;
  try {
    uint64_t bytes = 0;
    double writeSpeed = 0.0, readSpeed = 0.0;
    // The read phase runs only after a complete write, since its totals expect the full recording.
    if (WritePhase(path, progress, keepRunning, bytes, writeSpeed) &&
        ReadPhase(path, progress, keepRunning, bytes, writeSpeed, readSpeed)) {
      if (progress) progress(1.0, {writeSpeed, readSpeed});
      if (storeResult) {
        // The result file stays in the measured directory after the test recording is gone. Both
        // speeds are in bytes per second.
        ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None)
            .Store(ZqKeyValueList{{"writeBenchmark", writeSpeed}, {"readBenchmark", readSpeed}},
                   ZqFileIoStream::Open(directory / kBenchmarkResultFileName, ZqStream::ReadWriteTruncate));
      }
    }
  } catch (...) {
    RemoveTestRecording(path);
    throw;
  }
  RemoveTestRecording(path);
}
