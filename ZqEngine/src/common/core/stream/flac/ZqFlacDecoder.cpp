/*
 * Decodes FLAC through libFLAC, pulling encoded bytes from a caller's ZqFlacDecoderStream and
 * handing decoded frames back to it. Initialize binds the stream and registers three C callbacks;
 * the processing methods then drive libFLAC, which calls back into the stream from inside those
 * calls. An exception must not travel through libFLAC, so the callbacks park it in the shared
 * CallbackContext, and Impl::Finish raises it once libFLAC has returned. The stream is held
 * weakly, so the caller must keep it alive while decoding.
 */
#include <core/stream/flac/ZqFlacDecoder.h>

#include <FLAC/stream_decoder.h>

#include <exception>
#include <new>
#include <stdexcept>

namespace {

// The callbacks' context.
struct CallbackContext {
  std::weak_ptr<ZqFlacDecoderStream> stream;
  // What a callback could not raise through libFLAC's C frames; raised once libFLAC has returned.
  std::exception_ptr pending;
};

// An exception already parked is left in place, so a bad status that follows does not hide it.
void Fail(CallbackContext& impl, const char* signature) {
  if (!impl.pending) {
    impl.pending = std::make_exception_ptr(std::runtime_error(std::string(signature) + " Invalid state"));
  }
}

FLAC__StreamDecoderReadStatus callbackRead(const FLAC__StreamDecoder* /*decoder*/, FLAC__byte buffer[], size_t* bytes,
                                           void* clientData) {
  auto& impl = *static_cast<CallbackContext*>(clientData);
  const auto stream = impl.stream.lock();
  // The owner has let the stream go. Aborting stops libFLAC, and as nothing is parked, the
  // decoder's state tells the caller, not an exception.
  if (!stream) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  try {
    // bytes carries the buffer's capacity in and the number of bytes delivered out.
    const int status = stream->ReadCallback(buffer, bytes);
    // The int is range-checked before the cast, so that libFLAC is not handed a value outside its
    // enum. The stream's constants must keep libFLAC's numbering.
    if (status >= ZqFlacDecoderStream::Continue && status <= ZqFlacDecoderStream::Abort) {
      return static_cast<FLAC__StreamDecoderReadStatus>(status);
    }
    Fail(impl,
         "FLAC__StreamDecoderReadStatus callbackRead(const FLAC__StreamDecoder *, FLAC__byte *, size_t *, void *)");
  } catch (...) {
    impl.pending = std::current_exception();
  }
  *bytes = 0;
  return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
}

FLAC__StreamDecoderWriteStatus callbackWrite(const FLAC__StreamDecoder* /*decoder*/, const FLAC__Frame* frame,
                                             const FLAC__int32* const buffer[], void* clientData) {
  auto& impl = *static_cast<CallbackContext*>(clientData);
  const auto stream = impl.stream.lock();
  if (!stream) {
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // blocksize counts samples per channel: a stereo frame of 4096 means two arrays of 4096 values
  // in buffer.
  ZqFlacFrameInfo info;
  info.samplesPerChannel = frame->header.blocksize;
  info.channels = frame->header.channels;
  info.sampleRateHz = frame->header.sample_rate;
  info.bitsPerSample = frame->header.bits_per_sample;
  try {
    const int status = stream->WriteCallback(info, buffer);
    if (status == ZqFlacDecoderStream::WriteContinue || status == ZqFlacDecoderStream::WriteAbort) {
      return static_cast<FLAC__StreamDecoderWriteStatus>(status);
    }
    Fail(impl,
         "FLAC__StreamDecoderWriteStatus callbackWrite(const FLAC__StreamDecoder *, const FLAC__Frame *, const "
         "FLAC__int32 *const *, void *)");
  } catch (...) {
    impl.pending = std::current_exception();
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

void callbackError(const FLAC__StreamDecoder* /*decoder*/, FLAC__StreamDecoderErrorStatus status, void* clientData) {
  auto& impl = *static_cast<CallbackContext*>(clientData);
  const int code = static_cast<int>(status);
  // libFLAC takes no answer from this callback, so decoding can go on after it; a failure parked
  // here comes out when the running call reaches Finish.
  if (code < ZqFlacDecoderStream::LostSync || code > ZqFlacDecoderStream::UnparseableStream) {
    Fail(impl, "void callbackError(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *)");
    return;
  }
  const auto stream = impl.stream.lock();
  if (!stream) {
    return;
  }
  try {
    stream->ErrorCallback(code);
  } catch (...) {
    impl.pending = std::current_exception();
  }
}

}  // namespace

struct ZqFlacDecoder::Impl {
  FLAC__StreamDecoder* decoder = nullptr;
  CallbackContext context;

  // Passes libFLAC's result on unless a callback parked an exception. The slot is emptied before
  // the rethrow, so that the next call does not raise the same exception again.
  bool Finish(FLAC__bool result) {
    if (context.pending) {
      std::exception_ptr error = context.pending;
      context.pending = nullptr;
      std::rethrow_exception(error);
    }
    return result;
  }
};

ZqFlacDecoder::ZqFlacDecoder() : mImpl(std::make_unique<Impl>()) {
  mImpl->decoder = FLAC__stream_decoder_new();
  if (mImpl->decoder == nullptr) {
    throw std::bad_alloc();
  }
}

ZqFlacDecoder::~ZqFlacDecoder() {
  if (mImpl->decoder != nullptr) {
    FLAC__stream_decoder_finish(mImpl->decoder);
    FLAC__stream_decoder_delete(mImpl->decoder);
  }
}

std::shared_ptr<ZqFlacDecoder> ZqFlacDecoder::Create() { return std::make_shared<ZqFlacDecoder>(); }

bool ZqFlacDecoder::Initialize(const std::shared_ptr<ZqFlacDecoderStream>& stream) {
  if (!stream) {
    return false;
  }
  mImpl->context.stream = stream;
  mImpl->context.pending = nullptr;
  // libFLAC keeps the address of the context, which stays put because Impl sits behind a
  // unique_ptr. The null arguments are the seek, tell, length, end-of-file and metadata callbacks,
  // so input is read strictly forward.
  const FLAC__StreamDecoderInitStatus status =
      FLAC__stream_decoder_init_stream(mImpl->decoder, callbackRead, nullptr, nullptr, nullptr, nullptr, callbackWrite,
                                       nullptr, callbackError, &mImpl->context);
  return status == FLAC__STREAM_DECODER_INIT_STATUS_OK;
}

ZqFlacDecoder::DecoderState ZqFlacDecoder::GetState() const {
  const int state = FLAC__stream_decoder_get_state(mImpl->decoder);
  // This throw also leaves ProcessSingle, ProcessUntilEndOfStream and AtEnd, which ask for the
  // state first.
  if (state < SearchForMetadata || state > Uninitialized) {
    throw std::runtime_error("ZqFlacDecoder::DecoderState ZqFlacDecoder::GetState() const Invalid state");
  }
  return static_cast<DecoderState>(state);
}

std::string ZqFlacDecoder::GetStateAsString() const {
  return FLAC__stream_decoder_get_resolved_state_string(mImpl->decoder);
}

int ZqFlacDecoder::GetChannels() const { return static_cast<int>(FLAC__stream_decoder_get_channels(mImpl->decoder)); }

int ZqFlacDecoder::GetSampleRate() const {
  return static_cast<int>(FLAC__stream_decoder_get_sample_rate(mImpl->decoder));
}

int ZqFlacDecoder::GetBitsPerSample() const {
  return static_cast<int>(FLAC__stream_decoder_get_bits_per_sample(mImpl->decoder));
}

int ZqFlacDecoder::GetBlockSize() const { return static_cast<int>(FLAC__stream_decoder_get_blocksize(mImpl->decoder)); }

bool ZqFlacDecoder::ProcessSingle() {
  if (GetState() == Uninitialized) {
    return false;
  }
  return mImpl->Finish(FLAC__stream_decoder_process_single(mImpl->decoder));
}

bool ZqFlacDecoder::ProcessUntilEndOfStream() {
  if (GetState() == Uninitialized) {
    return false;
  }
  return mImpl->Finish(FLAC__stream_decoder_process_until_end_of_stream(mImpl->decoder));
}

// Puts libFLAC back into its uninitialised state, after which Initialize may be called again.
bool ZqFlacDecoder::FinishDecoding() { return mImpl->Finish(FLAC__stream_decoder_finish(mImpl->decoder)); }

void ZqFlacDecoder::Flush() { FLAC__stream_decoder_flush(mImpl->decoder); }

bool ZqFlacDecoder::AtEnd() const { return GetState() == EndOfStream; }
