#pragma once

#include <core/recording/format/ZqRecordingDecryption.h>
#include <zqf/platform/ZqStorageManager.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class StreamGroupSource;
class MultiplexedInputStreams;
class MultiplexedOutputStreams;
class ZqKeyValueList;
enum class FileVersion : int32_t;
namespace BlockSourceFormat {
class FormatType;
}

// Helpers around recording files.
class ZqlFileUtils {
 public:
  // The duration as text ("90 seconds", "2 minutes", "1 hour 5 minutes", ...).
  static std::string GetHumanFriendlyDuration(double seconds);

  // The identifiers of a stream-group source: the first 8 lower-case hexadecimal digits of the
  // SHA-1 of the compact JSON text of a key-value list. They name recordings, so the lists
  // hashed are persistent.
  //
  // From the array group's key-value form; without an array group, logs the warning
  // "CalculateUniqueIdentifier: Source does not have array group, the identifier is not
  // guaranteed to be persistent." and returns the legacy identifier.
  static std::string CalculateUniqueIdentifier(const StreamGroupSource& source);
  // From {"groups": [{"attributes": group attributes, "streams": [stream attributes, ...]}, ...]}
  // over the source's input stream groups in order.
  static std::string CalculateLegacyUniqueIdentifier(const StreamGroupSource& source);

  // "Unknown", "3.2", "4.0", "4.0_sliced", "4.1", "int16", "5.1", "zqbundle", "zqsimulation",
  // "4.0_over_https", "5.1_over_https", "5.1_sliced"; "Unknown" for 7 and values above 12.
  static std::string FileVersionToString(FileVersion version);
  // The extension with its dot. Throws std::runtime_error
  // "ZqlFileUtils::GetFileExtensionForVersion: File version not read" for 0 and "...: Unknown
  // file version" for 7 and values above 12. The product's own extensions of the single-file,
  // sliced and 4.1 versions are ".vel", ".vels" and ".veld".
  static std::string GetFileExtensionForVersion(FileVersion version);
  // The version new recordings are written in on the partition: 5.1 on internal and network
  // drives; on USB and SD-card storage 5.1 sliced when one file may hold less than
  // 10,000,000,000 bytes, else 5.1. Throws std::invalid_argument "static FileVersion
  // ZqlFileUtils::GetStorageFormatForPartition(const ZqStorageManager::Partition &)Unhandled
  // storage type for path <path>" for any other storage type.
  static FileVersion GetStorageFormatForPartition(const ZqStorageManager::Partition& partition);
  // The version of the recording at the path, from a folder's extension or a file's first 8
  // bytes. Throws InvalidInputStreamsException for an unknown or damaged recording; errors of
  // the file (not found, shorter than 8 bytes) pass through. A file holding an https address
  // is told apart by the remote recording's prefix (10 or 11); a resource that cannot be
  // fetched throws InvalidInputStreamsException "ZqlFileUtils::GetFileVersion failed to retrive
  // remote resource: ...".
  static FileVersion FindStorageVersion(const std::string& path);
  // Whether the recording at the path may be read while it is written, and whether it can be
  // cut at its start: both true exactly for 4.1/4.2 bundles, whose path ends with the bundle
  // extension of GetFileExtensionForVersion (compared byte by byte); false for every other format.
  static bool RecordingSupportSimultaneousReadAndWrite(const std::string& path);
  static bool RecordingSupportTruncation(const std::string& path);

  // An opened reader of the recording at the path: its version's registered reader, given the
  // progress callback and the key, then opened (and passed through
  // AddInputDecoderAdapterIfNeeded). Throws std::runtime_error for a version without
  // a reader here; detection and open errors pass through. Tells the engine's streams lifetime
  // manager, when there is one.
  static std::shared_ptr<MultiplexedInputStreams> GetCorrectInputStreamForFile(
      const std::string& path, const ZqPasswordOrDecryptionKey& passwordOrKey,
      const std::function<bool(double)>& progress);
  // The reader behind an InputStreamsDecompressionAdapter when a stream's "Type" is exactly
  // "ArrayAudioCompressed"; otherwise the reader itself. GetCorrectInputStreamForFile passes
  // every reader through it.
  static std::shared_ptr<MultiplexedInputStreams> AddInputDecoderAdapterIfNeeded(
      std::shared_ptr<MultiplexedInputStreams> reader);
  // A writer of the version opened at the path, which must not exist yet. Throws std::runtime_error
  // "static std::shared_ptr<MultiplexedOutputStreams> ZqlFileUtils::GetCorrectOutputStreamForVersion(
  // const std::string &, FileVersion, const std::map<std::string, BlockSourceFormat::FormatType> &)
  // Trying to write to existing path: '<path>'", "StreamsStorageSynchronizer Unsupported
  // fileformat" (0, 8 to 11), "StreamsStorageSynchronizer invalid file version" (7, above 12), a
  // "not supported" error for versions without a writer here, and the refusal of a format map
  // that cannot work (OutputStreamsCompressionAdapter::CheckFormatMap), all before the file is
  // made. With a non-empty map the writer comes behind an OutputStreamsCompressionAdapter.
  static std::shared_ptr<MultiplexedOutputStreams> GetCorrectOutputStreamForVersion(
      const std::string& path, FileVersion version,
      const std::map<std::string, BlockSourceFormat::FormatType>& compressionFormats);

  // The block format named by a stream's "Type" and its format attribute.
  static BlockSourceFormat::FormatType FormatFromStreamAttributes(const ZqKeyValueList& attributes);
  // "H264" or "MotionJpeg".
  static std::string GetStreamFormatAttributeForVideoFormat(const BlockSourceFormat::FormatType& format);
  // "Int16Interleaved" or "Compressed".
  static std::string GetStreamFormatAttributeForArrayAudioFormat(const BlockSourceFormat::FormatType& format);

  // Whether a stream of the reader has the "Type" "ArrayAudio" or "ArrayAudioCompressed", "Audio",
  // "VideoStream".
  static bool ContainsArrayAudio(const std::shared_ptr<MultiplexedInputStreams>& reader);
  static bool ContainsOmniAudio(const std::shared_ptr<MultiplexedInputStreams>& reader);
  static bool ContainsVideo(const std::shared_ptr<MultiplexedInputStreams>& reader);
};
