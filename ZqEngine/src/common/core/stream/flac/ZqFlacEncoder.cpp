/*
 * Encodes PCM samples to FLAC through libFLAC and hands the encoded bytes to a
 * ZqFlacEncoderStream, or to a plain function wrapped as one. Settings come first, then
 * Initialize, then Submit with the samples, and FinishEncoding for what libFLAC still holds.
 * Output leaves from inside those calls through callbackWrite, where a nonzero result or an
 * exception becomes a fatal write error. Impl shares ownership of the stream because libFLAC keeps
 * only a raw pointer to it.
 */
#include <core/stream/flac/ZqFlacEncoder.h>

#include <FLAC/stream_encoder.h>

#include <exception>
#include <new>

// Reports success as the 0 that callbackWrite expects, and a std::exception as 1. Anything else
// thrown passes through and is caught in callbackWrite.
int EncodeCompleteFnWrapper::WriteCallback(const unsigned char* bytes, size_t byteCount, uint32_t /*samples*/,
                                           uint32_t /*frameNumber*/) {
  try {
    mFunction(const_cast<unsigned char*>(bytes), static_cast<unsigned long>(byteCount));
  } catch (const std::exception&) {
    return 1;
  }
  return 0;
}

struct ZqFlacEncoder::Impl {
  FLAC__StreamEncoder* encoder = nullptr;
  std::shared_ptr<ZqFlacEncoderStream> stream;
};

namespace {

FLAC__StreamEncoderWriteStatus callbackWrite(const FLAC__StreamEncoder* /*encoder*/, const FLAC__byte buffer[],
                                             size_t bytes, uint32_t samples, uint32_t currentFrame, void* clientData) {
  auto* stream = static_cast<ZqFlacEncoderStream*>(clientData);
  // An exception must not cross libFLAC's C frames: it fails the write instead.
  try {
    if (stream->WriteCallback(buffer, bytes, samples, currentFrame) == 0) {
      return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
  } catch (...) {
  }
  return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

}  // namespace

ZqFlacEncoder::ZqFlacEncoder() : mImpl(std::make_unique<Impl>()) {
  mImpl->encoder = FLAC__stream_encoder_new();
  if (mImpl->encoder == nullptr) {
    throw std::bad_alloc();
  }
}

ZqFlacEncoder::~ZqFlacEncoder() {
  if (mImpl->encoder != nullptr) {
    // Deleting an initialised encoder finishes it, writing the last frame to the stream, which
    // is released only afterwards.
    FLAC__stream_encoder_delete(mImpl->encoder);
  }
  mImpl->stream.reset();
}

// Starts from libFLAC's defaults, and a value that a setter refuses leaves the default in place:
// with channels of -1 the encoder stays at two.
std::shared_ptr<ZqFlacEncoder> ZqFlacEncoder::Create(int channels, int sampleRateHz, int bitsPerSample) {
  auto encoder = std::make_shared<ZqFlacEncoder>();
  encoder->SetChannels(channels);
  encoder->SetSampleRate(sampleRateHz);
  encoder->SetBitsPerSample(bitsPerSample);
  return encoder;
}

std::shared_ptr<ZqFlacEncoder> ZqFlacEncoder::CreateAndInitialize(int channels, int sampleRateHz, int bitsPerSample,
                                                                  std::shared_ptr<ZqFlacEncoderStream> stream) {
  auto encoder = Create(channels, sampleRateHz, bitsPerSample);
  // The result is not passed on; a caller learns of a failure from IsInitialized or GetState.
  encoder->Initialize(stream);
  return encoder;
}

std::shared_ptr<ZqFlacEncoder> ZqFlacEncoder::CreateAndInitialize(int channels, int sampleRateHz, int bitsPerSample,
                                                                  EncodeCompleteFnWrapper::Function function) {
  return CreateAndInitialize(channels, sampleRateHz, bitsPerSample,
                             std::make_shared<EncodeCompleteFnWrapper>(std::move(function)));
}

// Negative values are refused before the cast, which would turn -1 into 4294967295. libFLAC
// refuses changes once the encoder is initialised, so this and the other setters belong before
// Initialize.
bool ZqFlacEncoder::SetChannels(int channels) {
  return channels >= 0 && FLAC__stream_encoder_set_channels(mImpl->encoder, static_cast<uint32_t>(channels));
}

bool ZqFlacEncoder::SetSampleRate(int sampleRateHz) {
  return sampleRateHz >= 0 && FLAC__stream_encoder_set_sample_rate(mImpl->encoder, static_cast<uint32_t>(sampleRateHz));
}

bool ZqFlacEncoder::SetBitsPerSample(int bitsPerSample) {
  return bitsPerSample >= 0 &&
         FLAC__stream_encoder_set_bits_per_sample(mImpl->encoder, static_cast<uint32_t>(bitsPerSample));
}

// libFLAC treats a level above its highest, 8, as 8.
bool ZqFlacEncoder::SetCompressionLevel(int level) {
  return level >= 0 && FLAC__stream_encoder_set_compression_level(mImpl->encoder, static_cast<uint32_t>(level));
}

// Zero leaves the choice of block size to libFLAC.
bool ZqFlacEncoder::SetBlockSize(int samplesPerFrame) {
  return samplesPerFrame >= 0 &&
         FLAC__stream_encoder_set_blocksize(mImpl->encoder, static_cast<uint32_t>(samplesPerFrame));
}

bool ZqFlacEncoder::Initialize(const std::shared_ptr<ZqFlacEncoderStream>& stream) {
  // Stored before the init call, because libFLAC already writes the stream header through
  // callbackWrite during it.
  mImpl->stream = stream;
  if (!stream) {
    return false;
  }
  // Without seek and tell callbacks libFLAC cannot go back to the header at the end, so the total
  // sample count and MD5 sum stay unset there.
  const FLAC__StreamEncoderInitStatus status =
      FLAC__stream_encoder_init_stream(mImpl->encoder, callbackWrite, nullptr, nullptr, nullptr, stream.get());
  return status == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
}

bool ZqFlacEncoder::IsInitialized() const { return GetState() == Ok; }

ZqFlacEncoder::EncoderState ZqFlacEncoder::GetState() const {
  const int state = FLAC__stream_encoder_get_state(mImpl->encoder);
  // Unlike the decoder's GetState, a value out of range does not throw: it reads as Uninitialized,
  // so that Submit refuses.
  if (state < Ok || state > MemoryAllocationError) {
    return Uninitialized;
  }
  return static_cast<EncoderState>(state);
}

std::string ZqFlacEncoder::GetStateString() const {
  return FLAC__stream_encoder_get_resolved_state_string(mImpl->encoder);
}

int ZqFlacEncoder::GetNumChannels() const {
  return static_cast<int>(FLAC__stream_encoder_get_channels(mImpl->encoder));
}

int ZqFlacEncoder::GetSampleRate() const {
  return static_cast<int>(FLAC__stream_encoder_get_sample_rate(mImpl->encoder));
}

int ZqFlacEncoder::GetBitsPerSample() const {
  return static_cast<int>(FLAC__stream_encoder_get_bits_per_sample(mImpl->encoder));
}

int ZqFlacEncoder::GetBlockSize() const { return static_cast<int>(FLAC__stream_encoder_get_blocksize(mImpl->encoder)); }

// samples counts per channel: 1024 with two channels means two arrays of 1024 values. A failed
// write takes libFLAC out of its Ok state, so later calls are refused here too.
bool ZqFlacEncoder::Submit(const int* const* channels, unsigned samples) {
  // libFLAC asserts on a call in the wrong state; refuse it here instead.
  if (!IsInitialized()) {
    return false;
  }
  return FLAC__stream_encoder_process(mImpl->encoder, reinterpret_cast<const FLAC__int32* const*>(channels), samples);
}

// Encodes the last, possibly short block, so the stream's WriteCallback can still be called.
// libFLAC then resets its settings to the defaults, so encoding again takes the setters as well as
// Initialize.
bool ZqFlacEncoder::FinishEncoding() { return FLAC__stream_encoder_finish(mImpl->encoder); }
