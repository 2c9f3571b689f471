/*
 * Reads a version 5.1 recording: a header with metadata, then slices of timestamped blocks, each
 * slice closed by a trailer with its time range, length and marker. Opening parses the prefix,
 * unwraps the content key if there is one, reads the metadata and finds the last marker. The first
 * read or seek walks the trailers backwards into a slice table. From then on one cursor moves
 * through the slices and one pending header holds the record whose data comes next. Reading,
 * skipping, peeking and seeking share both, under a recursive lock.
 */
#include <core/recording/format/StreamsStorageReader_5_1.h>

#include <core/recording/format/MetaDataSection_5_X.h>
#include <core/recording/format/RecordingFormat_5_1.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/crypto/ZqRsaKey.h>
#include <zqf/crypto/ZqStreamCipherInputStream.h>
#include <zqf/filesystem/ZqFstream.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqBufferedFetchConfig.h>
#include <zqf/io/ZqBufferedFetchInputStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqHttpsChunkedDataFetcher.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqSlicedFileIoStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqFileRegionDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/serialization/ZqVariLengthUint.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

// Bytes read at a time while searching for a marker.
constexpr int64_t kScanChunk = 1 << 20;
// The last eight bytes of each slice's trailer. The same bytes can also turn up inside block data,
// so a match counts as a slice end only after the trailer around it was checked.
constexpr uint8_t kMarkerBytes[8] = {0xc8, 0x5a, 0xe1, 0x6c, 0x04, 0x3f, 0xe3, 0xa5};

// Copies instead of casting the pointer, because fields lie at odd offsets in the buffers and a
// direct load could be misaligned. The value is taken in the machine's byte order, and the caller
// guarantees sizeof(T) readable bytes.
template <typename T>
T Load(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// One slice as its trailer describes it. `position` is the file offset of its type byte, and
// `length` counts type byte, content and trailer, so the next slice starts at position + length.
// `present` is true when the type byte is 1.
struct SliceEntry {
  bool present = false;
  int64_t start = 0;
  int64_t end = 0;
  int64_t position = 0;
  uint32_t length = 0;
};

// The plaintext of the current slice and the reading place in it.
// A byte vector whose resize leaves the new bytes as they are: a slice is read over them at once,
// and zeroing megabytes first cost as much as reading them.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  // A rebind inherited from std::allocator would give the container a plain std::allocator, and
  // the construct functions below would be lost.
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  explicit UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  // `new U` without parentheses default-initialises, which leaves a uint8_t unset; `U()` would
  // zero it. Both resize(n) and the constructor taking a size end up here, so their bytes hold
  // nothing useful until written.
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  // Chosen when a value is given, as in copying or push_back, so those still store it.
  template <typename U, typename... Arguments>
  void construct(U* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
  }
};
using SliceBytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

// The slice being read: its content read whole, or of a plain local file only the bytes asked
// for, in small windows (a read of one stream's blocks beside another's large ones then reads
// their record headers, not their data).
struct SliceCursor {
  // Null while no slice is open and also in windowed reading; Windowed() tells the two apart by
  // `open`.
  std::shared_ptr<SliceBytes> content;
  bool open = false;
  size_t size = 0;                     // the content's length
  int64_t contentPosition = -1;        // windowed: the file position of the content's first byte
  std::shared_ptr<SliceBytes> window;  // windowed: bytes of the content from windowOffset
  size_t windowOffset = 0;
  // Reading place counted from the first content byte, not from the slice's type byte. While a
  // header is pending it stands at the first byte of that record's data.
  size_t offset = 0;
  // Also set when opening runs past the last slice, so that another read fails with end of stream
  // again instead of starting over.
  int64_t nextSlicePosition = -1;  // -1: no slice open yet

  size_t Left() const { return open ? size - offset : 0; }
  bool Windowed() const { return open && !content; }
  // The window holds the `count` bytes at the offset.
  bool InWindow(size_t count) const {
    // All `count` bytes must lie in the window. With windowOffset 100 and 50 bytes held, offset
    // 140 has 10 bytes but not 11.
    return window && offset >= windowOffset && offset + count <= windowOffset + window->size();
  }
};

// The record header read ahead of its data.
struct PendingHeader {
  // Null means no header has been read ahead; the other two fields count only when this is set.
  const StreamMetaData_5_X* stream = nullptr;
  int64_t timestamp = 0;
  int64_t size = 0;
};

// The records of a slice whose headers were read, from the slice's start on without a gap: a
// reader put back into the slice (a seek by time, a selection's batch beside the read-ahead of
// playback) passes them without reading their headers again.
struct SliceRecords {
  // 32 bits are enough for the offsets, since a slice's length is itself a 32-bit field.
  struct Record {
    uint32_t begin;  // where the record starts in the content (the end of the one before)
    uint32_t data;   // where its data starts
    uint32_t size;
    const StreamMetaData_5_X* stream;
    int64_t timestamp;
  };
  // Slices of more records than this keep the first ones only.
  static constexpr size_t kLimit = 8192;

  int64_t position = -1;  // the slice's file position
  std::vector<Record> records;
  // Add() accepts only a record that begins here, which keeps `records` sorted and without gaps,
  // as the binary search in Find() needs.
  size_t end = 0;   // where the record after the last one starts
  size_t hint = 0;  // the record found after the one found last

  // Returns the record that starts exactly at `offset`, or null when its header has yet to be
  // parsed. Passing records in order hits the hint and costs no search; a jump falls back to the
  // binary search and sets the hint behind the record found.
  const Record* Find(size_t offset) {
    if (hint < records.size() && records[hint].begin == offset) return &records[hint++];
    const auto found = std::lower_bound(records.begin(), records.end(), offset,
                                        [](const Record& record, size_t at) { return record.begin < at; });
    if (found == records.end() || found->begin != offset) return nullptr;
    hint = static_cast<size_t>(found - records.begin()) + 1;
    return &*found;
  }
  void Add(size_t begin, size_t data, int64_t size, const StreamMetaData_5_X* stream, int64_t timestamp) {
    // Once the limit is reached `end` stops moving, so later records are refused too and the kept
    // ones remain an unbroken run from the slice's start.
    if (begin != end || records.size() >= kLimit) return;
    records.push_back(
        {static_cast<uint32_t>(begin), static_cast<uint32_t>(data), static_cast<uint32_t>(size), stream, timestamp});
    end = data + static_cast<size_t>(size);
    // The reader has just passed this record, so the next lookup is for the one after it.
    hint = records.size();
  }
};

// Names the group, the stream and the time in seconds with nine decimals.
std::string BlockIdentifierToString(const BlockIdentifier& identifier) {
  const int64_t ns = identifier.sampleTimestamp.GetNanoSeconds();
  char time[48];
  std::snprintf(time, sizeof time, "%s%lld.%09lld", ns < 0 ? "-" : "",
                static_cast<long long>(std::llabs(ns / 1000000000)),
                static_cast<long long>(std::llabs(ns % 1000000000)));
  return "group " + std::to_string(identifier.streamIdentifier.groupIndex) + " stream " +
         std::to_string(identifier.streamIdentifier.streamIndex) + " time " + time;
}

// For contents that contradict the file's own structure. Being noreturn, it lets callers go on
// without a return after the check.
[[noreturn]] void ThrowCorrupt(const std::string& what) {
  throw std::runtime_error("StreamsStorageReader_5_1: corrupt file: " + what);
}

}  // namespace

// Holds all reading state behind the public class. Its methods take no lock themselves; the public
// methods lock mLock before they call in.
class StreamsStorageReader_5_1Impl : public MetaDataSection_5_X {
 public:
  // Recursive because Open() holds it while calling OpenStream(), which locks it again.
  std::recursive_mutex mLock;
  std::shared_ptr<ZqInputStream> mFile;
  // The same stream when it is a local file, read at positions without its buffer.
  ZqFileIoStream* mLocalFile = nullptr;
  // The local file for blocks that leave their bytes in it, shared at the first such block.
  std::shared_ptr<const ZqSharedFileDescriptor> mSharedFile;
  // The bound ReadAt() checks against, so it has to be set before the first read.
  int64_t mFileLength = 0;
  // Where the metadata section starts, after the fixed prefix and the key block if there is one;
  // -1 until ParsePrefix() has finished.
  int64_t mPrefixLength = -1;
  // Counts everything before the first slice, so it is also the file position of that slice.
  uint32_t mHeaderLength = 0;
  HashingScheme mHashingScheme = HashingScheme::None;
  EncryptionScheme mEncryptionScheme = EncryptionScheme::None;
  int64_t mDigestLength = 0;
  // 28 is the size without digests: two 8-byte timestamps, a 4-byte length and the 8-byte marker.
  // With hashing two digests are added, so 20-byte digests would give 68.
  int64_t mTrailerSize = 28;
  // Set beforehand by the caller or unwrapped while the prefix is parsed; a key already here means
  // no password is asked for.
  std::shared_ptr<ZqCryptoValue> mDecryptionKey;
  // Digest of the metadata section and first link of the chain CheckHashChain() follows; null
  // without hashing.
  std::shared_ptr<ZqCryptoValue> mMetadataDigest;
  bool mLookupTableRead = false;
  // Slices by start time, for seeking by timestamp and for the hash chain.
  std::map<int64_t, SliceEntry> mLookupTable;
  // The same slices by file position, for going from one slice to the next.
  std::map<int64_t, SliceEntry> mByPosition;
  SliceCursor mCursor;
  // The file position of the slice the cursor reads.
  int64_t mOpenSlicePosition = -1;
  // Slices are read in windows (a plain local file; see SliceCursor).
  bool mReadsWindows = false;
  // The slice the cursor read before, with its file position.
  struct {
    // Holds one slice at most, so that with the cursor's own there are no more than two slice
    // contents kept in memory. Stays empty in windowed reading.
    int64_t position = -1;
    std::shared_ptr<SliceBytes> content;
  } mPreviousSlice;
  PendingHeader mPending;
  // Windowed: the records of the slices read last, the most recent first, and those of the
  // slice the cursor reads (or none).
  static constexpr size_t kIndexedSlices = 16;
  // A list because mOpenRecords points into it: moving an element to the front leaves its address
  // unchanged.
  std::list<SliceRecords> mSliceRecords;
  SliceRecords* mOpenRecords = nullptr;
  // First taken from the first and last trailers when the file is opened, then set again with mEnd
  // from the whole slice table once that is read.
  int64_t mStart = 0;
  int64_t mEnd = 0;
  // Time of the block read last, or of the block a seek stopped at. Skipping a block does not
  // change it.
  int64_t mCurrent = 0;
  int64_t mLastMarker = -1;

  // Every call names its own position, so callers need not care where the stream stood before.
  void ReadAt(int64_t position, void* buffer, int64_t size) {
    // The size is compared with what remains rather than adding position and size, a sum that
    // could overflow for offsets taken from a damaged file.
    if (position < 0 || size < 0 || position > mFileLength || size > mFileLength - position) {
      ThrowCorrupt("a read outside the file");
    }
    if (mLocalFile != nullptr) {
      mLocalFile->ReadAt(position, buffer, size);
      return;
    }
    mFile->SetReadPosition(position);
    mFile->Read(buffer, size);
  }

  // Up to 375000000 bytes progress is linear. In a longer file everything before the last
  // 375000000 bytes makes up the first half and those bytes the second. For a length of
  // 1375000000, k is 1000000000: position 500000000 gives 0.25 and position 1187500000 gives 0.75.
  // Both pieces meet at 0.5.
  double Progress(int64_t position) const {
    const double length = static_cast<double>(mFileLength);
    if (mFileLength <= 375000000) return mFileLength > 0 ? static_cast<double>(position) / length : 1.0;
    const double k = length - 375000000.0;
    const auto p = static_cast<double>(position);
    return p <= k ? 0.5 * p / k : 0.5 + (p - k) / 750000000.0;
  }

  // Takes the bytes by value so that unencrypted content can be moved into the result without a
  // copy.
  std::shared_ptr<SliceBytes> Decrypt(SliceBytes bytes) const {
    if (mEncryptionScheme == EncryptionScheme::None) return std::make_shared<SliceBytes>(std::move(bytes));
    auto block = std::make_shared<ZqHeapDataBlock>(bytes.size(), std::nullopt);
    if (!bytes.empty()) std::memcpy(block->Data(), bytes.data(), bytes.size());
    auto source = std::make_shared<ZqBufferIoStream>(std::shared_ptr<const ZqDataBlock>(block));
    const auto cipher =
        ZqCryptoUtils::GetInputStreamForCipher(ZqCipher::AES128CBC_PKCS7Padding, mDecryptionKey, source);
    // Padding makes the plaintext at least one byte shorter than the ciphertext, so the
    // ciphertext's size is enough room. 32 encrypted bytes hold 16 to 31 plain ones.
    auto plain = std::make_shared<SliceBytes>(bytes.size());
    int64_t got = 0;
    try {
      cipher->Read(plain->data(), static_cast<int64_t>(plain->size()));
      got = static_cast<int64_t>(plain->size());
    } catch (const ZqEndOfStreamException& end) {
      // The normal way out: the read asks for more than the plaintext holds, and the exception
      // tells how many bytes arrived. The buffer is then cut to that count, which drops the bytes
      // never written.
      got = end.GetBytesRead();
    }
    plain->resize(static_cast<size_t>(got));
    return plain;
  }

  // Fixed fields: "ZQLF" at 0, major version at 4, minor at 6, header length at 8, hashing scheme
  // at 12, encryption scheme at 13. An encrypted file has a length-prefixed key block after them.
  void ParsePrefix(const ZqPasswordOrDecryptionKey& passwordOrKey) {
    uint8_t fixed[RecordingFormat_5_1::kFixedPrefixSize];
    if (mFileLength < RecordingFormat_5_1::kFixedPrefixSize) throw std::runtime_error("Invalid file format");
    ReadAt(0, fixed, RecordingFormat_5_1::kFixedPrefixSize);
    if (std::memcmp(fixed, "ZQLF", 4) != 0) throw std::runtime_error("Invalid file format");
    const auto major = Load<uint16_t>(fixed + 4);
    const auto minor = Load<uint16_t>(fixed + 6);
    if (major != RecordingFormat_5_1::kMajorVersion) {
      throw std::runtime_error(
          "StreamsStorageReader_5_1::ParsePrefix() Unsupported file version: major version should be 5, not " +
          std::to_string(major));
    }
    if (minor != RecordingFormat_5_1::kMinorVersion) {
      throw std::runtime_error(
          "StreamsStorageReader_5_1::ParsePrefix() Unsupported file version: highest supported version is 5.1");
    }
    mHeaderLength = Load<uint32_t>(fixed + 8);
    mHashingScheme = static_cast<HashingScheme>(fixed[12]);
    if (mHashingScheme == HashingScheme::XxHash) throw std::runtime_error("xxHash not implemented");
    // Digest and trailer sizes follow from the hashing scheme, and every later offset into a
    // trailer is computed from them.
    mDigestLength = RecordingFormat_5_1::DigestLength(mHashingScheme);
    mTrailerSize = RecordingFormat_5_1::TrailerSize(mHashingScheme);
    mEncryptionScheme = static_cast<EncryptionScheme>(fixed[13]);
    // The smallest header holds the fixed prefix, the 8-byte length field of the metadata and its
    // digest. This also keeps the section size computed from it from starting out negative.
    if (mHeaderLength > mFileLength || mHeaderLength < RecordingFormat_5_1::kFixedPrefixSize + 8 + mDigestLength) {
      ThrowCorrupt("the header length " + std::to_string(mHeaderLength) + " points outside the file");
    }
    mFile->SetReadPosition(RecordingFormat_5_1::kFixedPrefixSize);
    if (mEncryptionScheme == EncryptionScheme::RSA4096_AES128) {
      const long long size = ZqVariLengthUint::Read(mFile.get());
      // Checked before the buffer is allocated, so a damaged length cannot ask for more memory
      // than the header has bytes.
      if (size <= 0 || size > mHeaderLength - mFile->GetReadPosition()) ThrowCorrupt("the key block length");
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      mFile->Read(bytes.data(), size);
      ZqValue keyBlock = ZqBinaryParser::ParseAsZqValue(bytes.data(), bytes.size());
      // The block is read even when the key is known, because the stream's position behind it
      // becomes mPrefixLength.
      if (!mDecryptionKey) UnwrapKey(keyBlock, passwordOrKey);
    } else if (mEncryptionScheme != EncryptionScheme::None) {
      throw std::runtime_error("Unknown encryption scheme");
    }
    mPrefixLength = mFile->GetReadPosition();
  }

  // Sets mDecryptionKey in one of two ways: a key handed over directly is taken as it is, while a
  // password opens the private RSA key stored in the key block, which in turn decrypts the wrapped
  // content key.
  void UnwrapKey(const ZqValue& keyBlock, const ZqPasswordOrDecryptionKey& passwordOrKey) {
    const auto* callback = std::get_if<ZqPasswordCallback>(&passwordOrKey);
    if (callback == nullptr || !*callback) {
      if (const auto* key = std::get_if<std::shared_ptr<ZqCryptoValue>>(&passwordOrKey); key != nullptr && *key) {
        mDecryptionKey = *key;
        return;
      }
      throw std::runtime_error("StreamStorageReader_5_1: passwordCallback should not be null");
    }
    const auto answer = (*callback)("");
    // Cancelling and a wrong password throw the same exception type; its flag is true for
    // cancelling, so a caller can tell whether asking again makes sense.
    if (std::holds_alternative<ZqPasswordCallbackCancellation>(answer)) {
      throw InvalidPasswordException("StreamStorageReader_5_1: File decryption cancelled by user!", true);
    }
    const std::string password = std::get<std::string>(answer);
    if (keyBlock.GetValueType() != ZqValue::ZqValueType::KeyValueList) ThrowCorrupt("the key block");
    const ZqKeyValueList& list = keyBlock.GetKeyValueList();
    const auto text = [&list](const char* key) {
      if (!list.HasKey(key) || list.Get(key).GetValueType() != ZqValue::ZqValueType::String) {
        ThrowCorrupt(std::string("the key block has no ") + key);
      }
      return list.Get(key).GetString();
    };
    const auto wrapped =
        std::shared_ptr<ZqDataBlock>(ZqCryptoUtils::Base64DecodeToDataBlock(text("Base64EncryptedKey")));
    std::unique_ptr<ZqRsaKey> privateKey;
    try {
      privateKey = ZqRsaKey::LoadFromPem(text("EncryptedPrivateRSAPemKey"), [password] { return password; });
    } catch (const std::exception& error) {
      ZqPrintError(
          "StreamStorageReader_5_1: Got exception while loading PEM key for encrypted recording, assuming wrong "
          "password: %s",
          error.what());
      // Any failure to load the PEM key is reported as a wrong password; the actual reason goes to
      // the log only.
      throw InvalidPasswordException("StreamStorageReader_5_1: Wrong password", false);
    }
    if (!privateKey || !privateKey->CanSign()) {
      throw std::runtime_error("StreamStorageReader_5_1: rsaPrivateKey could not be decrypted");
    }
    const auto plain = privateKey->Decrypt(wrapped);
    auto key = std::make_shared<ZqCryptoValueHeapBuffer>(plain->Size());
    std::memcpy(key->Value(), plain->Data(), plain->Size());
    // AES-128, the cipher Decrypt() uses, takes a key of exactly 16 bytes.
    if (key->Size() != 16) ThrowCorrupt("the content key is not 16 bytes");
    mDecryptionKey = key;
  }

  // The section lies between the prefix and the digest that ends the header. After decryption it
  // starts with an 8-byte body length, followed by the body. Needs ParsePrefix() to have set the
  // lengths, the schemes and the key.
  void ParseMetaDataSection() {
    if (!mFile) throw std::runtime_error("StreamsStorageReader_5_1::WriteMetaDataSection() Open() has not been called");
    if (mPrefixLength <= 0) {
      throw std::runtime_error(
          "StreamsStorageReader_5_1::WriteMetaDataSection() WriteFilePrefix() has not been called");
    }
    auto hash = RecordingFormat_5_1::CreateIncrementalHash(mHashingScheme);
    const int64_t sectionSize = mHeaderLength - mDigestLength - mPrefixLength;
    if (sectionSize < 8) ThrowCorrupt("the metadata section is shorter than its length field");
    SliceBytes bytes(static_cast<size_t>(sectionSize));
    ReadAt(mPrefixLength, bytes.data(), sectionSize);
    const auto plain = Decrypt(std::move(bytes));
    if (plain->size() < 8) ThrowCorrupt("the metadata section is shorter than its length field");
    const auto length = Load<int64_t>(plain->data());
    // Compared with the size minus 8 rather than adding 8 to the length, which could overflow for
    // a huge stored value.
    if (length < 0 || length > static_cast<int64_t>(plain->size()) - 8) {
      ThrowCorrupt("the metadata body length points outside the section");
    }
    // The digest covers the decrypted length field and body, without bytes that may follow the
    // body in the section.
    if (hash) hash->AppendData(reinterpret_cast<const char*>(plain->data()), static_cast<size_t>(8 + length));
    auto body = std::make_shared<ZqHeapDataBlock>(static_cast<unsigned long>(length), std::nullopt);
    if (length > 0) std::memcpy(body->Data(), plain->data() + 8, static_cast<size_t>(length));
    ZqBufferIoStream bodyStream{std::shared_ptr<const ZqDataBlock>(body)};
    ReadSectionBody(bodyStream, length);
    if (hash) {
      const auto digest = hash->Finalize();
      std::vector<uint8_t> stored(static_cast<size_t>(mDigestLength));
      // The stored digest is the last part of the header and is read as it stands, without
      // decryption.
      ReadAt(mHeaderLength - mDigestLength, stored.data(), mDigestLength);
      if (std::memcmp(stored.data(), digest->Value(), stored.size()) != 0) {
        throw std::runtime_error("Metadata hash did not match");
      }
      mMetadataDigest = digest;
    }
  }

  // The trailer of the marker at `marker`, when it describes a slice inside the file.
  std::optional<SliceEntry> TrailerAt(int64_t marker) {
    const int64_t trailerStart = marker + 8 - mTrailerSize;
    // Equality is refused as well, since at least the slice's type byte lies between the header
    // and the trailer.
    if (trailerStart <= static_cast<int64_t>(mHeaderLength) || marker + 8 > mFileLength) return std::nullopt;
    std::vector<uint8_t> trailer(static_cast<size_t>(mTrailerSize));
    ReadAt(trailerStart, trailer.data(), mTrailerSize);
    if (std::memcmp(trailer.data() + mTrailerSize - 8, kMarkerBytes, 8) != 0) return std::nullopt;
    SliceEntry entry;
    entry.start = Load<int64_t>(trailer.data() + mDigestLength);
    entry.end = Load<int64_t>(trailer.data() + mDigestLength + 8);
    entry.length = Load<uint32_t>(trailer.data() + 2 * mDigestLength + 16);
    // marker + 8 is the end of the slice. A marker at 292 and a length of 200 give the position
    // 100.
    entry.position = marker + 8 - static_cast<int64_t>(entry.length);
    if (entry.length < static_cast<uint64_t>(mTrailerSize) + 1 || entry.position < mHeaderLength) {
      return std::nullopt;
    }
    return entry;
  }

  // A marker whose slice starts at the header length or right after another marker.
  std::optional<SliceEntry> VerifiedTrailerAt(int64_t marker) {
    const auto entry = TrailerAt(marker);
    if (!entry) return std::nullopt;
    uint8_t type = 0;
    ReadAt(entry->position, &type, 1);
    // Only 0 and 1 are known type bytes; any other value shows that the length led to a place
    // where no slice starts.
    if (type > 1) return std::nullopt;
    if (entry->position == mHeaderLength) return entry;
    if (entry->position - 8 < mHeaderLength) return std::nullopt;
    uint8_t previous[8];
    ReadAt(entry->position - 8, previous, 8);
    if (std::memcmp(previous, kMarkerBytes, 8) != 0) return std::nullopt;
    return entry;
  }

  // The last marker that ends a slice, searched backwards in large reads; -1 when none.
  int64_t FindLastMarker() {
    int64_t high = mFileLength;  // candidates end at or before this
    std::vector<uint8_t> chunk;
    while (high - 8 >= static_cast<int64_t>(mHeaderLength)) {
      const int64_t low = std::max<int64_t>(mHeaderLength, high - kScanChunk);
      chunk.resize(static_cast<size_t>(high - low));
      ReadAt(low, chunk.data(), high - low);
      // `at` begins 8 bytes before the chunk's end, so comparing a whole marker stays inside the
      // chunk. memrchr jumps to the nearest earlier byte equal to the marker's first one.
      for (int64_t at = high - low - 8; at >= 0; --at) {
        const uint8_t* found = static_cast<const uint8_t*>(memrchr(chunk.data(), kMarkerBytes[0], at + 1));
        if (found == nullptr) break;
        at = found - chunk.data();
        if (std::memcmp(found, kMarkerBytes, 8) == 0 && VerifiedTrailerAt(low + at)) return low + at;
      }
      if (low == mHeaderLength) break;
      // The 7 bytes of overlap catch a marker split by the chunk border. The next chunk's last
      // candidate then starts at low - 1, just before the first one tested here.
      high = low + 7;
    }
    return -1;
  }

  // The first marker, that of the slice at the header length, searched forwards.
  std::optional<SliceEntry> FindFirstTrailer(int64_t limit) {
    int64_t low = mHeaderLength;
    std::vector<uint8_t> chunk;
    while (low + 8 <= limit) {
      const int64_t high = std::min<int64_t>(limit, low + kScanChunk);
      chunk.resize(static_cast<size_t>(high - low));
      ReadAt(low, chunk.data(), high - low);
      const uint8_t* begin = chunk.data();
      const uint8_t* end = chunk.data() + chunk.size();
      while (const auto* found =
                 static_cast<const uint8_t*>(memmem(begin, static_cast<size_t>(end - begin), kMarkerBytes, 8))) {
        const int64_t marker = low + (found - chunk.data());
        if (const auto entry = TrailerAt(marker); entry && entry->position == mHeaderLength) return entry;
        // Moves on by one byte, not eight, so that no match overlapping a rejected one is missed.
        begin = found + 1;
      }
      if (high == limit) break;
      // Steps back 7 bytes, so a marker that straddles two chunks lies whole in the second.
      low = high - 7;
    }
    return std::nullopt;
  }

  // Gets the time range from two trailers without walking all slices, which keeps opening quick;
  // the full walk waits for the first read or seek.
  void ReadStartAndEndTimestamp() {
    mLastMarker = FindLastMarker();
    if (mLastMarker < 0) ThrowCorrupt("no finished slice in the file");
    // Has a value, since FindLastMarker() returned this marker only after the same check
    // succeeded.
    const auto last = TrailerAt(mLastMarker);
    // The limit includes the last marker itself, which in a file with a single slice is also the
    // first.
    const auto first = FindFirstTrailer(mLastMarker + 8);
    mStart = first ? first->start : 0;
    mEnd = last->end;
    if (mStart >= mEnd) {
      throw std::runtime_error(
          "StreamsStorageReader_5_1::ReadStartAndEndTimestamp() End timestamp is before or equal to start timestamp");
    }
  }

  // Follows the slices backwards from the last marker: each length gives the slice's start, and
  // the 8 bytes before that are the marker of the slice in front. Ends at the slice that starts
  // right after the header. Unlike the searches it throws on a bad trailer, because a broken link
  // would hide all earlier slices.
  void ParseLookupTable() {
    if (!mLookupTable.empty()) throw std::runtime_error("Cannot parse lookuptable again");
    if (mLastMarker < 0) throw std::runtime_error("Corrupt file: failed to locate magic marker");
    int64_t marker = mLastMarker;
    while (true) {
      const int64_t trailerStart = marker + 8 - mTrailerSize;
      if (trailerStart <= static_cast<int64_t>(mHeaderLength)) {
        ThrowCorrupt("the slice before position " + std::to_string(marker + 8) + " begins inside the header");
      }
      std::vector<uint8_t> trailer(static_cast<size_t>(mTrailerSize));
      ReadAt(trailerStart, trailer.data(), mTrailerSize);
      if (std::memcmp(trailer.data() + mTrailerSize - 8, kMarkerBytes, 8) != 0) {
        throw std::runtime_error("Could not find magic marker");
      }
      SliceEntry slice;
      slice.start = Load<int64_t>(trailer.data() + mDigestLength);
      slice.end = Load<int64_t>(trailer.data() + mDigestLength + 8);
      slice.length = Load<uint32_t>(trailer.data() + 2 * mDigestLength + 16);
      slice.position = marker + 8 - static_cast<int64_t>(slice.length);
      // The minimum length also guarantees that the walk ends, as each step moves at least that
      // far towards the header.
      if (slice.length < static_cast<uint64_t>(mTrailerSize) + 1 || slice.position < mHeaderLength) {
        ThrowCorrupt("the slice before position " + std::to_string(marker + 8) + " has the length " +
                     std::to_string(slice.length) + ", which points outside the slices");
      }
      uint8_t type = 0;
      ReadAt(slice.position, &type, 1);
      slice.present = type == 1;
      mLookupTable.emplace(slice.start, slice);
      mByPosition[slice.position] = slice;
      if (slice.position == mHeaderLength) break;
      marker = slice.position - 8;
    }
    bool haveStart = false;
    for (const auto& [start, slice] : mLookupTable) {
      // Slices marked absent hold no blocks and so do not widen the time range.
      if (!slice.present) continue;
      // A start of 0 is passed over when choosing mStart; if every present slice has it, the value
      // found while opening stays.
      if (!haveStart && slice.start != 0) {
        mStart = slice.start;
        haveStart = true;
      }
      mEnd = slice.end;
    }
    mLookupTableRead = true;
  }

  // Called before anything that needs a slice. The first call also places the cursor on the first
  // slice, so reading can start without a seek.
  void EnsureLookupTable() {
    if (!mLookupTableRead) {
      ParseLookupTable();
      OpenSliceAt(mHeaderLength);
    }
  }

  // Makes the slice at the position the current one; past the last slice the recording ends.
  void OpenSliceAt(int64_t position) {
    // The slice open until now stays at hand: a reader moved to another slice and back (a
    // selection's batch beside the read-ahead of playback) then does not read it again.
    auto leaving = mCursor.content;
    const int64_t leavingPosition = mOpenSlicePosition;
    // Cleared before RecordsOf() may drop the oldest entry, so the pointer never refers to a
    // removed one.
    mOpenRecords = nullptr;
    while (true) {
      const auto found = mByPosition.find(position);
      mCursor.content.reset();
      mCursor.open = false;
      mCursor.window.reset();
      mCursor.offset = 0;
      // Set before the lookup, so that after end of stream the cursor still names the position
      // past the last slice.
      mCursor.nextSlicePosition = position;
      if (found == mByPosition.end()) ThrowEndOfStream();
      const SliceEntry& slice = found->second;
      uint8_t type = 0;
      ReadAt(position, &type, 1);
      mCursor.nextSlicePosition = position + slice.length;
      if (type == 0) {
        position += slice.length;
        // An absent slice is stepped over by its length; several in a row are handled by the same
        // loop.
        continue;
      }
      if (type != 1) throw std::runtime_error("slicePresent is invalid");
      if (mReadsWindows) {
        const int64_t size = static_cast<int64_t>(slice.length) - 1 - mTrailerSize;
        if (size < 0) ThrowCorrupt("a slice shorter than its trailer");
        mCursor.size = static_cast<size_t>(size);
        // The content starts behind the one type byte.
        mCursor.contentPosition = position + 1;
        // Nothing of the content is read yet; CursorBytes() fetches windows on demand.
        mOpenRecords = &RecordsOf(position);
      } else {
        mCursor.content = mPreviousSlice.content && mPreviousSlice.position == position ? mPreviousSlice.content
                                                                                        : ReadSliceContent(slice);
        mCursor.size = mCursor.content->size();
      }
      mCursor.open = true;
      mOpenSlicePosition = position;
      // Stored only after the new slice opened, because that one may just have been taken from
      // mPreviousSlice. Going back and forth between two slices thus swaps them without reading.
      if (leaving && leavingPosition != position) {
        mPreviousSlice.position = leavingPosition;
        mPreviousSlice.content = std::move(leaving);
      }
      return;
    }
  }

  // The records known of the slice at the position, made the most recent.
  SliceRecords& RecordsOf(int64_t position) {
    for (auto at = mSliceRecords.begin(); at != mSliceRecords.end(); ++at) {
      if (at->position == position) {
        mSliceRecords.splice(mSliceRecords.begin(), mSliceRecords, at);
        // The cursor starts again at the slice's first record, so the hint does too.
        mSliceRecords.front().hint = 0;
        return mSliceRecords.front();
      }
    }
    if (mSliceRecords.size() >= kIndexedSlices) mSliceRecords.pop_back();
    mSliceRecords.emplace_front().position = position;
    return mSliceRecords.front();
  }

  std::shared_ptr<SliceBytes> ReadSliceContent(const SliceEntry& slice) {
    // What remains of the length without the type byte and the trailer: 200 bytes with a trailer
    // of 28 leave 171.
    const int64_t size = static_cast<int64_t>(slice.length) - 1 - mTrailerSize;
    SliceBytes bytes(static_cast<size_t>(size));
    ReadAt(slice.position + 1, bytes.data(), size);
    return Decrypt(std::move(bytes));
  }

  [[noreturn]] static void ThrowEndOfStream() {
    const ZqBufferIoStream empty(ZqStream::Mode::Read);
    throw ZqEndOfStreamException(empty, 0);
  }

  // The `count` bytes at the cursor, which the slice holds.
  const uint8_t* CursorBytes(size_t count) {
    if (mCursor.content) return mCursor.content->data() + mCursor.offset;
    if (!mCursor.InWindow(count)) {
      constexpr size_t kWindow = 4096;
      // After more than a window passed over (a large block skipped or read apart) the record
      // asked for is likely followed by another such block: its header alone is read.
      constexpr size_t kHeaderWindow = 64;
      // With a window at 0 of 4096 bytes, offset 5000 loads a full window again, while offset
      // 2000000 loads 64 bytes.
      const bool jumped = mCursor.window && mCursor.offset > mCursor.windowOffset + mCursor.window->size() + kWindow;
      // A larger `count` widens the window, and the slice's remaining content limits it, so the
      // trailer is never read as records.
      const size_t length = std::min(std::max(jumped ? kHeaderWindow : kWindow, count), mCursor.size - mCursor.offset);
      // A window still shared with a copy of the cursor is replaced rather than overwritten, which
      // would change the copy's bytes as well.
      if (!mCursor.window || mCursor.window.use_count() > 1) mCursor.window = std::make_shared<SliceBytes>();
      mCursor.window->resize(length);
      ReadAt(mCursor.contentPosition + static_cast<int64_t>(mCursor.offset), mCursor.window->data(),
             static_cast<int64_t>(length));
      mCursor.windowOffset = mCursor.offset;
    }
    return mCursor.window->data() + (mCursor.offset - mCursor.windowOffset);
  }

  uint8_t NextByte() {
    // Content is expected to end with an end record, so running out of bytes here means damage and
    // not the normal end of a slice.
    if (mCursor.Left() == 0) ThrowCorrupt("a slice ends inside a record");
    const uint8_t byte = *CursorBytes(1);
    ++mCursor.offset;
    return byte;
  }

  // The leading zero bits of the first byte tell how many bytes the number has, and its remaining
  // bits are the highest ones of the value. The bytes 0x41 0x02 have one leading zero, so length
  // 2, and give 1 * 256 + 2 = 258. Eight bytes carry 56 bits, so the result is never negative.
  int64_t NextVarUint() {
    const uint8_t first = NextByte();
    // Besides being the value 0, this keeps a zero from __builtin_clz, whose result is undefined
    // for it.
    if (first == 0) return 0;
    const int length = __builtin_clz(first) - 23;  // 1 for 1xxxxxxx ... 8 for 00000001
    uint64_t value = first & (0xFFu >> length);
    for (int index = 1; index < length; ++index) value = (value << 8) | NextByte();
    return static_cast<int64_t>(value);
  }

  // Leaves the cursor at the first byte of the record's data and describes the record in mPending.
  // Moves on to the next slices as needed and ends with an end-of-stream exception after the last
  // one.
  void ReadNextRecordHeader() {
    EnsureLookupTable();
    // Where the record starts, in the slice the cursor read there.
    std::optional<size_t> begin;
    while (true) {
      if (!mCursor.open) OpenSliceAt(mCursor.nextSlicePosition);
      if (!begin) {
        begin = mCursor.offset;
        if (mOpenRecords != nullptr) {
          if (const SliceRecords::Record* known = mOpenRecords->Find(mCursor.offset)) {
            // The known record gives the data's offset directly, so in windowed reading the
            // header's bytes are not fetched again.
            mCursor.offset = known->data;
            mPending = {known->stream, known->timestamp, known->size};
            return;
          }
        }
      }
      const int64_t value = NextVarUint();
      if (value == RecordingFormat_5_1::kEndRecord) {
        OpenSliceAt(mCursor.nextSlicePosition);
        // The old start belonged to the slice just left; the record's start is taken anew in the
        // next one.
        begin.reset();
        continue;
      }
      // Smaller identifiers take no further bytes and are passed over. `begin` stays in front of
      // them, so the record stored below still joins the one before it without a gap.
      if (value < RecordingFormat_5_1::kFirstBlockIdentifier) continue;
      // The timestamp is a fixed 8 bytes, and CursorBytes() relies on their being there.
      if (mCursor.Left() < 8) ThrowCorrupt("a slice ends inside a record");
      const auto timestamp = Load<int64_t>(CursorBytes(8));
      mCursor.offset += 8;
      const StreamMetaData_5_X* stream = FindStreamMetaData(value);
      if (stream == nullptr) GetStreamMetaData(value);  // throws the text of an unknown identifier
      // Only streams without a fixed block size store a size in each record.
      const int64_t size = stream->HasFixedBlockSize() ? stream->GetBlockSize() : NextVarUint();
      // Keeps the later advance by this size inside the slice, whether the block is read or
      // skipped.
      if (size < 0 || static_cast<uint64_t>(size) > mCursor.Left()) ThrowCorrupt("a block is longer than its slice");
      mPending = {stream, timestamp, size};
      if (mOpenRecords != nullptr) mOpenRecords->Add(*begin, mCursor.offset, size, stream, timestamp);
      return;
    }
  }

  // Lets reading, skipping and peeking be mixed freely: the header is parsed once and kept until
  // its data is consumed.
  void RequirePending() {
    if (mPending.stream == nullptr) ReadNextRecordHeader();
  }

  // `inFile`: a large block of a plain local file not at hand keeps its bytes in the file.
  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlock(bool inFile = false) {
    // Has to come first, since it may open another slice and so change the position computed
    // below.
    RequirePending();
    std::shared_ptr<const ZqDataBlock> data;
    const auto size = static_cast<size_t>(mPending.size);
    const int64_t position = mCursor.contentPosition + static_cast<int64_t>(mCursor.offset);
    if (inFile && mLocalFile != nullptr && mCursor.Windowed() && size >= StreamsStorageReader_5_1::kLeftInFileBytes &&
        !mCursor.InWindow(size)) {
      // No byte is read on this path, so the bounds ReadAt() would check are checked here.
      if (position < 0 || mPending.size > mFileLength - position) ThrowCorrupt("a read outside the file");
      if (!mSharedFile) mSharedFile = mLocalFile->ShareDescriptor();
      data = std::make_shared<const ZqFileRegionDataBlock>(mSharedFile, static_cast<uint64_t>(position), size);
    } else {
      auto read = std::make_shared<ZqHeapDataBlock>(static_cast<unsigned long>(mPending.size), std::nullopt);
      if (size > 0) {
        if (mCursor.Windowed() && !mCursor.InWindow(size)) {
          // Read straight into the block's own memory, so a large block neither passes through the
          // window nor makes it grow.
          ReadAt(position, read->Data(), mPending.size);
        } else {
          std::memcpy(read->Data(), CursorBytes(size), size);
        }
      }
      data = std::move(read);
    }
    // Moved only after the data was obtained: if a read throws, header and cursor still describe
    // the same block.
    mCursor.offset += size;
    auto block = std::make_shared<MultiplexedStreamBlock>();
    block->blockIdentifier = BlockIdentifier{mPending.stream->GetStreamIdentifier(), ZqTimestamp(mPending.timestamp)};
    block->data = std::move(data);
    mCurrent = mPending.timestamp;
    mPending = {};
    return block;
  }

  void SkipNextBlock() {
    RequirePending();
    // Moves the offset alone, so in windowed reading a skipped block's data is not fetched unless
    // it already lies in the window.
    mCursor.offset += static_cast<size_t>(mPending.size);
    mPending = {};
  }

  // Peeks at the next block. Repeated calls give the same answer until it is read or skipped.
  BlockIdentifier NextIdentifier() {
    RequirePending();
    return BlockIdentifier{mPending.stream->GetStreamIdentifier(), ZqTimestamp(mPending.timestamp)};
  }

  // Stops before the first block at or after `t`, with its header pending. The search begins in
  // the slice whose range holds `t` and runs on into later slices if that one has no such block.
  void SetReadPosition(int64_t t) {
    if (t > mEnd) {
      throw std::range_error("StreamsStorageReader_5_1::SetReadPosition() position after file end. ");
    }
    if (t < mStart) throw std::range_error("StreamsStorageReader_5_1::SetReadPosition() position before file start.");
    EnsureLookupTable();
    const SliceEntry* hit = nullptr;
    for (const auto& [start, slice] : mLookupTable) {
      // Both ends count as inside and the last match wins: with slices 0 to 10 and 10 to 20, t =
      // 10 picks the second.
      if (slice.start <= t && t <= slice.end) hit = &slice;
    }
    if (hit == nullptr)
      throw std::range_error("StreamsStorageReader_5_1::SetReadPosition() Did not find slice with hit");
    // A header read ahead belongs to the old place; kept, it would be taken for the first record
    // of the slice opened next.
    mPending = {};
    OpenSliceAt(hit->position);
    while (NextIdentifier().sampleTimestamp.GetNanoSeconds() < t) SkipNextBlock();
    mCurrent = mPending.timestamp;
  }

  bool HasDigests() const { return mHashingScheme != HashingScheme::None && mDigestLength != 0; }

  // The slices whose content digest or chain digest differs, in file order; with `firstOnly`
  // the check ends at the first. A slice whose content differs is judged on its stored digest
  // for the chain, and after a chain digest that differs the chain goes on from the stored one,
  // so that each damaged slice is named by itself.
  std::vector<StreamsStorageReader_5_1::DamagedSlice> CheckHashChain(bool firstOnly) {
    std::vector<StreamsStorageReader_5_1::DamagedSlice> damaged;
    if (!HasDigests()) return damaged;
    // Comes before the cursor is copied, because the first call opens the first slice.
    EnsureLookupTable();
    // Reading goes on where it stood.
    const SliceCursor cursor = mCursor;
    const PendingHeader pending = mPending;
    // The chain starts from the metadata digest, which ties the first slice to the header.
    std::vector<uint8_t> previous(mMetadataDigest->Value(), mMetadataDigest->Value() + mMetadataDigest->Size());
    for (const auto& [start, slice] : mLookupTable) {
      std::vector<uint8_t> trailer(static_cast<size_t>(mTrailerSize));
      ReadAt(slice.position + slice.length - mTrailerSize, trailer.data(), mTrailerSize);
      const uint8_t* sliceDigest = trailer.data();
      bool matches = true;
      if (slice.present) {
        auto hash = RecordingFormat_5_1::CreateIncrementalHash(mHashingScheme);
        std::shared_ptr<SliceBytes> content;
        try {
          content = ReadSliceContent(slice);
        } catch (const std::exception& error) {
          // Ciphertext changed so that it no longer decrypts.
          ZqPrintWarning("StreamsStorageReader_5_1::ValidateHashChain() slice at %lld does not decrypt: %s",
                         static_cast<long long>(slice.position), error.what());
        }
        // The digest was made over the decrypted content, so it is compared after decryption.
        if (content) hash->AppendData(reinterpret_cast<const char*>(content->data()), content->size());
        matches =
            content && std::memcmp(hash->Finalize()->Value(), sliceDigest, static_cast<size_t>(mDigestLength)) == 0;
      }
      auto chain = RecordingFormat_5_1::CreateIncrementalHash(mHashingScheme);
      chain->AppendData(reinterpret_cast<const char*>(previous.data()), previous.size());
      // Each link hashes the link before it, then this slice's content digest and its two
      // timestamps. With 20-byte digests those are trailer bytes 0 to 35, and the stored link
      // follows at 36.
      chain->AppendData(reinterpret_cast<const char*>(trailer.data()), static_cast<size_t>(mDigestLength + 16));
      const uint8_t* stored = trailer.data() + mDigestLength + 16;
      if (std::memcmp(chain->Finalize()->Value(), stored, static_cast<size_t>(mDigestLength)) != 0) matches = false;
      if (!matches) {
        damaged.push_back({ZqTimestamp(slice.start), ZqTimestamp(slice.end)});
        if (firstOnly) break;
      }
      // Copied, since `trailer` ends with this round of the loop.
      previous.assign(stored, stored + mDigestLength);
    }
    mCursor = cursor;
    mPending = pending;
    return damaged;
  }
};

StreamsStorageReader_5_1::StreamsStorageReader_5_1() : mImpl(std::make_unique<StreamsStorageReader_5_1Impl>()) {}

StreamsStorageReader_5_1::~StreamsStorageReader_5_1() = default;

// Opens a plain local file. Unlike the other ways in, this one enables positioned reads, windows
// for unencrypted files and blocks that stay in the file.
void StreamsStorageReader_5_1::Open(const std::string& path) {
  const std::lock_guard lock(mImpl->mLock);
  if (mImpl->mFile) throw std::runtime_error("StreamsStorageReader_5_1::Open() cannot be called more than once");
  auto file = ZqFileIoStream::Open(path, ZqStream::Mode::Read);
  // Taken before the stream is moved away. It is a plain pointer into the object mFile owns from
  // then on.
  auto* local = dynamic_cast<ZqFileIoStream*>(file.get());
  // Comes before the window setting, since the encryption scheme is known only after the prefix
  // was parsed.
  OpenStream(std::move(file));
  // Small reads of a local file cost little; encrypted slices decrypt whole.
  mImpl->mReadsWindows = mImpl->mEncryptionScheme == EncryptionScheme::None;
  mImpl->mLocalFile = local;
}

// Leaves mLocalFile and mReadsWindows at their defaults, so slices are read whole and every block
// gets its own copy of its data.
void StreamsStorageReader_5_1_Sliced::Open(const std::string& path) {
  OpenStream(ZqSlicedFileIoStream::Open(path, ZqStream::Mode::Read));
}

// The path names a small text file whose first line is the address. Blanks around it are trimmed,
// also the carriage return of a Windows line end; a blank line gives an empty string.
std::string StreamsStorageReader_5_1_OverHttps::ReadUrlFile(const std::string& path) {
  ZqIfstream in(path);
  if (!in) throw std::runtime_error("StreamsStorageReader_5_1_OverHttps: cannot read '" + path + "'");
  std::string line;
  std::getline(in, line);
  const size_t begin = line.find_first_not_of(" \t\r");
  const size_t end = line.find_last_not_of(" \t\r");
  return begin == std::string::npos ? std::string() : line.substr(begin, end - begin + 1);
}

std::shared_ptr<ZqInputStream> StreamsStorageReader_5_1_OverHttps::OpenUrl(const std::string& url) {
  auto fetcher = std::make_shared<ZqHttpsChunkedDataFetcher>(url, std::nullopt);
  return std::make_shared<ZqBufferedFetchInputStream>(fetcher, kFetchConfig);
}

void StreamsStorageReader_5_1_OverHttps::Open(const std::string& path) { OpenStream(OpenUrl(ReadUrlFile(path))); }

// The common path of all ways to open. The order matters: the length bounds every read, the prefix
// gives the schemes and the key the metadata needs, and the header length tells the marker search
// where slices may begin.
void StreamsStorageReader_5_1::OpenStream(std::shared_ptr<ZqInputStream> stream) {
  const std::lock_guard lock(mImpl->mLock);
  if (mImpl->mFile) throw std::runtime_error("StreamsStorageReader_5_1::Open() cannot be called more than once");
  mImpl->mFile = std::move(stream);
  mImpl->mFileLength = mImpl->mFile->Length();
  mImpl->ParsePrefix(GetPasswordOrDecryptionKey());
  ReportProgressAndCheckCancellation(mImpl->Progress(mImpl->mFile->GetReadPosition()));
  mImpl->ParseMetaDataSection();
  ReportProgressAndCheckCancellation(mImpl->Progress(mImpl->mHeaderLength));
  mImpl->ReadStartAndEndTimestamp();
}

void StreamsStorageReader_5_1::Close() {
  const std::lock_guard lock(mImpl->mLock);
  if (mImpl->mFile) mImpl->mFile->Close();
  // Cleared together with mFile, which owns the object it points to.
  mImpl->mLocalFile = nullptr;
  mImpl->mSharedFile.reset();
  mImpl->mFile.reset();
}

void StreamsStorageReader_5_1::SetCachingDisabled(bool disabled) {
  const std::lock_guard lock(mImpl->mLock);
  if (mImpl->mFile) mImpl->mFile->SetCachingDisabled(disabled);
}

bool StreamsStorageReader_5_1::HashingEnabled() { return mImpl->mHashingScheme != HashingScheme::None; }

// False also for a recording without digests, where FindDamagedSlices() returns an empty list.
// Stops at the first slice that differs.
bool StreamsStorageReader_5_1::ValidateHashChain() {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->HasDigests() && mImpl->CheckHashChain(true).empty();
}

std::vector<StreamsStorageReader_5_1::DamagedSlice> StreamsStorageReader_5_1::FindDamagedSlices() {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->CheckHashChain(false);
}

// A key given directly takes effect at once and spares the unwrapping. Since the key is needed
// while the prefix is parsed, this belongs before Open().
void StreamsStorageReader_5_1::SetDecryptionKeyPasswordCallback(const PasswordOrDecryptionKey& passwordOrKey) {
  MultiplexedInputStreams::SetDecryptionKeyPasswordCallback(passwordOrKey);
  if (const auto* key = std::get_if<std::shared_ptr<ZqCryptoValue>>(&passwordOrKey); key != nullptr && *key) {
    mImpl->mDecryptionKey = *key;
  }
}

std::shared_ptr<ZqCryptoValue> StreamsStorageReader_5_1::GetDecryptionKey() const { return mImpl->mDecryptionKey; }

uint64_t StreamsStorageReader_5_1::GetStreamGroupCount() {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->MetaDataSection_5_X::GetStreamGroupCount();
}

uint64_t StreamsStorageReader_5_1::GetStreamCount(uint64_t groupIndex) {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->GetGroupMetaData(groupIndex)->GetStreamCount();
}

ZqKeyValueList StreamsStorageReader_5_1::GetSourceAttributes() {
  const std::lock_guard lock(mImpl->mLock);
  ZqKeyValueList attributes = mImpl->MetaDataSection_5_X::GetSourceAttributes();
  attributes.AddOrOverwrite({"FileVersion", ZqValue("5.0")});
  return attributes;
}

ZqKeyValueList StreamsStorageReader_5_1::GetGroupAttributes(uint64_t groupIndex) {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->GetGroupMetaData(groupIndex)->GetAttributes();
}

ZqKeyValueList StreamsStorageReader_5_1::GetStreamAttributes(StreamIdentifier identifier) {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->GetStreamMetaData(identifier)->GetAttributes();
}

// The data lock is taken before mLock here and in the other methods that hold both; keeping one
// order prevents two threads from waiting for each other.
std::shared_ptr<const MultiplexedStreamBlock> StreamsStorageReader_5_1::ReadNextBlock() {
  const DataLockPtr data = TryToLockUnderlyingData();
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->ReadNextBlock();
}

std::shared_ptr<const MultiplexedStreamBlock> StreamsStorageReader_5_1::ReadNextBlockLeavingBytesInFile() {
  const DataLockPtr data = TryToLockUnderlyingData();
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->ReadNextBlock(true);
}

// Blocks of other streams on the way are skipped for good, not kept for later. If the stream has
// no further block, the search ends with the end-of-stream exception.
std::shared_ptr<const MultiplexedStreamBlock> StreamsStorageReader_5_1::ReadNextBlockOfStream(
    StreamIdentifier identifier) {
  const DataLockPtr data = TryToLockUnderlyingData();
  const std::lock_guard lock(mImpl->mLock);
  while (!(mImpl->NextIdentifier().streamIdentifier == identifier)) mImpl->SkipNextBlock();
  return mImpl->ReadNextBlock();
}

BlockIdentifier StreamsStorageReader_5_1::GetIdentifierForNextBlock() {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->NextIdentifier();
}

void StreamsStorageReader_5_1::SkipNextBlock() {
  const std::lock_guard lock(mImpl->mLock);
  mImpl->SkipNextBlock();
}

void StreamsStorageReader_5_1::SetReadPosition(const ZqTimestamp& timestamp) {
  const DataLockPtr data = TryToLockUnderlyingData();
  const std::lock_guard lock(mImpl->mLock);
  mImpl->SetReadPosition(timestamp.GetNanoSeconds());
}

// Seeks to the timestamp, then looks through the blocks that share it for the wanted stream. On
// success that block is the next one to be read.
void StreamsStorageReader_5_1::SetReadPositionToBlock(const BlockIdentifier& identifier) {
  const std::lock_guard lock(mImpl->mLock);
  const int64_t remembered = mImpl->mCurrent;
  mImpl->SetReadPosition(identifier.sampleTimestamp.GetNanoSeconds());
  try {
    while (mImpl->NextIdentifier().sampleTimestamp == identifier.sampleTimestamp) {
      if (mImpl->NextIdentifier().streamIdentifier == identifier.streamIdentifier) return;
      mImpl->SkipNextBlock();
    }
  } catch (const ZqEndOfStreamException&) {
  }
  // Goes back by time before reporting the failure, so reading resumes at the first block with the
  // remembered timestamp.
  mImpl->SetReadPosition(remembered);
  throw std::runtime_error("StreamsStorageReader_5_1::SetReadPositionToBlock() Invalid block identifier " +
                           BlockIdentifierToString(identifier));
}

// The value can change with the first read or seek, when the slice table replaces the range found
// while opening; the same holds for the end.
ZqTimestamp StreamsStorageReader_5_1::GetStartTimestamp() { return ZqTimestamp(mImpl->mStart); }

ZqTimestamp StreamsStorageReader_5_1::GetEndTimestamp() { return ZqTimestamp(mImpl->mEnd); }

ZqTimestamp StreamsStorageReader_5_1::GetCurrentTimestamp() {
  const std::lock_guard lock(mImpl->mLock);
  return ZqTimestamp(mImpl->mCurrent);
}
