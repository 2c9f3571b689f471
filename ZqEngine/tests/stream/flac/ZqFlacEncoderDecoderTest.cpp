/*
 * Drives the FLAC encoder and decoder wrappers over byte vectors in memory. EncodeStereo collects
 * all the bytes an encoder writes; RecordingStream feeds such bytes to a decoder through its read
 * callback and keeps the decoded samples and errors. Public fields on that stream force odd
 * statuses or an exception, so the tests can check how callback failures surface. Both wrappers
 * have to be initialized before they take or produce data, and the tests also cover calls made too
 * early.
 */
#include <core/stream/flac/ZqFlacDecoder.h>
#include <core/stream/flac/ZqFlacEncoder.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace zq_flac_encoder_decoder_test {

namespace {

// Everything an encoder writes, marker and metadata included.
std::vector<unsigned char> EncodeStereo(const std::vector<int>& left, const std::vector<int>& right, int blockSize) {
  // Filled through a reference captured by the write function. It is complete only after
  // FinishEncoding, which writes the last, partly filled frame.
  std::vector<unsigned char> bytes;
  auto encoder = ZqFlacEncoder::Create(2, 48000, 16);
  // Has to come before Initialize, since libFLAC refuses format changes once an encoder is
  // running.
  encoder->SetBlockSize(blockSize);
  encoder->Initialize(std::make_shared<EncodeCompleteFnWrapper>(
      [&bytes](unsigned char* data, unsigned long count) { bytes.insert(bytes.end(), data, data + count); }));
  EXPECT_TRUE(encoder->IsInitialized());
  const int* channels[2] = {left.data(), right.data()};
  // The count comes from the left channel, so the right one must hold at least as many samples.
  EXPECT_TRUE(encoder->Submit(channels, static_cast<unsigned>(left.size())));
  EXPECT_TRUE(encoder->FinishEncoding());
  return bytes;
}

// Reads from a byte vector and keeps what the decoder hands over.
class RecordingStream : public ZqFlacDecoderStream {
 public:
  explicit RecordingStream(std::vector<unsigned char> input) : mInput(std::move(input)) {}

  // The byte count works both ways: on entry it is the room in the buffer, on return the number of
  // bytes delivered.
  int ReadCallback(unsigned char* buffer, size_t* byteCount) override {
    // A forced status takes precedence over any input and delivers no bytes.
    if (readStatus) {
      *byteCount = 0;
      return *readStatus;
    }
    // The position never passes the end of the input, so the unsigned subtraction cannot wrap.
    const size_t count = std::min(*byteCount, mInput.size() - mPosition);
    if (count == 0) {
      *byteCount = 0;
      return EndOfStream;
    }
    std::memcpy(buffer, mInput.data() + mPosition, count);
    mPosition += count;
    *byteCount = count;
    // The last bytes still go out with Continue; the end is reported by the next call, which finds
    // nothing left.
    return Continue;
  }

  int WriteCallback(const ZqFlacFrameInfo& frame, const int32_t* const* channels) override {
    // Throws before anything is stored, so a failed frame leaves no samples behind.
    if (throwOnWrite) {
      throw std::logic_error("handler failed");
    }
    channelCount = frame.channels;
    // Called once per frame: resizing to the same channel count keeps the earlier samples, and the
    // new ones are appended below. Each channel arrives as its own array, not interleaved.
    samples.resize(frame.channels);
    for (uint32_t c = 0; c < frame.channels; ++c) {
      samples[c].insert(samples[c].end(), channels[c], channels[c] + frame.samplesPerChannel);
    }
    // The frame is already stored at this point, even when a test forces an undefined status.
    return writeStatus;
  }

  void ErrorCallback(int status) override { errors.push_back(status); }

  // Empty means normal reading. It is a plain int so that a test can return a value outside the
  // defined statuses.
  std::optional<int> readStatus;
  int writeStatus = WriteContinue;
  bool throwOnWrite = false;
  uint32_t channelCount = 0;
  std::vector<std::vector<int>> samples;
  std::vector<int> errors;

 private:
  std::vector<unsigned char> mInput;
  size_t mPosition = 0;
};

// The cast wraps values into the 16-bit range the encoder is set up for. With step 7, index 4999
// gives 34993, which becomes -30543.
std::vector<int> Ramp(int count, int step) {
  std::vector<int> values(count);
  for (int i = 0; i < count; ++i) values[i] = static_cast<int16_t>(i * step);
  return values;
}

}  // namespace

TEST(ZqFlacEncoderTest, IsInitializedOnlyAfterASuccessfulInitialize) {
  auto encoder = ZqFlacEncoder::Create(1, 44100, 16);
  EXPECT_FALSE(encoder->IsInitialized());
  EXPECT_EQ(encoder->GetState(), ZqFlacEncoder::Uninitialized);
  EXPECT_EQ(encoder->GetNumChannels(), 1);
  EXPECT_EQ(encoder->GetSampleRate(), 44100);
  EXPECT_EQ(encoder->GetBitsPerSample(), 16);
  EXPECT_TRUE(encoder->Initialize(std::make_shared<EncodeCompleteFnWrapper>([](unsigned char*, unsigned long) {})));
  EXPECT_TRUE(encoder->IsInitialized());
  EXPECT_EQ(encoder->GetStateString(), "FLAC__STREAM_ENCODER_OK");
}

TEST(ZqFlacEncoderTest, SubmitBeforeInitializeReturnsFalse) {
  auto encoder = ZqFlacEncoder::Create(1, 44100, 16);
  const std::vector<int> samples(100, 0);
  const int* channels[1] = {samples.data()};
  // An early Submit is refused with a return value, not an exception.
  EXPECT_FALSE(encoder->Submit(channels, 100));
}

TEST(ZqFlacEncoderTest, RefusedFormatFailsInitialize) {
  auto encoder = ZqFlacEncoder::Create(1, 44100, 16);
  encoder->SetBlockSize(1);  // below libFLAC's smallest frame
  // A refused format shows up as false from Initialize, and the encoder does not count as
  // initialized afterwards.
  EXPECT_FALSE(encoder->Initialize(std::make_shared<EncodeCompleteFnWrapper>([](unsigned char*, unsigned long) {})));
  EXPECT_FALSE(encoder->IsInitialized());
}

TEST(ZqFlacEncoderTest, ThrowingFunctionFailsTheSubmitWithAClientError) {
  bool armed = false;
  auto encoder = ZqFlacEncoder::CreateAndInitialize(1, 48000, 16, [&armed](unsigned char*, unsigned long) {
    // The marker and the metadata pass; the first frame fails.
    if (armed) throw std::runtime_error("disk full");
  });
  ASSERT_TRUE(encoder->IsInitialized());
  // Armed only now, because the marker and metadata are written during initialization and a throw
  // there would fail the setup instead.
  armed = true;
  const std::vector<int> samples = Ramp(8192, 3);
  const int* channels[1] = {samples.data()};
  // 8192 samples fill at least one frame, so the function runs within Submit. Its exception does
  // not reach the caller but becomes a false result and the client error state.
  EXPECT_FALSE(encoder->Submit(channels, 8192));
  EXPECT_EQ(encoder->GetState(), ZqFlacEncoder::ClientError);
}

TEST(ZqFlacEncoderTest, ThrowingFunctionFailsFinishEncoding) {
  bool armed = false;
  auto encoder = ZqFlacEncoder::CreateAndInitialize(1, 48000, 16, [&armed](unsigned char*, unsigned long) {
    if (armed) throw std::runtime_error("disk full");
  });
  armed = true;
  const std::vector<int> samples = Ramp(100, 3);
  const int* channels[1] = {samples.data()};
  EXPECT_TRUE(encoder->Submit(channels, 100));  // held until the frame is full
  // The 100 held samples are first written here, so the exception surfaces as a failed finish.
  EXPECT_FALSE(encoder->FinishEncoding());
}

TEST(ZqFlacDecoderTest, DecodesWhatTheEncoderWrote) {
  const std::vector<int> left = Ramp(5000, 7);
  const std::vector<int> right = Ramp(5000, -13);
  auto stream = std::make_shared<RecordingStream>(EncodeStereo(left, right, 1024));
  auto decoder = ZqFlacDecoder::Create();
  EXPECT_EQ(decoder->GetState(), ZqFlacDecoder::Uninitialized);
  ASSERT_TRUE(decoder->Initialize(stream));
  EXPECT_TRUE(decoder->ProcessUntilEndOfStream());
  EXPECT_TRUE(decoder->AtEnd());
  EXPECT_EQ(decoder->GetChannels(), 2);
  EXPECT_EQ(decoder->GetSampleRate(), 48000);
  EXPECT_EQ(decoder->GetBitsPerSample(), 16);
  // Reports the most recent frame, not the configured size: 5000 samples make four frames of 1024
  // and one of 904.
  EXPECT_EQ(decoder->GetBlockSize(), 5000 - 4 * 1024);  // the last, short frame
  ASSERT_EQ(stream->samples.size(), 2u);
  EXPECT_EQ(stream->samples[0], left);
  EXPECT_EQ(stream->samples[1], right);
  EXPECT_TRUE(stream->errors.empty());
  EXPECT_TRUE(decoder->FinishDecoding());
}

TEST(ZqFlacDecoderTest, ProcessSingleDecodesOneFrameAtATime) {
  auto stream = std::make_shared<RecordingStream>(EncodeStereo(Ramp(2048, 1), Ramp(2048, 2), 1024));
  auto decoder = ZqFlacDecoder::Create();
  ASSERT_TRUE(decoder->Initialize(stream));
  // Metadata first, then one frame per call.
  while (stream->samples.empty()) ASSERT_TRUE(decoder->ProcessSingle());
  // Exactly one frame's worth shows that the call which decoded the first frame did not run on
  // into the second.
  EXPECT_EQ(stream->samples[0].size(), 1024u);
  EXPECT_FALSE(decoder->AtEnd());
}

TEST(ZqFlacDecoderTest, DestroyingAnUninitialisedDecoderIsHarmless) {
  auto decoder = ZqFlacDecoder::Create();
  // Processing without a stream returns false and does not throw.
  EXPECT_FALSE(decoder->ProcessUntilEndOfStream());
  // Destroys the decoder explicitly, so that cleanup without a prior Initialize is part of the
  // test.
  decoder.reset();
}

TEST(ZqFlacDecoderTest, UndefinedReadStatusRaisesInvalidState) {
  auto stream = std::make_shared<RecordingStream>(std::vector<unsigned char>{});
  stream->readStatus = 7;
  auto decoder = ZqFlacDecoder::Create();
  // Succeeds despite the forced status, because the read callback first runs during processing.
  ASSERT_TRUE(decoder->Initialize(stream));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { decoder->ProcessUntilEndOfStream(); }),
            "FLAC__StreamDecoderReadStatus callbackRead(const FLAC__StreamDecoder *, FLAC__byte *, size_t *, void *) "
            "Invalid state");
}

TEST(ZqFlacDecoderTest, UndefinedWriteStatusRaisesInvalidState) {
  auto stream = std::make_shared<RecordingStream>(EncodeStereo(Ramp(100, 1), Ramp(100, 1), 1024));
  // The input is valid and holds one short frame, so the undefined status is the only thing that
  // can fail.
  stream->writeStatus = 5;
  auto decoder = ZqFlacDecoder::Create();
  ASSERT_TRUE(decoder->Initialize(stream));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { decoder->ProcessUntilEndOfStream(); }),
            "FLAC__StreamDecoderWriteStatus callbackWrite(const FLAC__StreamDecoder *, const FLAC__Frame *, const "
            "FLAC__int32 *const *, void *) Invalid state");
}

TEST(ZqFlacDecoderTest, CallbackExceptionIsRaisedAfterLibFlacReturnsAndFlushRecovers) {
  auto stream = std::make_shared<RecordingStream>(EncodeStereo(Ramp(100, 1), Ramp(100, 1), 1024));
  stream->throwOnWrite = true;
  auto decoder = ZqFlacDecoder::Create();
  ASSERT_TRUE(decoder->Initialize(stream));
  // The exception keeps its type and text although it started in a callback that libFLAC, a C
  // library, had called.
  EXPECT_EQ(ZqErrorText<std::logic_error>([&] { decoder->ProcessUntilEndOfStream(); }), "handler failed");
  EXPECT_EQ(decoder->GetState(), ZqFlacDecoder::Aborted);
  // The abort lasts until the decoder is flushed; after that it looks for the next frame without a
  // new Initialize.
  decoder->Flush();
  EXPECT_EQ(decoder->GetState(), ZqFlacDecoder::SearchForFrameSync);
}

TEST(ZqFlacDecoderTest, EndOfStreamWithoutFramesReachesTheEnd) {
  auto stream = std::make_shared<RecordingStream>(std::vector<unsigned char>{});
  auto decoder = ZqFlacDecoder::Create();
  ASSERT_TRUE(decoder->Initialize(stream));
  // The result is deliberately left unchecked; what counts is that an input with no bytes at all
  // ends processing at the end state.
  decoder->ProcessUntilEndOfStream();
  EXPECT_TRUE(decoder->AtEnd());
}

}  // namespace zq_flac_encoder_decoder_test
