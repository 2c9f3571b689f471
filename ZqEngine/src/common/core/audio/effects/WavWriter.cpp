/*
 * Records audio to a WAV file as 16-bit integer or 32-bit float samples, either through direct
 * calls or as an effect that passes its blocks on unchanged. StartWriting opens the file and
 * writes a header whose sizes are still zero, the data methods append frames, and StopWriting has
 * the sizes filled in and closes the file. mMutex guards the stream and the frame counters;
 * WriteFrames and StopWritingLocked expect their caller to hold it. Frames that arrive while no
 * file is being written are dropped.
 */
#include <core/audio/effects/WavWriter.h>

#include <core/graph/node/ProcessingBlock.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoStream.h>
#include <zqf/log/ZqLog.h>

#include <cmath>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

int16_t ToPcm16(float sample) {
  // NaN is caught here because converting it to an integer is undefined. 1.0 gives 32767, 0.5
  // gives 16383 after truncation and -1.0 gives -32767; only values below -1.0 give -32768.
  if (std::isnan(sample) || sample > 1.0f) {
    return 32767;
  }
  if (sample < -1.0f) {
    return -32768;
  }
  return static_cast<int16_t>(sample * 32767.0f);
}

}  // namespace

WavWriter::WavWriter(const std::string& path, double sampleRateHz, int channels, ZqTimeRange range,
                     WaveHeader::WavFormat format)
    : AudioEffect(true),
      mPath(path),
      mSampleRateHz(sampleRateHz),
      mFormat(format),
      mRange(range),
      mChannels(channels),
      mHeader(static_cast<uint16_t>(channels), static_cast<uint32_t>(sampleRateHz), format),
      mLastTimestamp(range.GetStart()) {
  if (range.GetStart() != ZqTimestamp::DistantPast()) {
    mHeader.InitiateBWFHeader(range.GetStart());
  }
}

WavWriter::~WavWriter() {
  try {
    // An exception leaving a destructor would end the program, so a failed finish is only logged.
    StopWriting(false);
  } catch (const std::exception& error) {
    ZqPrintError("WavWriter takedown failed to StopWriting: %s", error.what());
  }
}

void WavWriter::StartWriting(bool log) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mWriting) {
    throw std::runtime_error("WavWriter::StartWriting already writing");
  }
  std::shared_ptr<ZqIoStream> stream = ZqFileIoStream::Open(mPath, ZqStream::ReadWriteTruncate);
  mHeader.WriteHeader(stream);
  // The members change only after the header is written: if opening or writing throws, the writer
  // stays stopped. mFramesInFile restarts with each file, while mFramesWritten goes on counting
  // across files.
  mStream = std::move(stream);
  mFramesInFile = 0;
  mWriting = true;
  if (log) {
    ZqPrintMessage("WavWriter::StartWriting() file=%s", mPath.c_str());
  }
}

void WavWriter::StopWriting(bool log) {
  std::lock_guard<std::mutex> lock(mMutex);
  StopWritingLocked(log);
}

void WavWriter::StopWritingLocked(bool log) {
  if (!mWriting) {
    return;
  }
  const uint64_t dataBytes = mFramesInFile * WaveHeader::BytesPerSample(mFormat) * static_cast<uint64_t>(mChannels);
  // Cleared before Finalize, so that if that throws, neither the destructor nor another
  // StopWriting tries the same file again.
  mWriting = false;
  const std::shared_ptr<ZqIoStream> stream = std::move(mStream);
  mHeader.Finalize(stream, dataBytes);
  stream->Close();
  if (log) {
    ZqPrintMessage("WavWriter::StopWriting()");
  }
}

bool WavWriter::IsWriting() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mWriting;
}

uint64_t WavWriter::GetFramesWritten() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mFramesWritten;
}

void WavWriter::WriteFrames(const void* bytes, uint64_t frames) {
  if (!mWriting || frames == 0) {
    return;
  }
  const uint64_t frameBytes = WaveHeader::BytesPerSample(mFormat) * static_cast<uint64_t>(mChannels);
  // The new frames are tested together with those already in the file, so a call that would pass
  // the limit is dropped whole and the file is closed with what it has. StopWriting would lock
  // mMutex a second time here, hence the locked form.
  if ((mFramesInFile + frames) * frameBytes > mHeader.GetMaximumDataBytes()) {
    // A wrapped size field would make the whole file unreadable: keep what fits the limit.
    StopWritingLocked(true);
    throw ZqException(ZqErrorKind::Unsupported, "WavWriter: the file would pass the 4 GiB that a WAV file can hold");
  }
  mStream->Write(bytes, static_cast<int64_t>(frames * frameBytes));
  mFramesInFile += frames;
  mFramesWritten += frames;
}

void WavWriter::WriteMonoSamples(const float* samples, int count) {
  if (count <= 0) {
    return;
  }
  if (mFormat == WaveHeader::Float32) {
    std::lock_guard<std::mutex> lock(mMutex);
    WriteFrames(samples, static_cast<uint64_t>(count));
  } else if (mFormat == WaveHeader::PCM16) {
    // Converting before the lock is taken keeps the locked time down to the write itself.
    std::vector<int16_t> converted(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      converted[static_cast<size_t>(i)] = ToPcm16(samples[i]);
    }
    std::lock_guard<std::mutex> lock(mMutex);
    WriteFrames(converted.data(), static_cast<uint64_t>(count));
  }
}

void WavWriter::AddMonoData(const float* samples, int count) {
  if (mChannels != 1) {
    throw std::runtime_error("Cannot add mono data to non mono wav file");
  }
  WriteMonoSamples(samples, count);
}

void WavWriter::AddStereoData(const float* left, const float* right, int count) {
  if (mChannels != 2) {
    throw std::runtime_error("Cannot add stereo data to non stereo wav file");
  }
  if (count <= 0) {
    return;
  }
  const size_t n = static_cast<size_t>(count);
  if (mFormat == WaveHeader::Float32) {
    // One frame is a left and a right sample: {a, b} and {c, d} become a, c, b, d. WriteFrames
    // gets n, the number of frames, not of samples.
    std::vector<float> interleaved(2 * n);
    for (size_t i = 0; i < n; ++i) {
      interleaved[2 * i] = left[i];
      interleaved[2 * i + 1] = right[i];
    }
    std::lock_guard<std::mutex> lock(mMutex);
    WriteFrames(interleaved.data(), n);
  } else if (mFormat == WaveHeader::PCM16) {
    std::vector<int16_t> interleaved(2 * n);
    for (size_t i = 0; i < n; ++i) {
      interleaved[2 * i] = ToPcm16(left[i]);
      interleaved[2 * i + 1] = ToPcm16(right[i]);
    }
    std::lock_guard<std::mutex> lock(mMutex);
    WriteFrames(interleaved.data(), n);
  }
}

void WavWriter::WriteInterleavedInts(const int16_t* samples, uint64_t frames) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mWriting || frames == 0) {
    return;
  }
  // Counted in 16-bit samples, whatever the format.
  const uint64_t bytes = frames * static_cast<uint64_t>(mChannels) * 2;
  const uint64_t frameBytes = WaveHeader::BytesPerSample(mFormat) * static_cast<uint64_t>(mChannels);
  if (mFramesInFile * frameBytes + bytes > mHeader.GetMaximumDataBytes()) {
    StopWritingLocked(true);
    throw ZqException(ZqErrorKind::Unsupported, "WavWriter: the file would pass the 4 GiB that a WAV file can hold");
  }
  mStream->Write(samples, static_cast<int64_t>(bytes));
  mFramesInFile += frames;
  mFramesWritten += frames;
}

std::shared_ptr<ProcessingBlock> WavWriter::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (mChannels != 1) {
    throw std::runtime_error("Not fixed for stereo");
  }
  if (!IsWriting() || !block) {
    return block;
  }
  const ZqTimestamp timestamp = block->GetTimestamp();
  const bool wasWrapped = mWrapped;
  // A timestamp that steps back flips mWrapped. With mWrapped false and a range of nonzero length
  // starting at 10 s, a first block at 5 s turns writing on, the blocks after it are written, and
  // the next step back turns writing off. A range of zero length writes every block.
  if (timestamp < mLastTimestamp) {
    mWrapped = !wasWrapped;
  }
  if (mRange.GetNanoSeconds() == 0 || mWrapped) {
    const std::span<float> samples = FloatSamples(*block);
    WriteMonoSamples(samples.data(), static_cast<int>(samples.size()));
  }
  mLastTimestamp = timestamp;
  return block;
}

std::shared_ptr<AudioEffect> WavWriter::Clone() const {
  return std::make_shared<WavWriter>(mPath, mSampleRateHz, mChannels, mRange, WaveHeader::PCM16);
}
