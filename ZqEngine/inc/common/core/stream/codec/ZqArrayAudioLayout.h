#pragma once

// The shape of one block of array audio as the array codecs need it: interleaved samples of
// `channels` channels, `samplesPerChannel` per channel, at `sampleRateHz`, each
// `sampleSizeBytes` wide. Taken from an array's configuration.
struct ZqArrayAudioLayout {
  int channels = 0;
  int samplesPerChannel = 0;
  double sampleRateHz = 0.0;
  int sampleSizeBytes = 2;

  // Samples of all channels in one block, counted in 32 bits as the stored format does.
  int SamplesPerBlock() const {
    return static_cast<int>(static_cast<unsigned>(channels) * static_cast<unsigned>(samplesPerChannel));
  }
};
