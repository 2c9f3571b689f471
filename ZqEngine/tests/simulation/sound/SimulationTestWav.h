/*
 * Builds the whole RIFF/WAVE image in memory, format chunk before data chunk, because each header
 * carries a size that must be known first.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Writes a 16-bit PCM wav file with the interleaved samples.
inline void WriteTestWav(const std::filesystem::path& path, int channels, int sampleRateHz,
                         const std::vector<int16_t>& samples) {
  // Least significant byte first on any host: 48000 in 4 bytes becomes 80 BB 00 00.
  auto le = [](uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
    return out;
  };
  std::string data;
  for (int16_t s : samples) data += le(uint16_t(s), 2);
  const std::string fmt = le(1, 2) + le(channels, 2) + le(sampleRateHz, 4) + le(sampleRateHz * channels * 2, 4) +
                          le(channels * 2, 2) + le(16, 2);
  const std::string chunks = "fmt " + le(fmt.size(), 4) + fmt + "data" + le(data.size(), 4) + data;
  // The added 4 counts the "WAVE" tag, which the RIFF size includes.
  std::ofstream(path, std::ios::binary) << "RIFF" << le(chunks.size() + 4, 4) << "WAVE" << chunks;
}
