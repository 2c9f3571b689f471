// Feeds arbitrary bytes to the WAV file reader as a file. Whatever it accepts must read to its
// end within the data it announced, by every kind of read.
#include <core/stream/wav/ZqWaveFileReader.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("fuzz-wav-" + std::to_string(::getpid()) + ".wav")).string();
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  } else {
    return 0;
  }
  try {
    ZqWaveFileReader reader(path);
    const uint64_t announced = reader.BytesAvailable();
    if (announced > size) std::abort();
    try {
      reader.GetTime();
    } catch (const std::exception&) {
    }
    ZqHeapDataBlock block(7, std::nullopt);
    uint64_t read = reader.Read(block);
    read += reader.ReadAsIntVector(3).size() * reader.GetBytesPerSample();
    read += reader.ReadAsFloatVector(5).size() * reader.GetBytesPerSample();
    if (reader.GetChannels() == 2) {
      read += reader.ReadAsIntStereoVector(2).first.size() * 2 * reader.GetBytesPerSample();
    }
    read += reader.ReadAll().Size();
    if (read != announced || reader.BytesAvailable() != 0) std::abort();
  } catch (const std::exception&) {
  }
  return 0;
}
