/*
 * Reads a gzip-compressed tar archive, from a file or from memory, as a forward-only row of
 * members. Source turns compressed bytes into plain ones; ReadExactly and Skip sit on top of it
 * and refuse an archive that ends too early. Next passes over what is left of the previous member,
 * folds extended headers into the member they precede and returns that member, whose bytes
 * ReadData then hands out. mDataLeft and mPaddingLeft carry the place in the stream between those
 * calls, so they must match what was really taken from it.
 */
#include <zqf/io/ZqTarGzReader.h>

#include <zqf/error/ZqException.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr size_t kTarBlockBytes = 512;
constexpr size_t kTarInputBytes = 64 * 1024;

[[noreturn]] void TarRefuse(const std::string& reason) { throw ZqException(ZqErrorKind::InvalidInput, reason); }

// A member's name for a message: quoted, at most 200 bytes, control characters as "?".
std::string TarQuoted(const std::string& path) {
  std::string text = "\"";
  for (size_t i = 0; i < path.size() && i < 200; ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    text.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
  }
  if (path.size() > 200) text += "...";
  return text + "\"";
}

// The text of a header field up to its first NUL.
std::string TarField(const unsigned char* block, size_t offset, size_t length) {
  const auto* begin = reinterpret_cast<const char*>(block + offset);
  // A name that fills its field has no NUL at the end, so the search is bounded by the field's
  // length.
  return std::string(begin, strnlen(begin, length));
}

// A numeric header field: octal digits between optional spaces and NULs, or the base-256 form
// (first byte 0x80) that GNU tar writes for large values.
uint64_t TarNumber(const unsigned char* field, size_t length, const char* what) {
  if ((field[0] & 0x80) != 0) {
    // In the base-256 form a first byte of 0xff marks a negative number.
    if (field[0] == 0xff) TarRefuse(std::string("a tar header holds a negative ") + what);
    uint64_t value = field[0] & 0x7f;
    for (size_t i = 1; i < length; ++i) {
      // Tested before the shift, which would otherwise push the top eight bits out unnoticed.
      if (value > (std::numeric_limits<uint64_t>::max() >> 8))
        TarRefuse(std::string("a tar header's ") + what + " is too large");
      value = (value << 8) | field[i];
    }
    return value;
  }
  size_t i = 0;
  while (i < length && field[i] == ' ') ++i;
  // "0000644" followed by a NUL gives 6 * 64 + 4 * 8 + 4 = 420. A field without digits gives 0.
  uint64_t value = 0;
  for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value > (std::numeric_limits<uint64_t>::max() >> 3))
      TarRefuse(std::string("a tar header's ") + what + " is too large");
    value = (value << 3) | static_cast<uint64_t>(field[i] - '0');
  }
  // After the digits just spaces and NULs may follow, so "12 3" or a digit 8 is refused instead of
  // being cut short.
  for (; i < length; ++i) {
    if (field[i] != ' ' && field[i] != '\0') TarRefuse(std::string("a tar header's ") + what + " is not a number");
  }
  return value;
}

// The checksum is the sum of the header's bytes with its own field counted as eight spaces. Some
// old tar programs added signed bytes, so either sum is accepted: a byte 0xE9 adds 233 to one and
// -23 to the other.
bool TarChecksumMatches(const unsigned char* block) {
  const uint64_t stored = TarNumber(block + 148, 8, "checksum");
  uint64_t unsignedSum = 0;
  int64_t signedSum = 0;
  for (size_t i = 0; i < kTarBlockBytes; ++i) {
    const bool inField = i >= 148 && i < 156;
    const unsigned char byte = inField ? ' ' : block[i];
    unsignedSum += byte;
    signedSum += static_cast<signed char>(byte);
  }
  return stored == unsignedSum || static_cast<int64_t>(stored) == signedSum;
}

// The "path" and "size" records of a pax extended header ("<length> <key>=<value>\n" each).
// `hasSize` tells whether a "size" record was found.
void ReadPaxRecords(const std::string& data, std::optional<std::string>& path, bool& hasSize, uint64_t& size) {
  size_t at = 0;
  while (at < data.size()) {
    // The length counts the whole record, its own digits and the newline included. In "12
    // path=a/b\n" digits stops at 2, the record becomes the 8 characters "path=a/b", and `at`
    // moves on by 12.
    size_t digits = at;
    uint64_t length = 0;
    // Stopping once the length reaches the data's size keeps the multiplication from overflowing.
    while (digits < data.size() && data[digits] >= '0' && data[digits] <= '9' && length < data.size()) {
      length = length * 10 + static_cast<uint64_t>(data[digits] - '0');
      ++digits;
    }
    // The order matters: the length is checked against the remaining data before it is used as an
    // index. The 3 stands for the space, the "=" and the newline of the shortest record, which
    // also keeps the substr below in range.
    if (digits == at || digits >= data.size() || data[digits] != ' ' || length > data.size() - at ||
        length < digits - at + 3 || data[at + length - 1] != '\n') {
      TarRefuse("a pax extended header is damaged");
    }
    const std::string record = data.substr(digits + 1, at + length - 1 - (digits + 1));
    // The first "=" ends the key, so a path may contain more of them.
    const size_t equals = record.find('=');
    if (equals == std::string::npos) TarRefuse("a pax extended header is damaged");
    const std::string key = record.substr(0, equals);
    const std::string value = record.substr(equals + 1);
    if (key == "path") {
      path = value;
    } else if (key == "size") {
      // Nineteen digits fit into 64 bits, so stoull cannot throw. Signs and spaces, which it would
      // accept, are refused here.
      if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos) {
        TarRefuse("a pax extended header's size is not a number");
      }
      size = std::stoull(value);
      hasSize = true;
    }
    at += length;
  }
}

// Why a member of that type flag is refused; empty for files, folders and extended headers.
std::string TarRefusedType(char type) {
  switch (type) {
    case '0':
    case '\0':
    case '7':
    case '5':
    case 'x':
    case 'g':
    case 'L':
      return {};
    case '1':
      return "a hard link";
    case '2':
    // 'K' carries a long link target for the link header that follows it, so it is refused along
    // with links.
    case 'K':
      return "a symbolic link";
    case '3':
      return "a character device";
    case '4':
      return "a block device";
    case '6':
      return "a FIFO";
    case 'S':
      return "a sparse file";
    default:
      return std::string("a member of type '") + (type >= 0x21 && type < 0x7f ? std::string(1, type) : "?") + "'";
  }
}

// The path without empty and "." components; refuses absolute paths and "..".
std::string TarNormalisedPath(const std::string& path) {
  // A pax path can hold a NUL, and a system call would then see a shorter name than the one
  // checked here.
  if (path.find('\0') != std::string::npos) TarRefuse(TarQuoted(path) + " has a NUL character in its name");
  if (!path.empty() && path.front() == '/') TarRefuse(TarQuoted(path) + " is an absolute path");
  std::string normalised;
  size_t at = 0;
  // "./a//b/" becomes "a/b", and "./" becomes empty. Whole components are compared, so a name such
  // as "..a" is kept.
  while (at <= path.size()) {
    const size_t slash = std::min(path.find('/', at), path.size());
    const std::string component = path.substr(at, slash - at);
    at = slash + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") TarRefuse(TarQuoted(path) + " climbs out of its folder (\"..\")");
    if (!normalised.empty()) normalised.push_back('/');
    normalised += component;
  }
  return normalised;
}

}  // namespace

// The compressed side of the reader. With `fd` set, the bytes come from the file through `input`;
// otherwise `memory` and `memorySize` tell what has not yet been given to zlib.
struct ZqTarGzReader::Source {
  ~Source() {
    if (initialised) inflateEnd(&stream);
    if (fd >= 0) ::close(fd);
  }

  // More compressed bytes in the stream's input; false at their end.
  bool Refill() {
    if (fd < 0) {
      if (memorySize == 0) return false;
      // zlib's input lengths are 32-bit: the bytes go in as pieces of at most 1 GiB.
      const size_t piece = std::min<size_t>(memorySize, size_t{1} << 30);
      stream.next_in = const_cast<unsigned char*>(memory);
      stream.avail_in = static_cast<uInt>(piece);
      memory += piece;
      memorySize -= piece;
      return true;
    }
    ssize_t count = 0;
    do {
      count = ::read(fd, input.data(), input.size());
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
      const int error = errno;
      ZqThrowErrno(error, "the archive cannot be read");
    }
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(count);
    return count > 0;
  }

  // Up to `size` decompressed bytes; fewer only at the end of the compressed bytes.
  size_t Inflate(unsigned char* out, size_t size) {
    size_t produced = 0;
    while (produced < size) {
      // The compressed bytes may end just after a complete gzip member; anywhere else the archive
      // was cut off.
      if (stream.avail_in == 0 && !Refill()) {
        if (!memberEnded) TarRefuse(started ? "the archive ends inside its gzip data" : "the archive is empty");
        break;
      }
      // The reset waits until more input is at hand, so an archive that stops after this member
      // still counts as complete. Whatever follows must be a gzip member too, or inflate reports
      // an error.
      if (memberEnded) {
        // Another gzip member follows.
        inflateReset(&stream);
        memberEnded = false;
      }
      started = true;
      // zlib's output length is 32-bit as well; a larger request takes several rounds.
      const size_t wanted = std::min<size_t>(size - produced, std::numeric_limits<uInt>::max());
      stream.next_out = out + produced;
      stream.avail_out = static_cast<uInt>(wanted);
      const int result = inflate(&stream, Z_NO_FLUSH);
      produced += wanted - stream.avail_out;
      // inflate stops at the end of a gzip member even with input left and output wanted, so the
      // loop goes on with the next one.
      if (result == Z_STREAM_END) {
        memberEnded = true;
      } else if (result == Z_BUF_ERROR && stream.avail_in == 0) {
        continue;
      } else if (result != Z_OK) {
        TarRefuse(std::string("the archive is not gzip-compressed tar data (zlib: ") +
                  (stream.msg != nullptr ? stream.msg : "error " + std::to_string(result)) + ")");
      }
    }
    return produced;
  }

  // zlib's internal state points back to this structure, so it must not move once initialised.
  // Source therefore lives on the heap, and just the pointer to it is handed on.
  z_stream stream{};
  // Set after inflateInit2 succeeds, so the destructor does not call inflateEnd on a stream that
  // was never set up.
  bool initialised = false;
  // Tells an empty archive from one that is cut off.
  bool started = false;
  bool memberEnded = false;
  int fd = -1;
  std::vector<unsigned char> input;
  const unsigned char* memory = nullptr;
  size_t memorySize = 0;
};

ZqTarGzReader::ZqTarGzReader(std::unique_ptr<Source> source) : mSource(std::move(source)) {
  // 16 + 15: a gzip wrapper around a window of up to 32 KiB.
  if (inflateInit2(&mSource->stream, 16 + MAX_WBITS) != Z_OK) throw ZqException("zlib cannot be initialised");
  mSource->initialised = true;
}

ZqTarGzReader::~ZqTarGzReader() = default;

std::unique_ptr<ZqTarGzReader> ZqTarGzReader::OpenFile(const std::filesystem::path& path) {
  auto source = std::make_unique<Source>();
  // Source owns the descriptor at once, so it is closed even if a later step here throws.
  source->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (source->fd < 0) {
    const int error = errno;
    ZqThrowErrno(error, "the archive " + path.string() + " cannot be opened");
  }
  source->input.resize(kTarInputBytes);
  return std::unique_ptr<ZqTarGzReader>(new ZqTarGzReader(std::move(source)));
}

// The bytes are not copied: they stay the caller's and must outlive the reader.
std::unique_ptr<ZqTarGzReader> ZqTarGzReader::OpenMemory(const void* data, size_t size) {
  auto source = std::make_unique<Source>();
  source->memory = static_cast<const unsigned char*>(data);
  source->memorySize = size;
  return std::unique_ptr<ZqTarGzReader>(new ZqTarGzReader(std::move(source)));
}

// Too few bytes here mean that the gzip data ended properly but the tar data inside it did not.
void ZqTarGzReader::ReadExactly(void* into, size_t size, const char* where) {
  if (mSource->Inflate(static_cast<unsigned char*>(into), size) != size) {
    TarRefuse(std::string("the archive ends inside ") + where);
  }
}

// Compressed data cannot be jumped over, so skipped bytes are decompressed and dropped; skipping a
// large member takes time.
void ZqTarGzReader::Skip(uint64_t size, const char* where) {
  std::array<unsigned char, 16384> scratch;
  while (size > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(size, scratch.size()));
    ReadExactly(scratch.data(), piece, where);
    size -= piece;
  }
}

std::optional<ZqTarGzReader::Member> ZqTarGzReader::Next() {
  if (mEnded) return std::nullopt;
  // The caller may have read all, some or none of the data. The next header starts after the rest
  // and its padding, so both must go before a block is read.
  Skip(mDataLeft + mPaddingLeft, "a member's data");
  mDataLeft = 0;
  mPaddingLeft = 0;
  // These collect what extended headers say until the header of the member itself arrives.
  std::optional<std::string> paxPath;
  bool hasPaxSize = false;
  uint64_t paxSize = 0;
  std::string longName;
  int extendedHeaders = 0;
  while (true) {
    unsigned char block[kTarBlockBytes];
    const size_t got = mSource->Inflate(block, sizeof block);
    const bool zero =
        got == sizeof block && std::all_of(block, block + sizeof block, [](unsigned char b) { return b == 0; });
    // This stands before the checksum test, which a zero block would fail: it stores 0 but sums to
    // 8 * 32 = 256. One zero block is enough, and nothing after it is read.
    if (got == 0 || zero) {
      // The end of the archive: its zero blocks, or (as tar allows) the end of the data.
      if (extendedHeaders > 0) TarRefuse("the archive ends after an extended header");
      mEnded = true;
      return std::nullopt;
    }
    if (got < sizeof block) TarRefuse("the archive ends inside a tar header");
    if (!TarChecksumMatches(block))
      TarRefuse("a tar header's checksum is wrong: the archive is damaged or no tar archive");

    const char type = static_cast<char>(block[156]);
    std::string name = TarField(block, 0, 100);
    // The POSIX form keeps the front of a long name in a prefix field (GNU tar uses that space
    // for other fields).
    if (std::memcmp(block + 257, "ustar\0", 6) == 0) {
      // The NUL in the compared bytes keeps GNU headers out, which have a space there. A prefix
      // "a/b" and a name "c" give "a/b/c".
      const std::string prefix = TarField(block, 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    uint64_t size = TarNumber(block + 124, 12, "size");
    const auto mode = static_cast<uint32_t>(TarNumber(block + 100, 8, "mode") & 07777);
    // Data fills whole blocks: 700 bytes leave 512 - 188 = 324 of padding. The outer remainder
    // turns 512 into 0 when the size is already a multiple.
    const uint64_t padding = (kTarBlockBytes - size % kTarBlockBytes) % kTarBlockBytes;

    if (type == 'x' || type == 'g' || type == 'L') {
      if (++extendedHeaders > kMaxExtendedHeadersPerMember)
        TarRefuse("too many extended headers stand before a member");
      // The extra byte is for the NUL that ends a GNU long name.
      const size_t bound = type == 'L' ? kMaxPathBytes + 1 : kMaxExtendedHeaderBytes;
      // The size comes from the archive, so it is bounded before memory is taken for it.
      if (size > bound) {
        TarRefuse(std::string(type == 'L' ? "a long member name" : "a pax extended header") + " is longer than " +
                  std::to_string(bound) + " bytes");
      }
      std::string data(static_cast<size_t>(size), '\0');
      ReadExactly(data.data(), data.size(), "an extended header");
      Skip(padding, "an extended header");
      // A global header ('g') is read past like the others, but its records are not used.
      if (type == 'L') {
        longName = data.substr(0, strnlen(data.data(), data.size()));
      } else if (type == 'x') {
        ReadPaxRecords(data, paxPath, hasPaxSize, paxSize);
      }
      continue;
    }

    // A pax path wins over a GNU long name, and both win over the name in the header.
    const std::string path = paxPath ? *paxPath : !longName.empty() ? longName : name;
    if (path.size() > kMaxPathBytes)
      TarRefuse("a member's name is longer than " + std::to_string(kMaxPathBytes) + " bytes");
    if (const std::string refused = TarRefusedType(type); !refused.empty()) {
      TarRefuse(TarQuoted(path) + " is " + refused + ": only files and folders are unpacked");
    }
    // The pax size replaces the header's, whose octal field cannot hold large values, and must do
    // so before the data is counted.
    if (hasPaxSize) size = paxSize;
    Member member;
    // Old archives mark a folder by a trailing slash alone. The raw path is tested because
    // TarNormalisedPath drops that slash.
    member.kind = type == '5' || ((type == '0' || type == '\0') && !path.empty() && path.back() == '/')
                      ? Member::Kind::Folder
                      : Member::Kind::File;
    member.path = TarNormalisedPath(path);
    member.mode = mode;
    if (member.kind == Member::Kind::Folder) {
      // A folder's data would not be skipped, and its bytes would then be taken for the next
      // header.
      if (size != 0) TarRefuse(TarQuoted(path) + " is a folder with data");
      // "./", the archive's own top folder, is not a member to make.
      if (member.path.empty()) {
        // The loop goes on without returning, so what the extended headers said about this folder
        // must not reach the next member.
        paxPath.reset();
        hasPaxSize = false;
        longName.clear();
        extendedHeaders = 0;
        continue;
      }
    } else {
      if (member.path.empty()) TarRefuse(TarQuoted(path) + " is a file without a name");
      member.size = size;
    }
    mDataLeft = member.size;
    // Worked out again from the final size, as a pax record may have changed it since the header
    // was read.
    mPaddingLeft = (kTarBlockBytes - member.size % kTarBlockBytes) % kTarBlockBytes;
    return member;
  }
}

size_t ZqTarGzReader::ReadData(void* into, size_t size) {
  // Capped at the member's end: a file of 100000 bytes read in pieces of 65536 gives 65536, then
  // 34464, then 0. The padding is left to Next.
  const auto count = static_cast<size_t>(std::min<uint64_t>(size, mDataLeft));
  ReadExactly(into, count, "a member's data");
  mDataLeft -= count;
  return count;
}
