/*
 * Writes a mono signal as a type 58 universal file: a fixed-size text header, binary float samples
 * in pascal and a closing line. StartWriting reserves room for the header, ProcessAudioData adds
 * samples while passing each block on unchanged, and StopWriting goes back to fill the header in,
 * because the sample count and first time are known only then. Samples that arrive outside a start
 * and stop are not written.
 */
#include <core/export/writer/Uff58Writer.h>

#include <core/export/writer/SamplesInRange.h>
#include <core/graph/node/ProcessingBlock.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/memory/ZqDataBlock.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace {

// The formatted text must stay below the 256-character buffer, because the length is used as
// snprintf returns it.
std::string Line(const char* format, auto... values) {
  char buffer[256];
  const int length = std::snprintf(buffer, sizeof(buffer), format, values...);
  return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace

// The caller's limit can lower the maximum but not raise it above what the header can describe.
Uff58Writer::Uff58Writer(const std::string& path, double sensitivityDbFs, double sampleRateHz,
                         int64_t maximumSampleCount)
    : AudioEffect(true),
      mPath(path),
      mSensitivityDbFs(sensitivityDbFs),
      mSampleRateHz(sampleRateHz),
      mMaximumSampleCount(std::min(maximumSampleCount, kMaxSampleCount)) {}

Uff58Writer::~Uff58Writer() = default;

// The zeros hold the header's place, so samples can follow directly. The writer takes over the new
// file only after they were written, and accepts samples from the last line on.
void Uff58Writer::StartWriting() {
  std::shared_ptr<ZqIoStream> file = ZqFileIoStream::Open(mPath, ZqStream::ReadWriteTruncate);
  const std::vector<char> placeholder(static_cast<size_t>(kHeaderBytes), 0);
  file->Write(placeholder.data(), kHeaderBytes);
  mFile = std::move(file);
  // A writer used again describes only what it writes this time.
  mSampleCount = 0;
  mFirstSampleTime = ZqTimestamp();
  mWriting = true;
}

// Clearing the flag first makes a second call do nothing, so the trailer and header are written
// once per start.
void Uff58Writer::StopWriting() {
  if (!mWriting) return;
  mWriting = false;
  FillHeaderAndCloseFile();
}

std::shared_ptr<ProcessingBlock> Uff58Writer::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (block) {
    const std::span<float> samples = FloatSamples(*block);
    if (!mRange) {
      AddMonoData(samples.data(), static_cast<int64_t>(samples.size()), block->GetTimestamp());
    } else {
      // Rounded to whole nanoseconds: 48000 Hz gives 20833.
      const ZqTimeInterval period(std::llround(1e9 / mSampleRateHz));
      const SamplesInRange inside =
          SamplesInRange::Of(block->GetTimestamp(), static_cast<long long>(samples.size()), period, *mRange);
      const ZqTimestamp first = block->GetTimestamp() + ZqTimeInterval(inside.first * period.GetNanoSeconds());
      // Applies only before the first sample is stored. If the range starts at 2.0 s and sound
      // begins at 2.5 s, 24000 zeros are written at 48000 Hz and the file's first time is 2.0 s.
      if (mSampleCount == 0 && inside.Count() > 0 && mRange->GetStart() < first) {
        // Nothing was heard from the range's start up to here (the recording lacks it): the file
        // holds silence there and keeps the range's times.
        // Less than a pull (256 samples) is the graph's own start.
        const long long missing = std::llround((first - mRange->GetStart()).GetSeconds() * mSampleRateHz);
        // A shorter gap gives an empty vector, which AddMonoData ignores, and the file then starts
        // at the first real sample.
        const std::vector<float> silence(static_cast<size_t>(missing >= 256 ? missing : 0), 0.0f);
        AddMonoData(silence.data(), static_cast<int64_t>(silence.size()), mRange->GetStart());
      }
      AddMonoData(samples.data() + inside.first, inside.Count(), first);
    }
  }
  return block;
}

void Uff58Writer::AddMonoData(const float* samples, int64_t count, ZqTimestamp time) {
  if (!mWriting || count <= 0) return;
  // Checked before anything is written: a block that would pass the limit is left out whole, the
  // file is completed with what it has, and the caller gets the exception.
  if (mSampleCount + count > mMaximumSampleCount) {
    // The file keeps what its header can describe.
    StopWriting();
    throw ZqException(ZqErrorKind::Unsupported, kTooManySamples);
  }
  if (mSampleCount == 0) mFirstSampleTime = time;
  mSampleCount += count;
  // Converts decibels to a factor: -20 gives a gain of 0.1 and a scale of 10, so a sample of 0.5
  // is stored as 5.0.
  const float gain = static_cast<float>(std::pow(10.0, mSensitivityDbFs * 0.05));
  const float scale = 1.0f / gain;
  std::vector<float> pascal(static_cast<size_t>(count), 0.0f);
  for (int64_t i = 0; i < count; ++i) pascal[static_cast<size_t>(i)] += scale * samples[i];
  mFile->Write(pascal.data(), count * static_cast<int64_t>(sizeof(float)));
}

std::shared_ptr<AudioEffect> Uff58Writer::Clone() const { throw std::runtime_error(kNoClone); }

std::string Uff58Writer::FormatDate(ZqTimestamp time) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const long long nanoseconds = time.GetNanoSeconds();
  long long seconds = nanoseconds / 1'000'000'000LL;
  // Integer division rounds toward zero, so -1.5 s would give -1; the correction makes it -2.
  if (nanoseconds % 1'000'000'000LL < 0) --seconds;  // whole seconds toward the past
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm fields{};
  gmtime_r(&whole, &fields);
  return Line("%02d-%s-%02d %02d:%02d:%02d", fields.tm_mday, kMonths[fields.tm_mon], fields.tm_year % 100,
              fields.tm_hour, fields.tm_min, fields.tm_sec);
}

// Builds the header for a given count without touching the file. Its field widths are part of the
// format, so a changed width also changes where readers find the values.
std::string Uff58Writer::FormatHeader(int64_t sampleCount, ZqTimestamp firstSampleTime, double sampleRateHz) {
  if (sampleCount < 0 || sampleCount > kMaxSampleCount) {
    throw ZqException(ZqErrorKind::Unsupported, kTooManySamples);
  }
  const long long n = sampleCount;
  std::string header;
  header += Line("%6i\r\n", -1);
  // N and the byte count take wider integers than "%i": written in the same widths.
  header += Line("%6ib%6i%6i%12i%12lld%6i%6i%12i%12i\r\n", 58, 1, 2, 11, 4 * n, 0, 0, 0, 0);
  header += Line("%-80s\r\n", "Virtual microphone time response");
  header += Line("%-80s\r\n", "NONE");
  header += Line("%-80s\r\n", FormatDate(firstSampleTime).c_str());
  header += Line("%-80s\r\n", "NONE");
  header += Line("%-80s\r\n", "NONE");
  header += Line("%5i%10i%5i%10i %10s%10i%4i %10s%10i%4i\r\n", 1, 0, 0, 0, "NONE", 0, 1, "NONE", 0, 0);
  // Carries the sample count and the time step, which is 2.0833e-05 s at 48000 Hz.
  header += Line("%10i%10lld%10i%13.4e%13.4e%13.4e\r\n", 2, n, 1, 0.0, 1.0 / sampleRateHz, 0.0);
  header += Line("%10i%5i%5i%5i %-20s %-20s\r\n", 17, 0, 0, 0, "Time", "s");
  header += Line("%10i%5i%5i%5i %-20s %-20s\r\n", 21, 0, 0, 0, "Pressure", "Pa");
  header += Line("%10i%5i%5i%5i %-20s %-20s\r\n", 0, 0, 0, 0, "NONE", "NONE");
  header += Line("%10i%5i%5i%5i %-20s %-20s\r\n", 0, 0, 0, 0, "NONE", "NONE");
  // The length must match the reserved space exactly: a longer header would overwrite samples, and
  // a shorter one would leave zeros before them.
  if (static_cast<int64_t>(header.size()) != kHeaderBytes) {
    throw ZqException(ZqErrorKind::Unsupported, kTooManySamples);
  }
  return header;
}

// The trailer goes first, while the write position is still behind the last sample; only then does
// writing return to the start. Moving the file out leaves the writer without one, even if a write
// throws.
void Uff58Writer::FillHeaderAndCloseFile() {
  std::shared_ptr<ZqIoStream> file = std::move(mFile);
  const std::string trailer = Line("%6i\r\n", -1);
  file->Write(trailer.data(), static_cast<int64_t>(trailer.size()));
  const std::string header = FormatHeader(mSampleCount, mFirstSampleTime, mSampleRateHz);
  file->SetWritePosition(0);
  file->Write(header.data(), kHeaderBytes);
  file->Close();
}
