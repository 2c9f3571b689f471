#include <core/recording/format/StreamsStorageWriter_5_1.h>

#include <core/recording/format/MetaDataSection_5_X.h>
#include <core/recording/format/RecordingFormat_5_1.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/crypto/ZqRsaKey.h>
#include <zqf/crypto/ZqSha256Aes128CbcSealer.h>
#include <zqf/crypto/ZqStreamCipherOutputStream.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqSlicedFileIoStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/serialization/ZqVariLengthUint.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int64_t kFileBufferSize = 1048576;
// Hashed and sealed in turn on one thread: small enough to stay in the core's cache between the
// two, large enough for few calls.
constexpr size_t kSliceStretchBytes = 64 * 1024;

// A growing memory buffer as an output stream: where the open slice and the header are built.
class ByteBuffer : public ZqOutputStream {
 public:
  void Write(const void* data, int64_t size) override {
    if (size <= 0) return;
    const auto end = static_cast<size_t>(mPosition + size);
    // The storage is kept between slices: only growth beyond the largest slice so far fills.
    if (end > mBytes.size()) mBytes.resize(std::max(end, mBytes.size() * 2));
    std::memcpy(mBytes.data() + mPosition, data, static_cast<size_t>(size));
    mPosition += size;
    mSize = std::max(mSize, end);
  }
  int64_t GetWritePosition() override { return mPosition; }
  void SetWritePosition(int64_t position) override {
    if (position < 0 || position > static_cast<int64_t>(mSize)) {
      throw std::runtime_error("ByteBuffer: position outside the buffer");
    }
    mPosition = position;
  }
  void OffsetWritePosition(int64_t delta) override { SetWritePosition(mPosition + delta); }
  void Sync() override {}
  void SetFinalPath(const std::filesystem::path&, bool) override {
    throw std::runtime_error("ByteBuffer: no final path");
  }
  void Close() override {}
  std::string GetId() const override { return "slice buffer"; }
  void SetCachingDisabled(bool) override {}
  bool IsSeekable() const override { return false; }
  void SetBufferSize(int64_t) override {}

  std::span<uint8_t> Bytes() { return {mBytes.data(), mSize}; }
  void Clear() {
    mSize = 0;
    mPosition = 0;
  }

 private:
  std::vector<uint8_t> mBytes;
  size_t mSize = 0;  // bytes written (mBytes may hold more)
  int64_t mPosition = 0;
};

// The sealed form of a slice, of a size known in advance: one thread fills it while another
// passes the filled part on to the file.
class SealedBuffer : public ZqOutputStream {
 public:
  void Reset(int64_t size) {
    if (mBytes.size() < static_cast<size_t>(size)) mBytes.resize(static_cast<size_t>(size));
    mSize = size;
    std::lock_guard lock(mMutex);
    mFilled = 0;
    mDone = false;
  }
  void Write(const void* data, int64_t size) override {
    if (size <= 0) return;
    if (size > mSize - mFilled) throw std::runtime_error("StreamsStorageWriter_5_1: sealed slice longer than expected");
    std::memcpy(mBytes.data() + mFilled, data, static_cast<size_t>(size));
    {
      std::lock_guard lock(mMutex);
      mFilled += size;
    }
    mChanged.notify_one();
  }
  // Called by the filling thread when it stops, with or without success.
  void Done() {
    {
      std::lock_guard lock(mMutex);
      mDone = true;
    }
    mChanged.notify_one();
  }
  // Waits until more than `from` bytes are filled or the filling stopped; returns the bytes filled.
  int64_t WaitBeyond(int64_t from) {
    std::unique_lock lock(mMutex);
    mChanged.wait(lock, [&] { return mFilled > from || mDone; });
    return mFilled;
  }
  const uint8_t* Data() const { return mBytes.data(); }

  int64_t GetWritePosition() override { return mFilled; }
  void SetWritePosition(int64_t) override { throw std::runtime_error("SealedBuffer: not seekable"); }
  void OffsetWritePosition(int64_t) override { throw std::runtime_error("SealedBuffer: not seekable"); }
  void Sync() override {}
  void SetFinalPath(const std::filesystem::path&, bool) override {
    throw std::runtime_error("SealedBuffer: no final path");
  }
  void Close() override {}
  std::string GetId() const override { return "sealed slice buffer"; }
  void SetCachingDisabled(bool) override {}
  bool IsSeekable() const override { return false; }
  void SetBufferSize(int64_t) override {}

 private:
  std::vector<uint8_t> mBytes;
  int64_t mSize = 0;
  std::mutex mMutex;
  std::condition_variable mChanged;
  int64_t mFilled = 0;  // written under the mutex by the filling thread only
  bool mDone = false;
};

template <typename T>
void WriteValue(ZqOutputStream& out, T value) {
  out.Write(&value, sizeof value);
}

void Feed(std::optional<ZqCryptoUtils::IncrementalSha>& hash, const void* data, size_t size) {
  if (hash && size > 0) hash->AppendData(static_cast<const char*>(data), size);
}

void WriteDigest(ZqOutputStream& out, const std::shared_ptr<ZqCryptoValue>& digest) {
  out.Write(digest->Value(), static_cast<int64_t>(digest->Size()));
}

}  // namespace

class StreamsStorageWriter_5_1Impl : public MetaDataSection_5_X {
 public:
  std::shared_ptr<ZqIoStream> mFile;
  std::string mPlainPath;
  bool mHeaderWritten = false;
  int64_t mPrefixLength = -1;
  HashingScheme mHashingScheme = HashingScheme::None;
  EncryptionScheme mEncryptionScheme = EncryptionScheme::None;
  std::string mPublicKey;
  std::string mPrivateKey;
  std::shared_ptr<ZqCryptoValue> mContentKey;
  std::shared_ptr<ZqCryptoValue> mChainDigest;
  int64_t mSliceStart = 0;
  bool mSliceOpen = false;
  bool mSliceFinished = false;                              // a slice is in the file
  int64_t mSlicePlainBytes = 0;                             // plaintext content of the open slice
  bool mInTurn = false;                                     // the open slice is hashed, sealed and written as it comes
  ByteBuffer mSlice;                                        // else its plaintext content
  SealedBuffer mSealed;                                     // and its sealed form while it is written
  std::optional<ZqCryptoUtils::IncrementalSha> mSliceHash;  // of the content taken in turn
  std::shared_ptr<ZqOutputStream> mFileSink = std::make_shared<FileSink>(*this);
  std::shared_ptr<ZqOutputStream> mSliceCipher;  // seals the content taken in turn
  // Or both at once, for SHA-256 with AES-128.
  std::unique_ptr<ZqSha256Aes128CbcSealer> mSliceSealer;
  int64_t mSliceContentStart = 0;  // file bytes before that content
  int64_t mLastBlockTimestamp = 0;
  // File bytes of the header and the finished slices: where the file ends once they are written.
  int64_t mCommitted = 0;
  // File bytes written, finished or not.
  int64_t mWritten = 0;
  std::atomic<int64_t> mBytesWritten{0};
  std::string mFailure;

  void RequireUsable(const char* operation) const {
    if (!mFailure.empty()) {
      throw ZqException(ZqErrorKind::Io, std::string(operation) + " an earlier write failed: " + mFailure);
    }
  }

  // SHA-256 with AES-128: a ZqSha256Aes128CbcSealer does both.
  bool HashedAndSealedTogether() const {
    return mHashingScheme == HashingScheme::Sha256 && mEncryptionScheme == EncryptionScheme::RSA4096_AES128;
  }

  std::shared_ptr<ZqOutputStream> WrapForEncryption(const std::shared_ptr<ZqOutputStream>& target) const {
    if (mEncryptionScheme == EncryptionScheme::None) return target;
    if (mEncryptionScheme != EncryptionScheme::RSA4096_AES128) throw std::runtime_error("Unknown encryption scheme");
    return ZqCryptoUtils::GetOutputStreamForCipher(ZqCipher::AES128CBC_PKCS7Padding, mContentKey, target,
                                                   ZqCryptoValueHeapBuffer::GenerateRandom(16));
  }

  // The prefix in memory: the fixed part and, with encryption, the key block.
  std::shared_ptr<ByteBuffer> WriteFilePrefix() {
    auto prefix = std::make_shared<ByteBuffer>();
    prefix->Write("ZQLF", 4);
    WriteValue<uint16_t>(*prefix, RecordingFormat_5_1::kMajorVersion);
    WriteValue<uint16_t>(*prefix, RecordingFormat_5_1::kMinorVersion);
    WriteValue<uint32_t>(*prefix, 0);
    WriteValue<uint8_t>(*prefix, static_cast<uint8_t>(mHashingScheme));
    WriteValue<uint8_t>(*prefix, static_cast<uint8_t>(mEncryptionScheme));
    if (mEncryptionScheme == EncryptionScheme::RSA4096_AES128) {
      const auto publicKey = ZqRsaKey::LoadFromPem(mPublicKey, [] { return std::string(); });
      mContentKey = ZqCryptoValueHeapBuffer::GenerateRandom(16);
      auto plainKey = std::make_shared<ZqHeapDataBlock>(16, std::nullopt);
      std::memcpy(plainKey->Data(), mContentKey->Value(), 16);
      const auto wrapped = publicKey->Encrypt(plainKey);
      ZqKeyValueList keyBlock;
      keyBlock.Add({"EncryptedPrivateRSAPemKey", ZqValue(mPrivateKey)});
      keyBlock.Add({"Base64EncryptedKey", ZqValue(ZqCryptoUtils::Base64Encode(wrapped))});
      ByteBuffer bytes;
      ZqBinaryWriter::WriteKeyValueList(keyBlock, &bytes);
      ZqVariLengthUint::Write(static_cast<long long>(bytes.Bytes().size()), prefix.get());
      prefix->Write(bytes.Bytes().data(), static_cast<int64_t>(bytes.Bytes().size()));
    } else if (mEncryptionScheme != EncryptionScheme::None) {
      throw std::runtime_error("Unknown encryption scheme");
    }
    mPrefixLength = prefix->GetWritePosition();
    return prefix;
  }

  void WriteMetaDataSection(const std::shared_ptr<ByteBuffer>& prefix) {
    if (!mFile) throw std::runtime_error("StreamsStorageWriter_5_1::WriteMetaDataSection() Open() has not been called");
    if (mPrefixLength <= 0 || mPrefixLength != prefix->GetWritePosition()) {
      throw std::runtime_error(
          "StreamsStorageWriter_5_1::WriteMetaDataSection() WriteFilePrefix() has not been called");
    }
    auto hash = RecordingFormat_5_1::CreateIncrementalHash(mHashingScheme);
    ByteBuffer body;
    WriteSectionBody(body);
    const auto length = static_cast<int64_t>(body.Bytes().size());
    {
      const auto section = WrapForEncryption(prefix);
      section->Write(&length, 8);
      Feed(hash, &length, 8);
      section->Write(body.Bytes().data(), length);
      Feed(hash, body.Bytes().data(), body.Bytes().size());
    }  // an encrypting stream writes its last block here
    if (hash) {
      mChainDigest = hash->Finalize();
      WriteDigest(*prefix, mChainDigest);
    }
    const auto headerLength = static_cast<uint32_t>(prefix->Bytes().size());
    std::memcpy(prefix->Bytes().data() + 8, &headerLength, 4);
    Commit(prefix->Bytes());
    mHeaderWritten = true;
  }

  // Writes bytes that end with a finished part of the file and hands them to the system.
  void Commit(std::span<const uint8_t> bytes) {
    WriteToFile(bytes.data(), bytes.size());
    FlushFile();
  }

  void WriteToFile(const void* data, size_t size) {
    try {
      mFile->Write(data, static_cast<int64_t>(size));
    } catch (const std::exception& error) {
      Fail(error.what());
    }
    mWritten += static_cast<int64_t>(size);
  }

  // Hands what was written to the system: from here on it survives the end of the process.
  void FlushFile() {
    try {
      if (auto file = std::dynamic_pointer_cast<ZqFileIoStream>(mFile)) {
        file->Flush();
      } else if (auto sliced = std::dynamic_pointer_cast<ZqSlicedFileIoStream>(mFile)) {
        sliced->Flush();
      }
    } catch (const std::exception& error) {
      Fail(error.what());
    }
    mCommitted = mWritten;
    mBytesWritten = mCommitted;
  }

  // Stops writing for good: the stream is let go and a plain file cut back to what was finished.
  [[noreturn]] void Fail(const std::string& what) {
    mFailure = what;
    mSliceOpen = false;
    try {
      mFile->Close();
    } catch (const std::exception&) {
      // What the stream still held belongs to the unfinished part, which is cut off below.
    }
    mFile.reset();
    if (!mPlainPath.empty()) {
      std::error_code error;
      std::filesystem::resize_file(mPlainPath, static_cast<uintmax_t>(mCommitted), error);
      if (error) {
        ZqPrintError("StreamsStorageWriter_5_1: cannot cut '%s' back to its last finished slice: %s",
                     mPlainPath.c_str(), error.message().c_str());
      }
    }
    throw ZqException(ZqErrorKind::Io, "StreamsStorageWriter_5_1: writing failed: " + mFailure);
  }

  void WriteHeader() {
    const auto prefix = WriteFilePrefix();
    WriteMetaDataSection(prefix);
  }

  // Takes what a cipher writes to the file, and nothing after the file failed.
  class FileSink : public ZqOutputStream {
   public:
    explicit FileSink(StreamsStorageWriter_5_1Impl& owner) : mOwner(owner) {}
    void Write(const void* data, int64_t size) override {
      if (mOwner.mFile && size > 0) mOwner.WriteToFile(data, static_cast<size_t>(size));
    }
    int64_t GetWritePosition() override { return mOwner.mWritten; }
    void SetWritePosition(int64_t) override { throw std::runtime_error("FileSink: not seekable"); }
    void OffsetWritePosition(int64_t) override { throw std::runtime_error("FileSink: not seekable"); }
    void Sync() override {}
    void SetFinalPath(const std::filesystem::path&, bool) override {
      throw std::runtime_error("FileSink: no final path");
    }
    void Close() override {}  // the file stays open for the trailer
    std::string GetId() const override { return "slice file sink"; }
    void SetCachingDisabled(bool) override {}
    bool IsSeekable() const override { return false; }
    void SetBufferSize(int64_t) override {}

   private:
    StreamsStorageWriter_5_1Impl& mOwner;
  };

  // With several usable processors the open slice's content is gathered in memory as plaintext,
  // and hashed and sealed as two tasks beside the writing when the slice is finished. On one
  // processor those tasks would only share it: the content is then hashed, sealed and written
  // as it comes, in stretches that stay in the core's cache from one stage to the next (hashing
  // a slice of several MiB whole, then sealing it whole, fetched it from memory twice more).
  void OpenSlice(int64_t start) {
    mSliceStart = start;
    mSlice.Clear();
    mSlicePlainBytes = 0;
    mSliceOpen = true;
    mInTurn = ZqThisThread::UsableProcessorCount() < 2;
    if (!mInTurn) return;
    mSliceCipher.reset();
    mSliceSealer.reset();
    const bool together = HashedAndSealedTogether();
    mSliceHash = together ? std::nullopt : RecordingFormat_5_1::CreateIncrementalHash(mHashingScheme);
    const uint8_t present = 1;
    WriteToFile(&present, 1);
    mSliceContentStart = mWritten;
    if (mEncryptionScheme == EncryptionScheme::None) return;
    try {
      // Both write the IV.
      if (together) {
        mSliceSealer = std::make_unique<ZqSha256Aes128CbcSealer>(mFileSink, *mContentKey,
                                                                 *ZqCryptoValueHeapBuffer::GenerateRandom(16));
      } else {
        mSliceCipher = WrapForEncryption(mFileSink);
      }
    } catch (const std::exception& error) {
      if (!mFailure.empty()) throw;  // the file failed and was cut back
      Fail(error.what());
    }
  }

  // Adds plaintext to the open slice.
  void AddToSlice(const void* data, size_t size) {
    mSlicePlainBytes += static_cast<int64_t>(size);
    if (!mInTurn) {
      mSlice.Write(data, static_cast<int64_t>(size));
      return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    try {
      if (mSliceSealer) {
        mSliceSealer->Write(bytes, size);
        return;
      }
      for (size_t offset = 0; offset < size; offset += kSliceStretchBytes) {
        const size_t stretch = std::min(kSliceStretchBytes, size - offset);
        Feed(mSliceHash, bytes + offset, stretch);
        if (mSliceCipher) {
          mSliceCipher->Write(bytes + offset, static_cast<int64_t>(stretch));
        } else {
          WriteToFile(bytes + offset, stretch);
        }
      }
    } catch (const std::exception& error) {
      if (!mFailure.empty()) throw;  // the file failed and was cut back
      // Part of the slice is in the file already: a failure here is one of writing.
      Fail(error.what());
    }
  }

  // The slice digest and the sealing as tasks beside the writing of what is sealed; returns the
  // digest (null without hashing).
  std::shared_ptr<ZqCryptoValue> HashSealAndWriteBeside(int64_t contentSize) {
    const std::span<const uint8_t> plain = mSlice.Bytes();
    // One task does both where the processor interleaves them: it then takes little more time
    // than the cipher alone.
    const bool together = HashedAndSealedTogether() && ZqSha256Aes128CbcSealer::Interleaves();
    std::future<std::shared_ptr<ZqCryptoValue>> sliceDigest;
    auto hash = together ? std::nullopt : RecordingFormat_5_1::CreateIncrementalHash(mHashingScheme);
    if (hash) {
      sliceDigest = std::async(std::launch::async, [plain, hash = std::move(*hash)]() mutable {
        hash.AppendData(reinterpret_cast<const char*>(plain.data()), plain.size());
        return hash.Finalize();
      });
    }
    const uint8_t present = 1;
    if (mEncryptionScheme == EncryptionScheme::None) {
      WriteToFile(&present, 1);
      WriteToFile(plain.data(), plain.size());
      return sliceDigest.valid() ? sliceDigest.get() : nullptr;
    }
    // The content is sealed beside writing what is sealed of it.
    mSealed.Reset(contentSize);
    const std::shared_ptr<ZqOutputStream> sealedTarget(&mSealed, [](ZqOutputStream*) {});
    // Both write the IV.
    std::shared_ptr<ZqSha256Aes128CbcSealer> sealer;
    std::shared_ptr<ZqOutputStream> cipher;
    if (together) {
      sealer = std::make_shared<ZqSha256Aes128CbcSealer>(sealedTarget, *mContentKey,
                                                         *ZqCryptoValueHeapBuffer::GenerateRandom(16));
    } else {
      cipher = WrapForEncryption(sealedTarget);
    }
    // Returns the digest when the sealer made it.
    std::future<std::shared_ptr<ZqCryptoValue>> sealing = std::async(std::launch::async, [this, plain, sealer, cipher] {
      std::shared_ptr<ZqCryptoValue> digest;
      try {
        if (sealer) {
          sealer->Write(plain.data(), plain.size());
          digest = sealer->Finish();  // with the last block
        } else {
          cipher->Write(plain.data(), static_cast<int64_t>(plain.size()));
          cipher->Close();  // the last block
        }
      } catch (...) {
        mSealed.Done();
        throw;
      }
      mSealed.Done();
      return digest;
    });
    WriteToFile(&present, 1);
    int64_t passed = 0;
    while (passed < contentSize) {
      const int64_t filled = mSealed.WaitBeyond(passed);
      if (filled == passed) break;  // the sealing stopped short
      WriteToFile(mSealed.Data() + passed, static_cast<size_t>(filled - passed));
      passed = filled;
    }
    // Part of the slice is in the file already: a failure here is one of writing.
    std::shared_ptr<ZqCryptoValue> digest;
    try {
      digest = sealing.get();
    } catch (const std::exception& error) {
      Fail(error.what());
    }
    if (passed != contentSize) Fail("sealed slice shorter than expected");
    return sliceDigest.valid() ? sliceDigest.get() : digest;
  }

  // Ends the content written as it came; returns the digest (null without hashing).
  std::shared_ptr<ZqCryptoValue> EndContentWrittenInTurn(int64_t contentSize) {
    std::shared_ptr<ZqCryptoValue> digest;
    try {
      // The last block.
      if (mSliceCipher) mSliceCipher->Close();
      if (mSliceSealer) digest = mSliceSealer->Finish();
    } catch (const std::exception& error) {
      if (!mFailure.empty()) throw;
      Fail(error.what());
    }
    mSliceCipher.reset();
    mSliceSealer.reset();
    if (mWritten - mSliceContentStart != contentSize) Fail("sealed slice shorter than expected");
    if (mSliceHash) digest = mSliceHash->Finalize();
    return digest;
  }

  void FinishSlice(int64_t end) {
    if (!mSliceOpen) return;
    const uint8_t endRecord = 0x80 | RecordingFormat_5_1::kEndRecord;
    AddToSlice(&endRecord, 1);
    mSliceOpen = false;
    const auto plainSize = static_cast<uint64_t>(mSlicePlainBytes);
    const bool sealed = mEncryptionScheme != EncryptionScheme::None;
    // PKCS#7 adds 1 to 16 bytes; the IV comes first.
    const auto contentSize = static_cast<int64_t>(sealed ? 16 + (plainSize / 16 + 1) * 16 : plainSize);
    const uint64_t length = 1 + static_cast<uint64_t>(contentSize) +
                            static_cast<uint64_t>(RecordingFormat_5_1::TrailerSize(mHashingScheme));
    if (length > UINT32_MAX) {
      constexpr const char* kTooLong = "StreamsStorageWriter_5_1: a slice of 4 GiB or more";
      if (mInTurn) Fail(kTooLong);  // part of it is in the file
      throw std::runtime_error(kTooLong);
    }
    const std::shared_ptr<ZqCryptoValue> digest =
        mInTurn ? EndContentWrittenInTurn(contentSize) : HashSealAndWriteBeside(contentSize);
    ByteBuffer trailer;
    if (digest) {
      WriteDigest(trailer, digest);
      auto chain = RecordingFormat_5_1::CreateIncrementalHash(mHashingScheme);
      chain->AppendData(reinterpret_cast<const char*>(mChainDigest->Value()), mChainDigest->Size());
      chain->AppendData(reinterpret_cast<const char*>(digest->Value()), digest->Size());
      chain->AppendData(reinterpret_cast<const char*>(&mSliceStart), 8);
      chain->AppendData(reinterpret_cast<const char*>(&end), 8);
      mChainDigest = chain->Finalize();
      WriteValue<int64_t>(trailer, mSliceStart);
      WriteValue<int64_t>(trailer, end);
      WriteDigest(trailer, mChainDigest);
    } else {
      WriteValue<int64_t>(trailer, mSliceStart);
      WriteValue<int64_t>(trailer, end);
    }
    WriteValue<uint32_t>(trailer, static_cast<uint32_t>(length));
    WriteValue<uint64_t>(trailer, RecordingFormat_5_1::kMagicMarker);
    WriteToFile(trailer.Bytes().data(), trailer.Bytes().size());
    FlushFile();
    mSlice.Clear();
    mSliceFinished = true;
  }

  void AppendBlock(const MultiplexedStreamBlock& block) {
    constexpr const char* kSignature =
        "virtual void StreamsStorageWriter_5_1::AppendBlock(std::shared_ptr<const MultiplexedStreamBlock>)";
    RequireUsable(kSignature);
    if (!mFile) throw std::runtime_error(std::string(kSignature) + " Open() has not been called");
    if (!mHeaderWritten) WriteHeader();
    const int64_t timestamp = block.blockIdentifier.sampleTimestamp.GetNanoSeconds();
    // Compared without overflow for timestamps far apart.
    const bool later =
        timestamp > mSliceStart && static_cast<uint64_t>(timestamp) - static_cast<uint64_t>(mSliceStart) >
                                       static_cast<uint64_t>(RecordingFormat_5_1::kSliceSpanNanoseconds);
    if (mSliceStart == 0 || later) {
      FinishSlice(timestamp);
      OpenSlice(timestamp);
    }
    const auto stream = GetStreamMetaData(block.blockIdentifier.streamIdentifier);
    const int64_t size = block.data ? static_cast<int64_t>(block.data->Size()) : 0;
    uint8_t header[32];
    int used = ZqVariLengthUint::Encode(stream->GetStreamBlockIdentifier(), header);
    std::memcpy(header + used, &timestamp, 8);
    used += 8;
    if (stream->HasFixedBlockSize()) {
      if (size != stream->GetBlockSize()) {
        throw std::runtime_error(std::string(kSignature) + " Tried to write block with size " + std::to_string(size) +
                                 " to stream with fixed blocksize of " + std::to_string(stream->GetBlockSize()));
      }
    } else {
      used += ZqVariLengthUint::Encode(size, header + used);
    }
    AddToSlice(header, static_cast<size_t>(used));
    if (size > 0) AddToSlice(block.data->Data(), static_cast<size_t>(size));
    mLastBlockTimestamp = timestamp;
    mBytesWritten = mCommitted + mSlicePlainBytes;
  }

  void Close() {
    RequireUsable("virtual void StreamsStorageWriter_5_1::Close()");
    if (!mFile) return;
    try {
      if (!mHeaderWritten) WriteHeader();
      // A file whose blocks all carry one time (or end before its start) would span no time,
      // which readers refuse: its one slice ends a nanosecond after it starts.
      int64_t end = mLastBlockTimestamp;
      if (mSliceOpen && !mSliceFinished && end <= mSliceStart && mSliceStart < std::numeric_limits<int64_t>::max())
        end = mSliceStart + 1;
      FinishSlice(end);
    } catch (const ZqException& error) {
      if (error.GetKind() == ZqErrorKind::Io) throw;
      ZqPrintError("%s : %s", "virtual void StreamsStorageWriter_5_1::Close()", error.what());
      return;
    } catch (const std::exception& error) {
      ZqPrintError("%s : %s", "virtual void StreamsStorageWriter_5_1::Close()", error.what());
      return;
    }
    auto file = std::move(mFile);
    try {
      file->Close();
    } catch (const std::exception& error) {
      mFailure = error.what();
      throw ZqException(ZqErrorKind::Io, std::string("StreamsStorageWriter_5_1::Close() ") + error.what());
    }
  }
};

StreamsStorageWriter_5_1::StreamsStorageWriter_5_1() : mImpl(std::make_unique<StreamsStorageWriter_5_1Impl>()) {}

StreamsStorageWriter_5_1::~StreamsStorageWriter_5_1() {
  // A failed write was reported when it happened.
  if (!mImpl->mFailure.empty()) return;
  try {
    mImpl->Close();
  } catch (const std::exception& error) {
    ZqPrintError("%s : %s", "StreamsStorageWriter_5_1::~StreamsStorageWriter_5_1()", error.what());
  }
}

void StreamsStorageWriter_5_1::Attach(std::shared_ptr<ZqIoStream> stream, const std::string& path) {
  if (mImpl->mFile || !mImpl->mFailure.empty()) {
    throw std::runtime_error("StreamsStorageWriter_5_1::Open() cannot be called more than once");
  }
  stream->SetBufferSize(kFileBufferSize);
  mImpl->mFile = std::move(stream);
  mImpl->mPlainPath = path;
}

void StreamsStorageWriter_5_1::Open(const std::string& path) {
  if (mImpl->mFile) throw std::runtime_error("StreamsStorageWriter_5_1::Open() cannot be called more than once");
  Attach(ZqFileIoStream::Open(path, ZqStream::Mode::ReadWriteTruncate), path);
}

void StreamsStorageWriter_5_1::OpenStream(std::shared_ptr<ZqIoStream> stream) { Attach(std::move(stream), ""); }

void StreamsStorageWriter_5_1_Sliced::Open(const std::string& path) {
  Attach(ZqSlicedFileIoStream::Open(path, ZqStream::Mode::ReadWriteTruncate), "");
}

void StreamsStorageWriter_5_1::Close() { mImpl->Close(); }

void StreamsStorageWriter_5_1::SetCachingDisabled(bool disabled) {
  if (mImpl->mFile) mImpl->mFile->SetCachingDisabled(disabled);
}

void StreamsStorageWriter_5_1::SetHashingScheme(HashingScheme scheme) {
  if (mImpl->mHeaderWritten) {
    throw std::runtime_error("Hashing scheme cannot be set after the metadatasection has been written");
  }
  mImpl->mHashingScheme = scheme;
}

void StreamsStorageWriter_5_1::SetEncryptionScheme(EncryptionScheme scheme, const ZqCryptoUtils::StoredRsaKey& key) {
  if (mImpl->mHeaderWritten) {
    throw std::runtime_error("Encryption scheme cannot be set after the metadatasection has been written");
  }
  mImpl->mEncryptionScheme = scheme;
  mImpl->mPublicKey = key.publicKey;
  mImpl->mPrivateKey = key.privateKey;
}

void StreamsStorageWriter_5_1::SetStreamGroupCount(uint64_t groupCount) { mImpl->SetStreamGroupCount(groupCount); }

void StreamsStorageWriter_5_1::SetStreamCount(uint64_t groupIndex, uint64_t streamCount) {
  mImpl->SetStreamCount(groupIndex, streamCount);
}

void StreamsStorageWriter_5_1::SetSourceAttributes(const ZqKeyValueList& attributes) {
  mImpl->SetSourceAttributes(attributes);
}

void StreamsStorageWriter_5_1::SetGroupAttributes(uint64_t groupIndex, const ZqKeyValueList& attributes) {
  mImpl->GetGroupMetaData(groupIndex)->SetAttributes(attributes);
}

void StreamsStorageWriter_5_1::SetStreamAttributes(StreamIdentifier identifier, const ZqKeyValueList& attributes) {
  mImpl->GetStreamMetaData(identifier)->SetAttributes(attributes);
}

void StreamsStorageWriter_5_1::SetFixedBlockSizeForStream(StreamIdentifier identifier, long long size) {
  mImpl->GetStreamMetaData(identifier)->SetBlockSize(size);
}

void StreamsStorageWriter_5_1::AppendBlock(std::shared_ptr<const MultiplexedStreamBlock> block) {
  if (!block) throw std::invalid_argument("StreamsStorageWriter_5_1::AppendBlock: no block");
  mImpl->AppendBlock(*block);
}

int64_t StreamsStorageWriter_5_1::BytesWritten() const { return mImpl->mBytesWritten; }
