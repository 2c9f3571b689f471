#pragma once

#include <core/recording/format/ZqRecordingDecryption.h>
#include <zqf/platform/ZqStorageManager.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class StreamGroupSource;
class SeekableStreamGroupSource;
class MultiplexedInputStreams;
struct MultiplexedStreamBlock;
class ZqInputStream;
class MultiplexedOutputStreams;
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
enum class FileVersion : int32_t;
namespace BlockSourceFormat {
class FormatType;
}

// Helpers around recording files.
class ZqlFileUtils {
 public:
  // The hooks through which a copy of a recording is changed, four ordered lists. Hooks of one
  // list run in order, each on the result of the one before; every hook runs, also after an
  // earlier one dropped the item (it then gets an empty optional and may bring it back). Copied
  // by value; hooks must answer the same each time they are asked.
  struct StreamDataManipulator {
    // The source attributes to the new ones.
    using SourceHook = std::function<ZqKeyValueList(ZqKeyValueList)>;
    // (input group, attributes) to the new attributes; none drops the group.
    using GroupHook = std::function<std::optional<ZqKeyValueList>(size_t, std::optional<ZqKeyValueList>)>;
    // (input group, input stream, attributes, the stream's target block format) to the new
    // attributes; none drops the stream.
    using StreamHook = std::function<std::optional<ZqKeyValueList>(size_t, size_t, std::optional<ZqKeyValueList>,
                                                                   const BlockSourceFormat::FormatType&)>;
    // A block to the block written; null drops it.
    using BlockHook =
        std::function<std::shared_ptr<const MultiplexedStreamBlock>(std::shared_ptr<const MultiplexedStreamBlock>)>;

    std::vector<SourceHook> sourceHooks;
    std::vector<GroupHook> groupHooks;
    std::vector<StreamHook> streamHooks;
    std::vector<BlockHook> blockHooks;
  };

  // What a standard file name is made of.
  struct FileNamingMetadata {
    ZqTimestamp startTime;         // the first timestamp of the recording
    ZqTimestamp endTime;           // its last timestamp
    std::string uniqueIdentifier;  // of the recorded source, as a rule 8 hexadecimal digits
    FileVersion fileVersion{};     // decides the extension
  };

  // "<start>_to_<end>[_<identifier>]<extension of the version>", both times as file-name
  // friendly UTC text; the identifier only when the product's configuration asks for it
  // (uniqueIdInFileNames) and it is not empty, as FileNameSafeIdentifier writes it. Errors of
  // GetFileExtensionForVersion pass through ("ZqlFileUtils::GetFileExtensionForVersion: File version not read" for 0).
  static std::string CalculateRecordingStandardFileName(const FileNamingMetadata& metadata);
  // The same with the product's choice given by the caller.
  static std::string CalculateRecordingStandardFileName(const FileNamingMetadata& metadata, bool withUniqueIdentifier);
  // The name of an open recording: its start and end positions, its unique identifier and the
  // version found at the recording's path (the group itself does not tell its path).
  static std::string CalculateRecordingStandardFileName(const SeekableStreamGroupSource& group,
                                                        const std::string& path);
  // The name of the recording at the path, read with the recording's reader: its first and last
  // timestamps and, when the product asks for identifiers, the identifier of the array group its
  // attributes describe (without one, the legacy identifier over its group and stream
  // attributes). An encrypted recording throws std::runtime_error
  // "ZqlFileUtils::CalculateRecordingStandardFileName: encrypted files not supported".
  static std::string CalculateRecordingStandardFileName(const std::string& path);
  // Renames the recording to its standard name in its folder and returns the new path. Never
  // replaces: when the name is taken by anything else, throws std::runtime_error
  // "ZqlFileUtils::RenameRecordingToStandardName: <new path> exists, <path> keeps its name"
  // and both stay as they were; a failing rename throws std::system_error. A recording that has
  // its standard name already stays.
  static std::string RenameRecordingToStandardName(const std::string& path);
  // Gives a recording that has just been finished its standard name in its folder and returns
  // the new path: the name read from the recording, as CalculateRecordingStandardFileName(path)
  // gives it, or for a recording that cannot be read so (encrypted, damaged) the name of the
  // metadata. Never replaces: when that name is taken, the first free of "<name>_1<extension>",
  // "<name>_2<extension>", ... (before the extension's dot). With `sync` the recording reaches
  // the disk before its new name does (ZqFileSystemUtils::RenameWithoutReplacing). Errors of the
  // metadata's name and of the move (std::system_error) pass on; the recording keeps its name.
  static std::string RenameRecordingToFreeStandardName(const std::string& path, const FileNamingMetadata& metadata,
                                                       bool sync);
  // The path when it names nothing, else the first of "<stem>_1<extension>", "<stem>_2<extension>",
  // ... that names nothing: where a recording begun in the same second as another goes.
  static std::string FreeRecordingPath(const std::string& path);
  // The identifier as it stands in a file name: letters, digits, "-", "_" and "." stay, every
  // other byte ("/" and spaces too) becomes "_", so that the name stays in its folder.
  static std::string FileNameSafeIdentifier(const std::string& identifier);
  // Whether an entry of the folder (not its sub-folders, not names beginning with a dot) has a
  // recording extension of the product or one of the further endings (without dot, exact).
  static bool FolderContainsRecordings(const std::string& folder, const std::vector<std::string>& endings);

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
  // remote resource: ...", of the kind RemoteRecordingUnreachableException when the server gave
  // no answer to use (no connection, a time-out, a status outside 2xx).
  static FileVersion FindStorageVersion(const std::string& path);
  // True for the sliced versions (3, 12), false for the others; std::runtime_error "Invalid
  // FileVersion enum value!" for 7 and values above 12.
  static bool FileVersionIsSliced(FileVersion version);
  // True for the versions that may be enciphered (6, 11, 12), false for the others; the same
  // error as FileVersionIsSliced.
  static bool FileVersionSupportsEncryption(const FileVersion& version);
  // Whether the recording is a 5.1 one whose prefix names encryption scheme 1. For a recording
  // reached over HTTPS the remote recording's own prefix is fetched (one ranged request).
  // Detection errors pass on; "Invalid FileVersion enum value!" for a version that is none.
  static bool IsEncryptedRecording(const std::filesystem::path& path);
  // Whether the path's ending (after its last dot) is one of the recording extensions "zql",
  // "zqls", "zqld", "vel", "vels", "zqlint16" and "zqbundle".
  static bool HasRecordingExtension(const std::string& path);
  // Whether the recording at the path may be read while it is written, and whether it can be
  // cut at its start: both true exactly for 4.1/4.2 bundles, whose path ends with the bundle
  // extension of GetFileExtensionForVersion (compared byte by byte); false for every other format.
  static bool RecordingSupportSimultaneousReadAndWrite(const std::string& path);
  static bool RecordingSupportTruncation(const std::string& path);

  // An opened reader of the recording at the path: its version's registered reader, given the
  // progress callback and the key, then opened (and passed through
  // AddInputDecoderAdapterIfNeeded). Throws std::runtime_error for a version without
  // a reader here; detection and open errors pass through. Tells the observer of opened
  // recordings, when one is installed.
  static std::shared_ptr<MultiplexedInputStreams> GetCorrectInputStreamForFile(
      const std::string& path, const ZqPasswordOrDecryptionKey& passwordOrKey,
      const std::function<bool(double)>& progress);
  // Told of every recording that GetCorrectInputStreamForFile opened, with its reader (before
  // the decoder adapter). The engine installs one that tells the module filling its streams
  // lifetime manager's role; without one, nobody is told. Installed before recordings are opened;
  // called on the opening thread.
  using OpenedRecordingObserver = void (*)(const std::string& path,
                                           const std::shared_ptr<MultiplexedInputStreams>& reader);
  static void SetOpenedRecordingObserver(OpenedRecordingObserver observer);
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
  // One entry of "ChangesVsOriginal": this product, now, this host and the description.
  static ZqKeyValueList ChangeNote(const std::string& description);
  // "H264" or "MotionJpeg".
  static std::string GetStreamFormatAttributeForVideoFormat(const BlockSourceFormat::FormatType& format);
  // "Int16Interleaved" or "Compressed".
  static std::string GetStreamFormatAttributeForArrayAudioFormat(const BlockSourceFormat::FormatType& format);

  // Whether a stream of the reader has the "Type" "ArrayAudio" or "ArrayAudioCompressed", "Audio",
  // "VideoStream".
  static bool ContainsArrayAudio(const std::shared_ptr<MultiplexedInputStreams>& reader);
  static bool ContainsOmniAudio(const std::shared_ptr<MultiplexedInputStreams>& reader);
  static bool ContainsVideo(const std::shared_ptr<MultiplexedInputStreams>& reader);

  // Writes the reader's header into the writer through the hooks: the count of kept groups, the
  // source attributes, then per kept group its attributes, the count of its kept streams and
  // their attributes (stream hooks with the target format Unknown). Kept groups and streams are
  // numbered one after another.
  static void CopyHeaderAttributes(const std::shared_ptr<MultiplexedInputStreams>& reader,
                                   const std::shared_ptr<MultiplexedOutputStreams>& writer,
                                   StreamDataManipulator manipulator);
  // Copies the recording (the time range from start to end when both are not 0, else all of it)
  // into a new recording of the version at the output path, transcoding array-audio and video
  // streams to the targets (Unknown keeps a stream's format) and passing header and blocks
  // through the hooks. Blocks are written in time order; blocks of dropped groups and streams
  // are left out, the others renumbered as the header numbers them. What changed is appended to
  // the source attribute "ChangesVsOriginal". Progress: 0.0 "Starting raw export", "Exporting
  // (<speed>x, <throughput>/sec)" at most ten times a second, 1.0 "Finishing..." (or "Aborting..."
  // after a cancel). The copy is written to "<output without ending>-<now>.zqr" beside the
  // output and replaces an existing output only when it is complete; a cancel or a failure
  // leaves the old output and removes the copy (a failure is thrown). The reader is closed.
  // A damaged record (IsDamagedData) is skipped as playback skips it: the copy goes on at the
  // first time after it that reads, with one warning; the stretches skipped (from the last time
  // read to where reading went on) are returned, in order. Damage after which nothing reads ends
  // the copy with what it has, as the end of the recording does.
  // Runs on the caller's thread; the callbacks and hooks run there too.
  static std::vector<ZqTimeRange> SplitFile(const std::shared_ptr<MultiplexedInputStreams>& reader,
                                            const std::string& outputPath, FileVersion version, ZqTimestamp start,
                                            ZqTimestamp end, const std::function<void(double, std::string)>& progress,
                                            const std::function<bool()>& cancel,
                                            const BlockSourceFormat::FormatType& arrayAudioTarget,
                                            const BlockSourceFormat::FormatType& videoTarget,
                                            StreamDataManipulator manipulator);
  // The same for the recording at the input path, opened with the key. An output path that is the
  // input, lies inside it or holds it is refused with std::invalid_argument before anything is
  // touched.
  static std::vector<ZqTimeRange> SplitFile(
      const std::string& inputPath, const std::string& outputPath, FileVersion version, ZqTimestamp start,
      ZqTimestamp end, const ZqPasswordOrDecryptionKey& key, const std::function<void(double, std::string)>& progress,
      const std::function<bool()>& cancel, const BlockSourceFormat::FormatType& arrayAudioTarget,
      const BlockSourceFormat::FormatType& videoTarget, StreamDataManipulator manipulator);
  // The whole recording into the version, without transcoding or hooks.
  static void ConvertFile(const std::string& inputPath, const std::string& outputPath, FileVersion version,
                          const ZqPasswordOrDecryptionKey& key,
                          const std::function<void(double, std::string)>& progress,
                          const std::function<bool()>& cancel);
};

// The fields of a 5.x recording's prefix (its first 22 bytes) that tell how it is stored.
struct ZqFilePrefix_5_X {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint8_t hashingScheme = 0;     // byte 12
  uint8_t encryptionScheme = 0;  // byte 13; 1: enciphered (an RSA-wrapped AES key)
};
using ZqFilePrefixLiteral_5_X = std::array<uint8_t, 22>;

// Reads the first 22 bytes of the stream (from position 0); its errors pass on. No field is checked.
ZqFilePrefix_5_X ParseFilePrefix_5_X(ZqInputStream& stream);
void ParseFilePrefixLiteral_5_X(ZqInputStream& stream, ZqFilePrefixLiteral_5_X& literal);
