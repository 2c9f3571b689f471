// The recording-file helpers of ZqlFileUtils that know file versions, readers and writers.
#include <core/recording/format/ZqlFileUtils.h>

#include <core/recording/format/FileVersion.h>
#include <core/recording/format/Int16RecordingLayout.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/recording/format/OutputStreamsCompressionAdapter.h>
#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <core/recording/format/StreamsStorageWriterInt16.h>
#include <core/recording/format/StreamsStorageWriter_4_0.h>
#include <core/recording/format/StreamsStorageWriter_4_1.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/io/ZqSlicedFileIoStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/network/http/ZqHttpsConnector.h>
#include <zqf/network/http/ZqHttpsLimits.h>
#include <zqf/network/http/ZqHttpsSession.h>
#include <zqf/network/socket/ZqURL.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/text/ZqRedaction.h>
#include <zqf/text/ZqStringUtils.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqValue.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <system_error>

namespace {

// These signature texts are put in front of exception messages as they stand; they are plain
// strings and do not follow a change of the functions they name.
constexpr const char* kFindSignature = "static FileVersion ZqlFileUtils::FindStorageVersion(const std::string &)";
constexpr const char* kOutputSignature =
    "static std::shared_ptr<MultiplexedOutputStreams> ZqlFileUtils::GetCorrectOutputStreamForVersion(const "
    "std::string &, FileVersion, const std::map<std::string, BlockSourceFormat::FormatType> &)";
constexpr const char* kFormatSignature =
    "static BlockSourceFormat::FormatType ZqlFileUtils::FormatFromStreamAttributes(const ZqKeyValueList &)";
constexpr const char* kUnsupportedFormat = "StreamsStorageSynchronizer Unsupported fileformat";
constexpr const char* kInvalidVersion = "StreamsStorageSynchronizer invalid file version";

// The engine's, once it is made (ZqlFileUtils::SetOpenedRecordingObserver).
std::atomic<ZqlFileUtils::OpenedRecordingObserver> openedRecordingObserver{nullptr};

// The first 8 bytes of a stored byte stream: magic, major and minor version.
struct FilePrefix {
  std::array<char, 4> magic{};
  uint16_t major = 0;
  uint16_t minor = 0;
  // The same four bytes as the magic, read as a little-endian number. FindStorageVersion needs it
  // for version 3.2, which it recognises by a number rather than by letters.
  uint32_t firstWord = 0;

  // The text must have at least four characters, since four bytes are compared without looking for
  // its end. Both version numbers must match exactly, so a new minor version is not accepted until
  // a caller names it.
  bool Is(const char* text, uint16_t wantedMajor, uint16_t wantedMinor) const {
    return std::memcmp(magic.data(), text, 4) == 0 && major == wantedMajor && minor == wantedMinor;
  }
};

// Puts the numbers together byte by byte, lowest first, so the result does not depend on the byte
// order of the machine. The bytes "ZQLF", 5, 0, 1, 0 give major 5 and minor 1.
FilePrefix DecodePrefix(const std::array<unsigned char, 8>& bytes) {
  FilePrefix prefix;
  std::memcpy(prefix.magic.data(), bytes.data(), 4);
  // The fourth byte is cast before the shift, because shifting a value of 128 or more by 24 bits
  // would not fit a signed int.
  prefix.firstWord = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  prefix.major = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
  prefix.minor = static_cast<uint16_t>(bytes[6] | (bytes[7] << 8));
  return prefix;
}

// Goes to the start of the stream first, so the result does not depend on what was read before;
// afterwards the position is no longer where the caller had it.
FilePrefix ReadPrefix(ZqInputStream& stream) {
  std::array<unsigned char, 8> bytes{};
  stream.SetReadPosition(0);
  stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  return DecodePrefix(bytes);
}

constexpr const char* kInvalidEnumValue = "Invalid FileVersion enum value!";
constexpr size_t kPrefixBytes = 8;
// Long enough to include byte 13, the encryption scheme that IsEncryptedRecording reads from a
// remote prefix.
constexpr size_t kPrefix5Bytes = 22;
constexpr std::chrono::seconds kRemoteTimeout{5};
// The endings of recordings, without the dot, as every product names them.
constexpr const char* kEmptyBundle =
    "std::shared_ptr<MultiplexedInputStreams> (anonymous namespace)::OpenZqbundle(const std::string &, const "
    "MultiplexedInputStreams::PasswordOrDecryptionKey &, const std::function<bool (double)> &): ZqBundle did not "
    "contain any valid brellix recording.";

constexpr const char* kValidRecordingExtensions[] = {"zql", "zqls", "zqld", "vel", "vels", "zqlint16", "zqbundle"};

struct RemotePrefix {
  // Kept so that FindStorageVersion can name the server in its message when the remote bytes are
  // not a known format.
  std::string host;
  std::vector<uint8_t> bytes;
};

// The first `length` bytes of the recording whose https address the file at `path` holds, in one
// ranged request with a 5 s time-out. Throws for what is not an https address and a body of
// another length; a failed exchange and a status outside 2xx (its header fields logged) throw
// RemoteRecordingUnreachableException.
RemotePrefix FetchRemotePrefix(const std::string& path, size_t length) {
  // Trimming lets the file end in a line break or have blanks around the address.
  const std::string text = ZqStringUtils::Trim(ZqIoUtils::GetFileContentAsString(path));
  const ZqURL url = ZqURL::ParseURLComponents(text);
  // FindStorageVersion comes here for any file that begins with "http", so a plain http address
  // gets this far and is refused here.
  if (url.scheme != "https") {
    throw std::invalid_argument("Unsupported network protocol: " + url.scheme + "(" + text + ")");
  }
  // The port follows the host, which follows any user information: the first ":" of the
  // authority may be the user's.
  const ZqURL::AuthorityParts authority = url.SplitAuthority();
  // The address may hold a password at this point, so its text goes through RedactSecrets before
  // it becomes part of the message.
  if (authority.userInfo) {
    throw std::invalid_argument("ParseURLComponents: user information is not allowed in a recording's address: " +
                                ZqRedaction::RedactSecrets(text));
  }
  unsigned long port = 443;
  if (!authority.port.empty()) {
    const char* end = authority.port.data() + authority.port.size();
    const auto read = std::from_chars(authority.port.data(), end, port);
    // from_chars stops at the first character that is not a digit, so the end must be checked too:
    // "8443" is accepted, while "80a" stops early, and "0" and "70000" are outside the range.
    if (read.ec != std::errc() || read.ptr != end || port < 1 || port > 65535) {
      throw std::invalid_argument("ParseURLComponents: Port out of range: " + authority.port +
                                  " (a port is 1 to 65535)");
    }
  }
  // A fragment belongs to the client and never goes into a request.
  std::string target = url.path.empty() ? "/" : url.path;
  // The question mark is put back only when there is a query: path "/a.vel" with query "k=1" gives
  // "/a.vel?k=1", and an empty path has already become "/".
  if (!url.query.empty()) target += "?" + url.query;
  ZqHttpsLimits limits;
  limits.silence = kRemoteTimeout;
  limits.request = kRemoteTimeout;
  // Declared outside the try block so that status and length are judged after it. A body of the
  // wrong length thus keeps its own exception type instead of being reported as an unreachable
  // server.
  ZqHttpsSession::GetResponse response;
  try {
    ZqHttpsConnector connector(
        ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).GetAsioIoService());
    ZqHttpsSession session =
        connector.CreateSession(authority.host, static_cast<unsigned short>(port), std::nullopt, limits);
    // Both callbacks share ownership of the promise, so it stays alive for as long as either of
    // them may still be called.
    auto reply = std::make_shared<std::promise<ZqHttpsSession::GetResponse>>();
    std::future<ZqHttpsSession::GetResponse> done = reply->get_future();
    session.GetAsync(
        target, [reply](ZqHttpsSession::GetResponse answer) { reply->set_value(std::move(answer)); },
        [reply](ZqHttpsSession::Error error) {
          // The error is stored in the promise and thrown again by get() on the waiting thread, so
          // it reaches the same catch block as a failure to connect.
          reply->set_exception(std::make_exception_ptr(std::runtime_error(error.Description())));
        },
        0, static_cast<int64_t>(length));
    // Blocks the calling thread until one of the callbacks has answered. It must not be a thread
    // the callbacks themselves need in order to run, or the wait would not end.
    response = done.get();
  } catch (const std::exception& error) {
    // Whatever went wrong in the exchange becomes one exception type, which FindStorageVersion
    // tells apart from a server that answered with something that is no recording.
    throw RemoteRecordingUnreachableException(error.what());
  }
  if (response.status < 200 || response.status > 299) {
    for (const auto& [name, value] : response.fields) ZqPrintMessage("%s: %s", name.c_str(), value.c_str());
    throw RemoteRecordingUnreachableException(
        "ZqlFileUtils::GetFileVersion failed to retrive remote resource, got response code " +
        std::to_string(response.status) + " (" + path + ")");
  }
  // The callers copy 8 bytes or read byte 13 without checking the size again, so they rely on this
  // test for the exact length.
  if (response.body.size() != length) {
    throw InvalidInputStreamsException("ZqlFileUtils::GetFileVersion: Invalid header size, expected " +
                                       std::to_string(length) + " bytes, got " + std::to_string(response.body.size()) +
                                       " bytes");
  }
  return RemotePrefix{authority.host, response.body};
}

std::string DamagedText(const std::string& path) {
  return std::string(kFindSignature) + " Unsupported fileformat or damaged file: " + path;
}

// The folder's name without trailing separators, so that "take.zqlint16/" is recognised too.
std::string FolderExtension(const std::string& path) {
  // For "take.zqlint16/" the last component is empty, so the loop below steps to "take.zqlint16",
  // whose extension is ".zqlint16". The comparison with the root ends the loop for "/", whose
  // parent is itself.
  std::filesystem::path folder(path);
  while (!folder.empty() && folder.filename().empty() && folder != folder.root_path()) folder = folder.parent_path();
  return folder.extension().string();
}

// Returns true at the first stream whose "Type" equals one of the given texts. A null reader, a
// recording without streams and streams without a textual type give false.
bool HasTypeAmong(const std::shared_ptr<MultiplexedInputStreams>& reader, std::initializer_list<const char*> types) {
  if (!reader) return false;
  const uint64_t groups = reader->GetStreamGroupCount();
  for (uint64_t group = 0; group < groups; ++group) {
    const uint64_t streams = reader->GetStreamCount(group);
    for (uint64_t stream = 0; stream < streams; ++stream) {
      const ZqKeyValueList attributes = reader->GetStreamAttributes(StreamIdentifier{group, stream});
      if (!attributes.HasKey("Type")) continue;
      const ZqValue& type = attributes.Get("Type");
      // A type that is not a string is passed over before GetString is called, so one odd stream
      // does not stop the search in the others.
      if (type.GetValueType() != ZqValue::ZqValueType::String) continue;
      for (const char* wanted : types) {
        if (type.GetString() == wanted) return true;
      }
    }
  }
  return false;
}

}  // namespace

// Gives "Unknown" for a value it does not list instead of throwing, so it can be used while an
// error message is being put together.
std::string ZqlFileUtils::FileVersionToString(FileVersion version) {
  switch (version) {
    case FileVersion::Storage_Version_3_2:
      return "3.2";
    case FileVersion::Storage_Version_4_0:
      return "4.0";
    case FileVersion::Storage_Version_4_0_Sliced:
      return "4.0_sliced";
    case FileVersion::Storage_Version_4_1:
      return "4.1";
    case FileVersion::Storage_Version_Int16:
      return "int16";
    case FileVersion::Storage_Version_5_1:
      return "5.1";
    case FileVersion::Storage_Version_ZqBundle:
      return "zqbundle";
    case FileVersion::Storage_Version_ZqSimulation:
      return "zqsimulation";
    case FileVersion::Storage_Version_4_0_Over_Https:
      return "4.0_over_https";
    case FileVersion::Storage_Version_5_1_Over_Https:
      return "5.1_over_https";
    case FileVersion::Storage_Version_5_1_Sliced:
      return "5.1_sliced";
    default:
      return "Unknown";
  }
}

// Returns the ending with its dot. Several versions share one, such as 4.0 and 5.1, so an ending
// does not lead back to a version; FindStorageVersion reads the content for that.
std::string ZqlFileUtils::GetFileExtensionForVersion(FileVersion version) {
  switch (version) {
    case FileVersion::Unknown:
      throw std::runtime_error("ZqlFileUtils::GetFileExtensionForVersion: File version not read");
    case FileVersion::Storage_Version_3_2:
    case FileVersion::Storage_Version_4_0:
    case FileVersion::Storage_Version_5_1:
    case FileVersion::Storage_Version_4_0_Over_Https:
    case FileVersion::Storage_Version_5_1_Over_Https:
      return ".vel";
    case FileVersion::Storage_Version_4_0_Sliced:
    case FileVersion::Storage_Version_5_1_Sliced:
      return ".vels";
    case FileVersion::Storage_Version_4_1:
      return ".veld";
    case FileVersion::Storage_Version_Int16:
      return Int16RecordingLayout::kExtension;
    case FileVersion::Storage_Version_ZqBundle:
      return ".zqbundle";
    case FileVersion::Storage_Version_ZqSimulation:
      return ".zqsimulation";
    default:
      throw std::runtime_error("ZqlFileUtils::GetFileExtensionForVersion: Unknown file version");
  }
}

namespace {

// Compares text only and does not touch the file system, so it also answers for a path that does
// not exist yet. The length is tested first because the subtraction would wrap around for a path
// shorter than the ending.
bool EndsWithBundleExtension(const std::string& path) {
  const std::string extension = ZqlFileUtils::GetFileExtensionForVersion(FileVersion::Storage_Version_4_1);
  return path.size() >= extension.size() &&
         path.compare(path.size() - extension.size(), extension.size(), extension) == 0;
}

}  // namespace

// Of the endings, only that of version 4.1 qualifies, and RecordingSupportTruncation uses the same
// test.
bool ZqlFileUtils::RecordingSupportSimultaneousReadAndWrite(const std::string& path) {
  return EndsWithBundleExtension(path);
}

bool ZqlFileUtils::RecordingSupportTruncation(const std::string& path) { return EndsWithBundleExtension(path); }

// Chooses the version for a new recording. Internal and network drives get a single file whatever
// their limit says; for the other known kinds the limit decides.
FileVersion ZqlFileUtils::GetStorageFormatForPartition(const ZqStorageManager::Partition& partition) {
  // Removable and SD-card file systems may cap the size of one file (FAT32): record in slices there.
  constexpr uint64_t kLargestSingleFileLimit = 10'000'000'000ULL;
  switch (partition.storageType) {
    case ZqStorageType::InternalDrive:
    case ZqStorageType::NetworkDrive:
      return FileVersion::Storage_Version_5_1;
    case ZqStorageType::RemovableUSBStorage:
    case ZqStorageType::NonRemovableSDCardStorage:
    case ZqStorageType::RemovableSDCardStorage:
      // A FAT32 limit of 4,294,967,295 bytes is below 10,000,000,000 and gives the sliced version.
      // A limit of exactly 10,000,000,000 gives the single file, because the comparison is strict.
      return partition.fileSizeLimit < kLargestSingleFileLimit ? FileVersion::Storage_Version_5_1_Sliced
                                                               : FileVersion::Storage_Version_5_1;
    case ZqStorageType::Unknown:
      // Leaves the switch for the throw below, which also catches a value outside the enumeration.
      break;
  }
  throw std::invalid_argument(
      "static FileVersion ZqlFileUtils::GetStorageFormatForPartition(const ZqStorageManager::Partition &)"
      "Unhandled storage type for path " +
      partition.path);
}

// A folder is judged by its extension first and then by the streams inside it, a file by its first
// 8 bytes. A file that holds an address costs a network request of up to several seconds on each
// call. The function returns a known version or throws; it does not return Unknown.
FileVersion ZqlFileUtils::FindStorageVersion(const std::string& path) {
  std::error_code statusError;
  // The form with an error code does not throw for a missing path. Such a path is not a directory,
  // so it goes on to the file branch, where opening it has to report the problem.
  const auto status = std::filesystem::status(path, statusError);
  if (std::filesystem::is_directory(status)) {
    const std::string extension = FolderExtension(path);
    // These three kinds of folder are recognised by extension alone, and their content is not
    // looked at here.
    if (extension == ".zqsimulation") return FileVersion::Storage_Version_ZqSimulation;
    if (extension == Int16RecordingLayout::kExtension) return FileVersion::Storage_Version_Int16;
    if (extension == ".zqbundle") return FileVersion::Storage_Version_ZqBundle;

    const std::filesystem::path description = std::filesystem::path(path) / "meta.zqdesc";
    // Inside a 4.1 recording the description is itself a folder of slices, which is why a
    // directory is expected and opened as a sliced stream.
    if (std::filesystem::is_directory(description)) {
      auto stream = ZqSlicedFileIoStream::Open(description, ZqStream::Mode::Read);
      const FilePrefix prefix = ReadPrefix(*stream);
      // Minor versions 1 and 2 of the description both belong to storage version 4.1. With any
      // other prefix the folder counts as damaged and is not tried as a sliced recording.
      if (prefix.Is("ZQRD", 4, 1) || prefix.Is("ZQRD", 4, 2)) return FileVersion::Storage_Version_4_1;
      throw InvalidInputStreamsException(DamagedText(path));
    }
    // A folder that cannot be opened or read as slices, an ordinary folder for example, leaves
    // this block as InvalidInputStreamsException with the cause added to the text.
    try {
      auto stream = ZqSlicedFileIoStream::Open(path, ZqStream::Mode::Read);
      const FilePrefix prefix = ReadPrefix(*stream);
      if (prefix.Is("ZQLF", 4, 0)) return FileVersion::Storage_Version_4_0_Sliced;
      if (prefix.Is("ZQLF", 5, 1)) return FileVersion::Storage_Version_5_1_Sliced;
      throw InvalidInputStreamsException(DamagedText(path));
    } catch (const std::exception& error) {
      throw InvalidInputStreamsException(DamagedText(path) + error.what());
    }
  }

  const auto stream = ZqFileIoStream::Open(path, ZqStream::Mode::Read);
  const FilePrefix prefix = ReadPrefix(*stream);
  // Tested before the letters, because version 3.2 has no magic text and is known by its first
  // word alone.
  if (prefix.firstWord == 32) return FileVersion::Storage_Version_3_2;
  if (prefix.Is("ZQLF", 4, 0)) return FileVersion::Storage_Version_4_0;
  if (prefix.Is("ZQLF", 5, 1)) return FileVersion::Storage_Version_5_1;
  // Neither a number nor a known magic, but the beginning of an address: the recording lies on a
  // server, and the same prefix test is repeated on the bytes fetched from there.
  if (std::memcmp(prefix.magic.data(), "http", 4) == 0) {
    try {
      const RemotePrefix remote = FetchRemotePrefix(path, kPrefixBytes);
      std::array<unsigned char, kPrefixBytes> bytes{};
      // FetchRemotePrefix has made sure that exactly kPrefixBytes bytes came back, so the copy
      // stays within both buffers.
      std::memcpy(bytes.data(), remote.bytes.data(), kPrefixBytes);
      const FilePrefix decoded = DecodePrefix(bytes);
      if (decoded.Is("ZQLF", 4, 0)) return FileVersion::Storage_Version_4_0_Over_Https;
      if (decoded.Is("ZQLF", 5, 1)) return FileVersion::Storage_Version_5_1_Over_Https;
      throw InvalidInputStreamsException("ZqlFileUtils::GetFileVersion: Unsupported fileformat at " + remote.host +
                                         " (" + std::string(decoded.magic.data(), 4) + ") (" +
                                         std::to_string(decoded.major) + "," + std::to_string(decoded.minor) + ")");
    } catch (const RemoteRecordingUnreachableException& error) {
      // This handler has to come before the general one, which would otherwise turn an unreachable
      // server into an invalid recording. The type is kept and the path is added.
      throw RemoteRecordingUnreachableException("ZqlFileUtils::GetFileVersion failed to retrive remote resource: " +
                                                std::string(error.what()) + " (" + path + ")");
    } catch (const std::exception& error) {
      // Also receives the exception thrown just above for an unknown remote format and the
      // std::invalid_argument for a refused address, so both leave as
      // InvalidInputStreamsException.
      throw InvalidInputStreamsException("ZqlFileUtils::GetFileVersion failed to retrive remote resource: " +
                                         std::string(error.what()) + " (" + path + ")");
    }
  }
  throw InvalidInputStreamsException("ZqlFileUtils::GetFileVersion Unsupported fileformat: " + path + " (" +
                                     std::string(prefix.magic.data(), 4) + ") (" + std::to_string(prefix.major) + "," +
                                     std::to_string(prefix.minor) + ")");
}

// True where the recording's own byte stream is cut into slices. Version 4.1 gives false although
// its description is stored in slices. A new version must be listed here, as the default branch
// throws.
bool ZqlFileUtils::FileVersionIsSliced(FileVersion version) {
  switch (version) {
    case FileVersion::Storage_Version_4_0_Sliced:
    case FileVersion::Storage_Version_5_1_Sliced:
      return true;
    case FileVersion::Unknown:
    case FileVersion::Storage_Version_3_2:
    case FileVersion::Storage_Version_4_0:
    case FileVersion::Storage_Version_4_1:
    case FileVersion::Storage_Version_Int16:
    case FileVersion::Storage_Version_5_1:
    case FileVersion::Storage_Version_ZqBundle:
    case FileVersion::Storage_Version_ZqSimulation:
    case FileVersion::Storage_Version_4_0_Over_Https:
    case FileVersion::Storage_Version_5_1_Over_Https:
      return false;
    default:
      throw std::runtime_error(kInvalidEnumValue);
  }
}

// Tells whether a version can be encrypted, not whether a given recording is; IsEncryptedRecording
// answers that from the prefix.
bool ZqlFileUtils::FileVersionSupportsEncryption(const FileVersion& version) {
  switch (version) {
    case FileVersion::Storage_Version_5_1:
    case FileVersion::Storage_Version_5_1_Over_Https:
    case FileVersion::Storage_Version_5_1_Sliced:
      return true;
    case FileVersion::Unknown:
    case FileVersion::Storage_Version_3_2:
    case FileVersion::Storage_Version_4_0:
    case FileVersion::Storage_Version_4_0_Sliced:
    case FileVersion::Storage_Version_4_1:
    case FileVersion::Storage_Version_Int16:
    case FileVersion::Storage_Version_ZqBundle:
    case FileVersion::Storage_Version_ZqSimulation:
    case FileVersion::Storage_Version_4_0_Over_Https:
      return false;
    default:
      throw std::runtime_error(kInvalidEnumValue);
  }
}

// Needs no password, because the encryption scheme stands in the unencrypted prefix. Versions
// without encryption return false after the version has been found.
bool ZqlFileUtils::IsEncryptedRecording(const std::filesystem::path& path) {
  const FileVersion version = FindStorageVersion(path.string());
  switch (version) {
    case FileVersion::Storage_Version_5_1:
      // The opened stream is a temporary that lives until the end of the whole expression, so it
      // remains valid while the prefix is read and is released afterwards.
      return ParseFilePrefix_5_X(*ZqFileIoStream::Open(path, ZqStream::Mode::Read)).encryptionScheme == 1;
    case FileVersion::Storage_Version_5_1_Sliced:
      return ParseFilePrefix_5_X(*ZqSlicedFileIoStream::Open(path, ZqStream::Mode::Read)).encryptionScheme == 1;
    case FileVersion::Storage_Version_5_1_Over_Https: {
      // The remote recording's own prefix tells, not the text of the local file.
      const RemotePrefix remote = FetchRemotePrefix(path.string(), kPrefix5Bytes);
      // The same byte that ParseFilePrefix_5_X takes as the encryption scheme. The fetched length
      // of 22 guarantees that it is there.
      return remote.bytes[13] == 1;
    }
    case FileVersion::Storage_Version_3_2:
    case FileVersion::Storage_Version_4_0:
    case FileVersion::Storage_Version_4_0_Sliced:
    case FileVersion::Storage_Version_4_1:
    case FileVersion::Storage_Version_Int16:
    case FileVersion::Storage_Version_ZqBundle:
    case FileVersion::Storage_Version_ZqSimulation:
    case FileVersion::Storage_Version_4_0_Over_Https:
      return false;
    // Unlike in the two functions above, Unknown ends here as well and throws, since without a
    // version there is no answer about encryption.
    default:
      throw std::runtime_error(kInvalidEnumValue);
  }
}

// Judges the name alone. FolderContainsRecordings and the opening of a bundle both depend on it,
// so an ending missing from the list makes them pass over such entries.
bool ZqlFileUtils::HasRecordingExtension(const std::string& path) {
  const std::string ending = ZqFileSystemUtils::GetEndingForString(path, false);
  for (const char* valid : kValidRecordingExtensions) {
    if (ending == valid) return true;
  }
  return false;
}

// Takes the two version numbers with the lower byte first and the schemes from bytes 12 and 13. It
// checks neither the magic nor the version, so the caller must already know that the stream is a
// 5.x recording.
ZqFilePrefix_5_X ParseFilePrefix_5_X(ZqInputStream& stream) {
  ZqFilePrefixLiteral_5_X literal{};
  ParseFilePrefixLiteral_5_X(stream, literal);
  ZqFilePrefix_5_X prefix;
  prefix.major = static_cast<uint16_t>(literal[4] | (literal[5] << 8));
  prefix.minor = static_cast<uint16_t>(literal[6] | (literal[7] << 8));
  prefix.hashingScheme = literal[12];
  prefix.encryptionScheme = literal[13];
  return prefix;
}

// Reads from the start of the stream as many bytes as the literal type holds, and leaves the
// position behind them.
void ParseFilePrefixLiteral_5_X(ZqInputStream& stream, ZqFilePrefixLiteral_5_X& literal) {
  stream.SetReadPosition(0);
  stream.Read(literal.data(), static_cast<int64_t>(literal.size()));
}

// Finds the version, gets a reader for it, hands over the callbacks, opens it and wraps it in a
// decoder where one is needed. The caller receives an open reader or an exception, not null, as
// far as the steps here decide it.
std::shared_ptr<MultiplexedInputStreams> ZqlFileUtils::GetCorrectInputStreamForFile(
    const std::string& path, const ZqPasswordOrDecryptionKey& passwordOrKey,
    const std::function<bool(double)>& progress) {
  const FileVersion version = FindStorageVersion(path);
  const auto number = static_cast<int32_t>(version);
  // Only the numbers 1 to 12 may reach the registry. A version added with a higher number is
  // refused here until this limit is raised.
  if (number <= 0 || number > 12 || version == FileVersion::Storage_Version_Invalid) {
    throw std::runtime_error(kInvalidVersion);
  }
  if (version == FileVersion::Storage_Version_3_2) {
    throw ZqException(ZqErrorKind::Unsupported, "ZqlFileUtils::GetCorrectInputStreamForFile: '" + path +
                                                    "' is a recording of the legacy format 3.2, which cannot be read");
  }
  std::shared_ptr<MultiplexedInputStreams> reader = MultiplexedInputStreamsRegistry::Create(version);
  // A bundle is opened here only when no reader is registered for it; a registered one takes
  // precedence and goes the normal way below.
  if (!reader && version == FileVersion::Storage_Version_ZqBundle) {
    // The bundle's recordings in listing order; the last one opened is the bundle's reader.
    std::shared_ptr<MultiplexedInputStreams> last;
    for (const std::string& entry : ZqFileSystemUtils::ListFolderContents(path, false)) {
      if (!HasRecordingExtension(entry)) continue;
      // The call repeats the whole procedure for each entry, so a nested bundle works too. Every
      // recording is really opened, and one that fails ends the opening of the bundle with its
      // exception.
      last = GetCorrectInputStreamForFile((std::filesystem::path(path) / entry).string(), passwordOrKey, progress);
    }
    if (!last) throw std::runtime_error(kEmptyBundle);
    // Returned as it is, because the inner call has already reported it to the observer and added
    // the decoder.
    return last;
  }
  // A null reader means that nothing is registered for this version, which is reported with the
  // version's name instead of being followed as a pointer.
  if (!reader) {
    throw std::runtime_error("ZqlFileUtils::GetCorrectInputStreamForFile: recordings of version " +
                             FileVersionToString(version) + " cannot be read here: '" + path + "'");
  }
  // Progress and password callbacks are set before Open, so that they are in place while it works
  // on the file.
  reader->SetProgressCallback(progress);
  reader->SetDecryptionKeyPasswordCallback(passwordOrKey);
  reader->Open(path);
  // The pointer is loaded once and kept, so a change from another thread cannot make it null
  // between the test and the call. The observer gets the reader itself, before a decoder is put
  // around it.
  if (const OpenedRecordingObserver observer = openedRecordingObserver.load()) observer(path, reader);
  return AddInputDecoderAdapterIfNeeded(std::move(reader));
}

// There is room for one observer: a new one replaces the last, and a null pointer turns reporting
// off. Recordings that are already open are not reported afterwards.
void ZqlFileUtils::SetOpenedRecordingObserver(OpenedRecordingObserver observer) {
  openedRecordingObserver.store(observer);
}

std::shared_ptr<MultiplexedOutputStreams> ZqlFileUtils::GetCorrectOutputStreamForVersion(
    const std::string& path, FileVersion version,
    const std::map<std::string, BlockSourceFormat::FormatType>& compressionFormats) {
  std::error_code error;
  // symlink_status does not follow a link, so even a link whose target is missing counts as an
  // existing path and is not written through.
  const auto status = std::filesystem::symlink_status(path, error);
  // The type none means that the status could not be read. That case is let through, and the
  // opening further down meets the real error.
  if (status.type() != std::filesystem::file_type::none && status.type() != std::filesystem::file_type::not_found) {
    throw std::runtime_error(std::string(kOutputSignature) + " Trying to write to existing path: '" + path + "'");
  }
  std::shared_ptr<MultiplexedOutputStreams> writer;
  switch (version) {
    case FileVersion::Storage_Version_Int16:
      writer = std::make_shared<StreamsStorageWriterInt16>();
      break;
    case FileVersion::Storage_Version_4_0:
      writer = std::make_shared<StreamsStorageWriter_4_0>(false);
      break;
    case FileVersion::Storage_Version_4_0_Sliced:
      writer = std::make_shared<StreamsStorageWriter_4_0_Sliced>();
      break;
    case FileVersion::Storage_Version_4_1:
      writer = std::make_shared<StreamsStorageWriter_4_1>();
      break;
    case FileVersion::Storage_Version_5_1:
      writer = std::make_shared<StreamsStorageWriter_5_1>();
      break;
    case FileVersion::Storage_Version_5_1_Sliced:
      writer = std::make_shared<StreamsStorageWriter_5_1_Sliced>();
      break;
    case FileVersion::Unknown:
    case FileVersion::Storage_Version_ZqBundle:
    case FileVersion::Storage_Version_ZqSimulation:
    case FileVersion::Storage_Version_4_0_Over_Https:
    case FileVersion::Storage_Version_5_1_Over_Https:
      // These versions can be found on reading but have no writer here. Each is listed so that it
      // gets this message rather than the one for an invalid version.
      throw std::runtime_error(kUnsupportedFormat);
    case FileVersion::Storage_Version_3_2:
      throw std::runtime_error("ZqlFileUtils::GetCorrectOutputStreamForVersion: writing recordings of version " +
                               FileVersionToString(version) + " is not supported");
    default:
      throw std::runtime_error(kInvalidVersion);
  }
  // A map that cannot work is refused before the file is made.
  if (!compressionFormats.empty()) OutputStreamsCompressionAdapter::CheckFormatMap(compressionFormats);
  // A writer of one file opens it for writing, whatever is there: the name is taken first, so
  // that another program that chose it in the same moment writes a file of its own. The writers
  // of folders make them so already.
  const bool oneFile = version == FileVersion::Storage_Version_4_0 || version == FileVersion::Storage_Version_5_1;
  if (oneFile) {
    // O_CREAT with O_EXCL creates the file or fails in one step, which closes the gap between the
    // status check above and this point. O_NOFOLLOW refuses a link as the last component.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
      throw std::runtime_error(std::string(kOutputSignature) + " Trying to write to existing path: '" + path + "'");
    }
    // The descriptor is not needed any longer: the empty file now holds the name, and the writer
    // opens it by its path. Errors other than EEXIST are left for the writer to run into.
    if (fd >= 0) ::close(fd);
  }
  try {
    writer->Open(path);
  } catch (...) {
    // Takes away the file made above, so a failed start does not leave an empty recording behind.
    // The form with an error code keeps a failing removal from replacing the exception that is
    // thrown on.
    if (oneFile) std::filesystem::remove(path, error);
    throw;
  }
  // Without a format map the caller gets the plain writer; otherwise the adapter is put around the
  // writer, which is already open by then.
  if (compressionFormats.empty()) return writer;
  return std::make_shared<OutputStreamsCompressionAdapter>(writer, compressionFormats);
}

// Looks at "Type" first and then at the format key belonging to it. "VideoStream" with
// "VideoFormat" set to "H264" gives Video::H264.
BlockSourceFormat::FormatType ZqlFileUtils::FormatFromStreamAttributes(const ZqKeyValueList& attributes) {
  // A missing key and a value that is not a string both give an empty text. That equals none of
  // the names below, so such attributes end in the exception.
  const auto text = [&attributes](const char* key) -> std::string {
    if (!attributes.HasKey(key)) return {};
    const ZqValue& value = attributes.Get(key);
    return value.GetValueType() == ZqValue::ZqValueType::String ? value.GetString() : std::string();
  };
  const std::string type = text("Type");
  if (type == "ArrayAudio") {
    const std::string format = text("ArrayAudioFormat");
    if (format == "Int16Interleaved") return BlockSourceFormat::ArrayAudio::PcmSignedInt16;
    if (format == "Compressed") return BlockSourceFormat::ArrayAudio::FLAC;
  } else if (type == "VideoStream") {
    const std::string format = text("VideoFormat");
    if (format == "MotionJpeg") return BlockSourceFormat::Video::JPEG;
    if (format == "H264") return BlockSourceFormat::Video::H264;
  } else if (type == "GeoPosition") {
    const std::string format = text("GeoPositionFormat");
    if (format == "GNSS_1_0") return BlockSourceFormat::GeoPosition::GNSS_1_0;
    if (format == "Merrow1_0") return BlockSourceFormat::GeoPosition::Merrow1_0;
    if (format == "Gpsd3_9") return BlockSourceFormat::GeoPosition::Gpsd_Json_v_3_9;
  }
  // Reached both by an unknown type and by a known type whose format has no match, because the
  // inner tests fall through.
  throw std::runtime_error(std::string(kFormatSignature) + " Failed to identify format from stream atributes.");
}

// The reverse of the video part of FormatFromStreamAttributes: a name returned here must be
// accepted there, so the two have to be changed together.
std::string ZqlFileUtils::GetStreamFormatAttributeForVideoFormat(const BlockSourceFormat::FormatType& format) {
  if (format == BlockSourceFormat::Video::H264) return "H264";
  if (format == BlockSourceFormat::Video::JPEG) return "MotionJpeg";
  throw std::runtime_error(
      "static std::string ZqlFileUtils::GetStreamFormatAttributeForVideoFormat(const BlockSourceFormat::FormatType &) "
      "Unknown video format " +
      format.Text());
}

// The array audio counterpart, again paired with FormatFromStreamAttributes: FLAC is written as
// "Compressed" and read back from that name as FLAC.
std::string ZqlFileUtils::GetStreamFormatAttributeForArrayAudioFormat(const BlockSourceFormat::FormatType& format) {
  if (format == BlockSourceFormat::ArrayAudio::PcmSignedInt16) return "Int16Interleaved";
  if (format == BlockSourceFormat::ArrayAudio::FLAC) return "Compressed";
  throw std::runtime_error(
      "static std::string ZqlFileUtils::GetStreamFormatAttributeForArrayAudioFormat(const "
      "BlockSourceFormat::FormatType "
      "&) Unknown array audio format " +
      format.Text());
}

// Two type names count as array audio, so a recording is found whether its streams carry the plain
// or the compressed type.
bool ZqlFileUtils::ContainsArrayAudio(const std::shared_ptr<MultiplexedInputStreams>& reader) {
  return HasTypeAmong(reader, {"ArrayAudio", "ArrayAudioCompressed"});
}

// The whole type name is compared, so a stream of type "ArrayAudio" does not count as "Audio"
// here.
bool ZqlFileUtils::ContainsOmniAudio(const std::shared_ptr<MultiplexedInputStreams>& reader) {
  return HasTypeAmong(reader, {"Audio"});
}

bool ZqlFileUtils::ContainsVideo(const std::shared_ptr<MultiplexedInputStreams>& reader) {
  return HasTypeAmong(reader, {"VideoStream"});
}
