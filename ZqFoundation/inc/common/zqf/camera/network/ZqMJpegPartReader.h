#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class ZqDataBlock;

// Cuts a motion-JPEG response (an HTTP/1.0 multipart reply whose parts each carry one picture
// and its length) into pictures, one part per ReadPart.
//
// A part is found by its length header: a line that is at least 16 bytes long and begins with
// the header text given (compared byte for byte: "Content-Length: " for Axis cameras,
// "Content-length: " for Mobotix cameras); the rest of the line is read as a decimal signed
// number (leading blanks skipped, reading stops at the first non-digit, no number gives 0).
// The part's headers go on, in any order, up to the blank line; then exactly that many bytes
// are the picture. Lines before the length header (status line, response headers, boundary,
// content type) are skipped. A status line "HTTP/1.0 4..." or "HTTP/1.1 4..." throws
// std::runtime_error "ReadNextVideoFrame ERROR: " followed by the line.
//
// A length below zero or above the limit is logged as the error
// "ReadNextVideoFrame ERROR: image length %lld out of range (0 to %lld)" and that part is
// skipped: the reader looks for the next length header and reads the picture of that part
// instead. Lines too long to keep are skipped wherever they come.
class ZqMJpegPartReader {
 public:
  // 16 MiB.
  static constexpr int64_t kDefaultMaxImageLength = int64_t{16} << 20;

  // Where the response comes from. ReadLine returns a line without its line end and throws
  // ZqException of kind InvalidInput for a line too long to keep (having dropped it); Read
  // fills exactly `count` bytes or throws. Other exceptions pass through ReadPart unchanged.
  class Source {
   public:
    virtual ~Source() = default;
    virtual std::string ReadLine() = 0;
    virtual void Read(uint8_t* destination, std::size_t count) = 0;
    // Called once per part when its length header has been read.
    virtual void LengthHeaderArrived() {}
  };

  explicit ZqMJpegPartReader(std::string lengthHeader, int64_t maxImageLength = kDefaultMaxImageLength);

  // The picture of the next part, exactly as long as its header said.
  std::shared_ptr<ZqDataBlock> ReadPart(Source& source) const;

  const std::string& LengthHeader() const { return mLengthHeader; }

 private:
  const std::string mLengthHeader;
  const int64_t mMaxImageLength;
};
