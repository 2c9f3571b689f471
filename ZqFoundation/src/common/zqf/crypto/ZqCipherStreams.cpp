/*
 * Wraps a source or target stream so that callers read and write plaintext while AES-128-CBC
 * ciphertext passes underneath. The layout starts with a 16-byte IV in the clear, followed by the
 * ciphertext. Reading pulls ciphertext through the cipher context into a plaintext buffer, which
 * is refilled ahead of demand so that an empty buffer means the end. Writing gathers partial
 * blocks, enciphers whole ones and sends them on in order, and Finish adds the padded last block.
 * The cipher context carries the chaining from call to call, so each byte must pass through it
 * once and in sequence. The factories at the end pick the stream class and length mode for a
 * cipher value.
 */
#include <zqf/crypto/ZqAES128CBCInputStream.h>
#include <zqf/crypto/ZqAES128CBCOutputStream.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>

#include "ZqOpenSsl.h"
#include "zqf/io/internal/ZqStreamChecks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

using zqf::openssl::Owned;

namespace {

// Serves as the AES block size, the IV size and the AES-128 key size, which are all 16 bytes.
constexpr int64_t kBlockSize = 16;
// Ciphertext taken from a source of known length in one read (a multiple of the block size).
constexpr int64_t kBulkSize = 64 * 1024;
// Ciphertext collected before each write to the target.
constexpr int64_t kOutputBlockSize = 1024;
// Longer runs of plaintext are enciphered and written in steps of up to this size (a multiple of
// the output block), so that the cipher sees few large calls.
constexpr int64_t kBulkOutputSize = 64 * 1024;

constexpr const char* kInputConstructor =
    "ZqAES128CBCInputStream::ZqAES128CBCInputStream(const std::shared_ptr<ZqInputStream> &, "
    "std::shared_ptr<ZqCryptoValue>, ZqCipherStreamLengthEncodingMode)";
constexpr const char* kFill =
    "void ZqAES128CBCInputStreamImpl::FillBufferIfNeeded(const std::shared_ptr<ZqInputStream> &)";
constexpr const char* kOutput = "ZqAES128CBCOutputStream";
constexpr const char* kOutputConstructor =
    "ZqAES128CBCOutputStream::ZqAES128CBCOutputStream(const std::shared_ptr<ZqOutputStream> &, "
    "std::shared_ptr<const ZqCryptoValue>, std::shared_ptr<const ZqCryptoValue>, ZqCipherStreamLengthEncodingMode)";

// The signature and the reason are joined without a separator, so the reasons bring their own
// leading space.
[[noreturn]] void Fail(ZqErrorKind kind, const char* signature, const char* reason) {
  throw ZqException(kind, std::string(signature) + reason);
}

}  // namespace

// ---- ZqStreamCipherInputStream / ZqStreamCipherOutputStream

ZqStreamCipherInputStream::ZqStreamCipherInputStream(std::shared_ptr<ZqInputStream> source)
    : mSource(std::move(source)) {}

// These three answer for the source, so in ciphertext terms; the AES input stream overrides them
// to answer in plaintext terms.
int64_t ZqStreamCipherInputStream::GetReadPosition() const { return mSource->GetReadPosition(); }
bool ZqStreamCipherInputStream::HasReachedEndOfStream() const { return mSource->HasReachedEndOfStream(); }
int64_t ZqStreamCipherInputStream::Length() const { return mSource->Length(); }

void ZqStreamCipherInputStream::SetReadPosition(int64_t) {
  Fail(ZqErrorKind::Unsupported, "virtual void ZqStreamCipherInputStream::SetReadPosition(int64_t)",
       " Changing read position is not possible on encrypted stream");
}

void ZqStreamCipherInputStream::OffsetReadPosition(int64_t) {
  Fail(ZqErrorKind::Unsupported, "virtual void ZqStreamCipherInputStream::OffsetReadPosition(int64_t)",
       " Changing read position is not possible on encrypted stream");
}

ZqStreamCipherOutputStream::ZqStreamCipherOutputStream(std::shared_ptr<ZqOutputStream> target)
    : mTarget(std::move(target)) {}

// This is the target's own position, so it counts bytes that were written there and not plaintext
// still waiting to be enciphered.
int64_t ZqStreamCipherOutputStream::GetWritePosition() { return mTarget->GetWritePosition(); }

void ZqStreamCipherOutputStream::SetWritePosition(int64_t) {
  Fail(ZqErrorKind::Unsupported, "virtual void ZqStreamCipherOutputStream::SetWritePosition(int64_t)",
       " Changing write position is not possible on encrypted stream");
}

void ZqStreamCipherOutputStream::OffsetWritePosition(int64_t) {
  Fail(ZqErrorKind::Unsupported, "virtual void ZqStreamCipherOutputStream::OffsetWritePosition(int64_t)",
       " Changing write position is not possible on encrypted stream");
}

// ---- ZqAES128CBCInputStream

class ZqAES128CBCInputStreamImpl {
 public:
  // Holds the chaining state and, with padding on, the block held back by the decryptor.
  Owned<EVP_CIPHER_CTX> context;
  std::vector<uint8_t> ciphertext;
  std::vector<uint8_t> plaintext;  // [begin, end) is unread
  size_t begin = 0;
  size_t end = 0;
  // Plaintext size from the length header. It stays -1 in PKCS#7 mode, where the size is not known
  // until the padding has been removed.
  int64_t length = -1;
  // Plaintext bytes handed to callers so far; it doubles as the read position and is measured
  // against the length header.
  int64_t delivered = 0;
  // Set once the final decryption call has succeeded, so that later refills at the end of the
  // source do not run it again.
  bool finalDone = false;
  // Has no default, and Ready depends on it, so the constructor sets it before the first refill.
  ZqCipherStreamLengthEncodingMode mode;

  // In header mode the zero fill of the last block must stay hidden. With a length of 20 and 32
  // decrypted bytes, this gives 20 at first and 0 after those are delivered, although 12 bytes
  // remain between begin and end.
  int64_t Ready() const {
    int64_t ready = static_cast<int64_t>(end - begin);
    if (mode == ZqCipherStreamLengthEncodingMode::UseLengthHeader) {
      ready = std::min(ready, std::max<int64_t>(0, length - delivered));
    }
    return ready;
  }

  // How much ciphertext to take from the source in one read: exactly one block, unless the
  // source can tell that more whole blocks are there.
  int64_t NextReadSize(const std::shared_ptr<ZqInputStream>& source) const {
    // -1 stands for an unknown remainder and falls through to the single-block size below, as does
    // a source that throws when asked.
    int64_t remaining = -1;
    try {
      if (source->IsSeekable()) remaining = source->Length() - source->GetReadPosition();
    } catch (const std::exception&) {
      remaining = -1;
    }
    if (remaining < 2 * kBlockSize) return kBlockSize;
    // Rounds down to whole blocks: 100 remaining bytes give a read of 96, and 200000 give the
    // 65536 cap.
    return std::min(kBulkSize, remaining / kBlockSize * kBlockSize);
  }

  // Returns with at least one byte ready or with the plaintext at its end. One pass may yield
  // nothing, hence the loop. In header mode the loop keeps going after the stated length is
  // delivered, so the rest of the source is read and dropped until it ends.
  void FillBufferIfNeeded(const std::shared_ptr<ZqInputStream>& source) {
    while (Ready() == 0) {
      // Nothing deliverable is lost here, as Ready is 0; in header mode this discards bytes beyond
      // the stated length.
      begin = end = 0;
      if (!source->HasReachedEndOfStream()) {
        const int64_t size = NextReadSize(source);
        ciphertext.resize(static_cast<size_t>(size));
        source->Read(ciphertext.data(), size);
        // The extra block is room for the one held back earlier, which the decryptor can release
        // together with the new ones.
        plaintext.resize(static_cast<size_t>(size + kBlockSize));
        int produced = 0;
        if (EVP_DecryptUpdate(context.get(), plaintext.data(), &produced, ciphertext.data(), static_cast<int>(size)) !=
            1) {
          zqf::openssl::LogErrors(kFill);
          Fail(ZqErrorKind::Internal, kFill, "ERROR in EVP_DecryptUpdate\n");
        }
        // Under PKCS#7 a first read of 16 bytes yields 0 and the next 16 yield the first block; a
        // first read of 96 yields 80.
        end = static_cast<size_t>(produced);
        // The PKCS#7 decryptor holds back the newest block until it knows whether it is the
        // last; an empty yield means: read on.
        continue;
      }
      if (finalDone) {
        return;  // end of the plaintext
      }
      plaintext.resize(static_cast<size_t>(2 * kBlockSize));
      int produced = 0;
      // In PKCS#7 mode this checks and strips the padding, and it fails if the padding is
      // malformed or if no ciphertext followed the IV. In header mode padding is off and whole
      // blocks leave nothing behind, so it yields 0 bytes.
      if (EVP_DecryptFinal_ex(context.get(), plaintext.data(), &produced) != 1) {
        zqf::openssl::LogErrors(kFill);
        Fail(ZqErrorKind::InvalidInput, kFill, " error EVP_DecryptFinal_ex");
      }
      // Between 0 and 15 bytes. It is 0 when the plaintext was a multiple of 16, because the last
      // block is then all padding.
      end = static_cast<size_t>(produced);
      finalDone = true;
      if (Ready() == 0) {
        return;
      }
    }
  }
};

// Checks the key and mode before touching the source, then consumes the IV, the optional header
// block and the first ciphertext. A short source is decrypted to its end here, so bad padding can
// already throw from the constructor.
ZqAES128CBCInputStream::ZqAES128CBCInputStream(const std::shared_ptr<ZqInputStream>& source,
                                               std::shared_ptr<ZqCryptoValue> key,
                                               ZqCipherStreamLengthEncodingMode mode)
    : ZqStreamCipherInputStream(source), mImpl(std::make_unique<ZqAES128CBCInputStreamImpl>()) {
  if (!key || key->Size() != static_cast<uint64_t>(kBlockSize)) {
    Fail(ZqErrorKind::InvalidInput, kInputConstructor, " key length is not correct for the chosen cipher");
  }
  if (mode != ZqCipherStreamLengthEncodingMode::UseLengthHeader &&
      mode != ZqCipherStreamLengthEncodingMode::UsePKCS7PaddingScheme) {
    Fail(ZqErrorKind::Unsupported, kInputConstructor, " unsupported ZqCipherStreamLengthEncodingMode");
  }
  mImpl->mode = mode;
  // The IV is expected at offset 0, whatever position the source was left at, so the source must
  // accept this seek.
  mSource->SetReadPosition(0);
  uint8_t iv[kBlockSize];
  mSource->Read(iv, kBlockSize);
  mImpl->context.reset(EVP_CIPHER_CTX_new());
  if (!mImpl->context) {
    Fail(ZqErrorKind::Internal, kInputConstructor, " error EVP_CIPHER_CTX_new ");
  }
  if (EVP_DecryptInit_ex(mImpl->context.get(), EVP_aes_128_cbc(), nullptr, key->Value(), iv) != 1) {
    Fail(ZqErrorKind::Internal, kInputConstructor, " error EVP_DecryptInit_ex start");
  }
  if (mode == ZqCipherStreamLengthEncodingMode::UseLengthHeader) {
    // With padding off the decryptor releases each block at once. Otherwise the header block would
    // be held back and text would stay empty after the single update below.
    EVP_CIPHER_CTX_set_padding(mImpl->context.get(), 0);
    uint8_t header[kBlockSize];
    mSource->Read(header, kBlockSize);
    char text[kBlockSize + 1] = {};
    int produced = 0;
    // One block in gives exactly one block out here, which fills the first 16 bytes of text and
    // leaves the last for the terminator. This also advances the chaining, so the data blocks that
    // follow decrypt correctly.
    if (EVP_DecryptUpdate(mImpl->context.get(), reinterpret_cast<uint8_t*>(text), &produced, header,
                          static_cast<int>(kBlockSize)) != 1) {
      zqf::openssl::LogErrors(kFill);
      Fail(ZqErrorKind::Internal, kFill, "ERROR in EVP_DecryptUpdate\n");
    }
    text[kBlockSize] = '\0';
    // A header that does not start with a number (a wrong key, most likely) gives length 0.
    const long long length = std::strtoll(text, nullptr, 10);
    // A negative number becomes 0, and then Ready stays 0 and the stream is at its end from the
    // start. Sixteen characters are too few to overflow the conversion.
    mImpl->length = length < 0 ? 0 : length;
  }
  // Filling now makes HasReachedEndOfStream correct before the first Read, since it looks at the
  // buffer alone.
  mImpl->FillBufferIfNeeded(mSource);
}

ZqAES128CBCInputStream::~ZqAES128CBCInputStream() = default;

// Copies across as many refills as the request needs. If 30 bytes are asked for and 20 remain,
// those 20 are copied and counted as delivered before the exception, which carries the 20, is
// thrown.
void ZqAES128CBCInputStream::Read(void* buffer, int64_t size) {
  zqf::io::CheckTransferSize(*this, size);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t copied = 0;
  mImpl->FillBufferIfNeeded(mSource);
  while (copied < size) {
    const int64_t ready = mImpl->Ready();
    if (ready == 0) {
      throw ZqEndOfStreamException(*this, copied);
    }
    const int64_t count = std::min(ready, size - copied);
    std::memcpy(out + copied, mImpl->plaintext.data() + mImpl->begin, static_cast<size_t>(count));
    mImpl->begin += static_cast<size_t>(count);
    mImpl->delivered += count;
    copied += count;
    // Refills even after the last requested byte, so that the end of the stream shows without
    // another Read. A decryption error in the next chunk therefore surfaces from this call.
    mImpl->FillBufferIfNeeded(mSource);
  }
}

int64_t ZqAES128CBCInputStream::GetReadPosition() const { return mImpl->delivered; }
// Counts what is already decrypted and buffered, not all that is left in the stream.
int64_t ZqAES128CBCInputStream::Available() const { return mImpl->Ready(); }
// Holds because the constructor and Read both finish with a refill, so an empty buffer means there
// is no more plaintext.
bool ZqAES128CBCInputStream::HasReachedEndOfStream() const { return Available() == 0; }
// Gives -1 in PKCS#7 mode; callers there must read until the end of the stream.
int64_t ZqAES128CBCInputStream::Length() const { return mImpl->length; }
std::string ZqAES128CBCInputStream::GetId() const { return "AES128CBC buffer: " + mSource->GetId(); }
void ZqAES128CBCInputStream::Close() { mSource->Close(); }
void ZqAES128CBCInputStream::SetCachingDisabled(bool disabled) { mSource->SetCachingDisabled(disabled); }
void ZqAES128CBCInputStream::SetBufferSize(int64_t size) { mSource->SetBufferSize(size); }

// ---- ZqAES128CBCOutputStream

class ZqAES128CBCOutputStreamImpl {
 public:
  Owned<EVP_CIPHER_CTX> context;
  // Plaintext short of a whole block, kept until more bytes or Finish complete it.
  uint8_t staging[kBlockSize];
  // Between calls to Write this is 0 to 15, because a full block is enciphered at once.
  int64_t staged = 0;
  std::vector<uint8_t> output = std::vector<uint8_t>(kOutputBlockSize);
  // Ciphertext bytes waiting in output: a multiple of 16, and below 1024 whenever a Write has
  // returned normally.
  int64_t collected = 0;
  std::vector<uint8_t> bulk;  // made by the first long write

  // Enciphers `size` bytes (a multiple of the output block) from `data` and writes them to the
  // target in steps of the bulk size.
  void EncipherBulk(ZqOutputStream& target, const uint8_t* data, int64_t size) {
    if (bulk.empty()) bulk.resize(static_cast<size_t>(kBulkOutputSize));
    for (int64_t done = 0; done < size;) {
      // A size of 153600 goes out as 65536, 65536 and 22528 bytes.
      const int64_t step = std::min(kBulkOutputSize, size - done);
      int produced = 0;
      if (EVP_EncryptUpdate(context.get(), bulk.data(), &produced, data + done, static_cast<int>(step)) != 1) {
        zqf::openssl::LogErrors(kOutput);
        throw std::runtime_error("ERROR in EVP_EncryptUpdate");
      }
      // Whole blocks go in and the context holds no partial one, so the encryptor must return as
      // many bytes as it was given. Another count would mean the block alignment was lost.
      if (produced != step) {
        throw std::runtime_error("ERROR: EVP_EncryptUpdate returned unexpected number of bytes: " +
                                 std::to_string(produced));
      }
      // This goes past the output block, so that must be empty when the method is called, or these
      // bytes would overtake earlier ciphertext.
      target.Write(bulk.data(), step);
      done += step;
    }
  }

  void Flush(ZqOutputStream& target) {
    if (collected > 0) {
      target.Write(output.data(), collected);
      collected = 0;
    }
  }

  // Enciphers whole blocks from `data` into the output block and returns how many bytes it took.
  int64_t EncipherBlocks(const uint8_t* data, int64_t blocks) {
    // The caller makes sure that this fits in what is left of the 1024-byte output block.
    const int64_t size = blocks * kBlockSize;
    int produced = 0;
    if (EVP_EncryptUpdate(context.get(), output.data() + collected, &produced, data, static_cast<int>(size)) != 1) {
      zqf::openssl::LogErrors(kOutput);
      throw std::runtime_error("ERROR in EVP_EncryptUpdate");
    }
    if (produced != size) {
      throw std::runtime_error("ERROR: EVP_EncryptUpdate returned unexpected number of bytes: " +
                               std::to_string(produced));
    }
    collected += size;
    return size;
  }
};

// Everything that can be refused is checked before the first write, so a rejected key, IV or mode
// leaves the target untouched.
ZqAES128CBCOutputStream::ZqAES128CBCOutputStream(const std::shared_ptr<ZqOutputStream>& target,
                                                 std::shared_ptr<const ZqCryptoValue> key,
                                                 std::shared_ptr<const ZqCryptoValue> iv,
                                                 ZqCipherStreamLengthEncodingMode mode)
    : ZqStreamCipherOutputStream(target), mImpl(std::make_unique<ZqAES128CBCOutputStreamImpl>()) {
  if (mode != ZqCipherStreamLengthEncodingMode::UsePKCS7PaddingScheme) {
    Fail(ZqErrorKind::Unsupported, kOutputConstructor,
         " only ZqCipherStreamLengthEncodingMode::UsePKCS7PaddingScheme is supported");
  }
  if (!key || key->Size() != static_cast<uint64_t>(kBlockSize)) {
    Fail(ZqErrorKind::InvalidInput, kOutputConstructor, " key length is not correct for the chosen cipher");
  }
  // A null or empty IV asks for a fresh random one; any other size than 16 bytes is refused below.
  if (!iv || iv->Size() == 0) {
    iv = ZqCryptoValueHeapBuffer::GenerateRandom(kBlockSize);
  }
  if (iv->Size() != static_cast<uint64_t>(kBlockSize)) {
    Fail(ZqErrorKind::InvalidInput, kOutputConstructor, " IV length is not correct for the chosen cipher");
  }
  mImpl->context.reset(EVP_CIPHER_CTX_new());
  if (!mImpl->context) {
    Fail(ZqErrorKind::Internal, kOutputConstructor, " error EVP_CIPHER_CTX_new ");
  }
  if (EVP_EncryptInit_ex(mImpl->context.get(), EVP_aes_128_cbc(), nullptr, key->Value(), iv->Value()) != 1) {
    Fail(ZqErrorKind::Internal, kOutputConstructor, " error EVP_EncryptInit_ex start");
  }
  // The reader needs the IV before it can decrypt anything and looks for it at offset 0, so it
  // goes out first and unencrypted.
  mTarget->Write(iv->Value(), kBlockSize);
}

// Completes the ciphertext if Finish has not run yet, but does not close the target. Errors are
// logged because an exception leaving a destructor would end the program; callers who need to see
// them must call Close first.
ZqAES128CBCOutputStream::~ZqAES128CBCOutputStream() {
  try {
    Finish();
  } catch (const std::exception& e) {
    ZqPrintError("%s: %s", "virtual ZqAES128CBCOutputStream::~ZqAES128CBCOutputStream()", e.what());
  }
}

// Picks one of three routes per pass. On a new stream, 2100 bytes send 2048 in bulk, put 48 into
// the output block and stage the last 4. A following write of 20 bytes completes that block with
// 12 and stages 8.
void ZqAES128CBCOutputStream::Write(const void* data, int64_t size) {
  zqf::io::CheckTransferSize(*this, size);
  // Comes before the closed check, so an empty write on a closed stream is accepted.
  if (size == 0) {
    return;
  }
  if (!mImpl) {
    throw std::runtime_error(GetId() + ": Write on a closed stream");
  }
  ZqAES128CBCOutputStreamImpl& impl = *mImpl;
  const auto* in = static_cast<const uint8_t*>(data);
  int64_t taken = 0;
  while (taken < size) {
    // Staged bytes precede the new ones in the plaintext, so they must be completed to a block
    // before the direct routes may run.
    if (impl.staged > 0 || size - taken < kBlockSize) {
      const int64_t count = std::min(kBlockSize - impl.staged, size - taken);
      std::memcpy(impl.staging + impl.staged, in + taken, static_cast<size_t>(count));
      impl.staged += count;
      taken += count;
      if (impl.staged == kBlockSize) {
        impl.EncipherBlocks(impl.staging, 1);
        impl.staged = 0;
      }
    } else if (impl.collected == 0 && size - taken >= kOutputBlockSize) {
      // Whole output blocks straight from the caller's bytes, in large steps.
      const int64_t bulk = (size - taken) / kOutputBlockSize * kOutputBlockSize;
      // With 2500 bytes left this takes 2048, and the other 452 go through the remaining routes.
      impl.EncipherBulk(*mTarget, in + taken, bulk);
      taken += bulk;
    } else {
      // Whole blocks straight from the caller's bytes, as many as the output block takes.
      const int64_t blocks = std::min((size - taken) / kBlockSize, (kOutputBlockSize - impl.collected) / kBlockSize);
      // Takes at least one block: 16 or more bytes are left, and a full output block was flushed
      // at the end of the previous pass. With 1008 collected and 100 bytes left it takes one
      // block.
      taken += impl.EncipherBlocks(in + taken, blocks);
    }
    if (impl.collected == kOutputBlockSize) {
      impl.Flush(*mTarget);
    }
  }
}

// Counts staged plaintext alone; ciphertext waiting in the output block is not included. After
// Finish it is 0.
int64_t ZqAES128CBCOutputStream::UnflushedByteCount() { return mImpl ? mImpl->staged : 0; }

void ZqAES128CBCOutputStream::SetWritePosition(int64_t) {
  Fail(ZqErrorKind::Unsupported, "virtual void ZqAES128CBCOutputStream::SetWritePosition(int64_t)",
       " stream is not seekable");
}

void ZqAES128CBCOutputStream::OffsetWritePosition(int64_t) {
  Fail(ZqErrorKind::Unsupported, "virtual void ZqAES128CBCOutputStream::OffsetWritePosition(int64_t)",
       " stream is not seekable");
}

// Acts on what the target has received. Staged plaintext and collected ciphertext stay here until
// further writes or Finish send them.
void ZqAES128CBCOutputStream::Sync() { mTarget->Sync(); }

void ZqAES128CBCOutputStream::SetFinalPath(const std::filesystem::path& finalPath, bool fsyncOnClose) {
  mTarget->SetFinalPath(finalPath, fsyncOnClose);
}

std::string ZqAES128CBCOutputStream::GetId() const { return "AES128CBC buffer: " + mTarget->GetId(); }

// Ends the ciphertext and leaves the target open. Afterwards a non-empty Write throws, and a
// second call returns at once.
void ZqAES128CBCOutputStream::Finish() {
  if (!mImpl) {
    return;
  }
  // Released first, so that a failure below or in the target's Close finishes nothing twice.
  std::unique_ptr<ZqAES128CBCOutputStreamImpl> impl = std::move(mImpl);
  // The collected ciphertext comes before the last block in the chain, so it must reach the target
  // first.
  impl->Flush(*mTarget);
  uint8_t last[2 * kBlockSize];
  int produced = 0;
  // At most 15 bytes are staged, so the context keeps them and returns nothing until the final
  // call.
  if (EVP_EncryptUpdate(impl->context.get(), last, &produced, impl->staging, static_cast<int>(impl->staged)) != 1) {
    zqf::openssl::LogErrors(kOutput);
    throw std::runtime_error("ERROR in EVP_EncryptUpdate");
  }
  if (produced != 0) {
    throw std::runtime_error("ERROR in flush, EVP_EncryptUpdate returned unexpected non-zero number of bytes: " +
                             std::to_string(produced));
  }
  // Pads to a whole block: 4 staged bytes get 12 bytes of value 12, and with none staged a full
  // block of 16 padding bytes is produced. The result is therefore one block in either case, even
  // for an empty plaintext.
  if (EVP_EncryptFinal_ex(impl->context.get(), last, &produced) != 1) {
    zqf::openssl::LogErrors(kOutput);
    throw std::runtime_error("ERROR in EVP_EncryptFinal_ex");
  }
  if (produced != kBlockSize) {
    throw std::runtime_error("ERROR: EVP_EncryptFinal_ex returned unexpected number of bytes: " +
                             std::to_string(produced));
  }
  mTarget->Write(last, kBlockSize);
}

void ZqAES128CBCOutputStream::Close() {
  if (!mImpl) {
    return;
  }
  // The last block must be written before the target closes.
  Finish();
  mTarget->Close();
}

void ZqAES128CBCOutputStream::SetCachingDisabled(bool disabled) { mTarget->SetCachingDisabled(disabled); }
void ZqAES128CBCOutputStream::SetBufferSize(int64_t size) { mTarget->SetBufferSize(size); }

// ---- Factories

std::shared_ptr<ZqStreamCipherInputStream> ZqCryptoUtils::GetInputStreamForCipher(
    ZqCipher cipher, std::shared_ptr<ZqCryptoValue> key, std::shared_ptr<ZqInputStream> source) {
  // There is no default case; a value outside the enumerators drops to the failure below.
  switch (cipher) {
    case ZqCipher::AES128CBC_ConfigFileFormat:
      return std::make_shared<ZqAES128CBCInputStream>(source, key, ZqCipherStreamLengthEncodingMode::UseLengthHeader);
    case ZqCipher::AES128CBC_PKCS7Padding:
      return std::make_shared<ZqAES128CBCInputStream>(source, key,
                                                      ZqCipherStreamLengthEncodingMode::UsePKCS7PaddingScheme);
  }
  Fail(ZqErrorKind::InvalidInput,
       "static std::shared_ptr<ZqStreamCipherInputStream> ZqCryptoUtils::GetInputStreamForCipher(ZqCipher, "
       "std::shared_ptr<ZqCryptoValue>, std::shared_ptr<ZqInputStream>)",
       " Unknown encryption");
}

std::shared_ptr<ZqStreamCipherOutputStream> ZqCryptoUtils::GetOutputStreamForCipher(
    ZqCipher cipher, std::shared_ptr<ZqCryptoValue> key, std::shared_ptr<ZqOutputStream> target,
    std::shared_ptr<ZqCryptoValue> iv) {
  // A known cipher that cannot be written reports Unsupported, while an unknown value reports
  // InvalidInput.
  if (cipher != ZqCipher::AES128CBC_PKCS7Padding) {
    // The length-header layout is read only.
    Fail(cipher == ZqCipher::AES128CBC_ConfigFileFormat ? ZqErrorKind::Unsupported : ZqErrorKind::InvalidInput,
         "static std::shared_ptr<ZqStreamCipherOutputStream> ZqCryptoUtils::GetOutputStreamForCipher(ZqCipher, "
         "std::shared_ptr<ZqCryptoValue>, std::shared_ptr<ZqOutputStream>, std::shared_ptr<ZqCryptoValue>)",
         " Unknown encryption");
  }
  // A null IV may be passed on, as the constructor then generates one.
  return std::make_shared<ZqAES128CBCOutputStream>(target, key, iv,
                                                   ZqCipherStreamLengthEncodingMode::UsePKCS7PaddingScheme);
}

// Lists the cipher that works in both directions; the config file format can be read but is left
// out.
std::list<ZqCipher> ZqCryptoUtils::ListSupportedCiphersForStreams() { return {ZqCipher::AES128CBC_PKCS7Padding}; }

std::string ZqCryptoUtils::GetCipherNameString(ZqCipher cipher) {
  switch (cipher) {
    case ZqCipher::AES128CBC_ConfigFileFormat:
      return "AES128CBC_ConfigFileFormat";
    case ZqCipher::AES128CBC_PKCS7Padding:
      return "AES128CBC_PKCS7Padding";
  }
  // Reached when an integer outside the enumerators was cast to the enum; the number goes into the
  // message.
  throw ZqException(ZqErrorKind::InvalidInput,
                    "GetCipherNameString invalide cipher enum value " + std::to_string(static_cast<int32_t>(cipher)));
}
