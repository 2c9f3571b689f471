#pragma once

#include <cstdint>
#include <string>

// Root of every byte stream: files, memory buffers, remote files, zip members and cipher
// streams. Streams are shared through std::shared_ptr and used by one thread at a time.
class ZqStream {
 public:
  // Open mode of the concrete streams.
  enum Mode : int32_t {
    Read = 0,               // existing content, read only
    ReadWrite = 1,          // existing content, read and write
    ReadWriteTruncate = 2,  // starts empty, read and write
    WriteTruncate = 3,      // starts empty, write
    ReadAppend = 4,         // read anywhere, every write lands at the end
  };

  virtual ~ZqStream();
  ZqStream(const ZqStream&) = delete;
  ZqStream& operator=(const ZqStream&) = delete;

  // Releases the underlying resource; file-backed output is finished (flush, optional
  // durability step, move to the final path). Closing a closed stream does nothing.
  virtual void Close() = 0;
  // Short text naming the stream; it heads the text of every exception of the stream.
  virtual std::string GetId() const = 0;
  // Asks the operating system not to keep the stream's data in its page cache.
  virtual void SetCachingDisabled(bool disabled) = 0;
  // True when the read and write positions may be set freely.
  virtual bool IsSeekable() const = 0;
  // Size in bytes of the user-space buffer between the stream and its file.
  virtual void SetBufferSize(int64_t size) = 0;

 protected:
  ZqStream() = default;
};
