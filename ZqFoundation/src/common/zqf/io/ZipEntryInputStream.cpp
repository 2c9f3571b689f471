// The entry stream of ZipArchiveReader::ExtractFileToStream: decompression on the Internal
// pool, handed to the reader through a bounded queue. A reader that finds the decompression not
// yet started takes it over and decompresses on its own thread as it reads: the reader may be a
// job of that pool itself, and the pool may have no thread left to start the decompression.
#include "zqf/io/ZipArchiveReader.h"

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

constexpr const char* kConstructorSignature =
    "ZipArchiveReader::ExtractFileToStream(const std::string &)::ZipInputStream::ZipInputStream("
    "std::shared_ptr<ZipArchiveReader>, std::string)";
constexpr const char* kTaskSignature =
    "auto ZipArchiveReader::ExtractFileToStream(const std::string &)::ZipInputStream::ZipInputStream("
    "std::shared_ptr<ZipArchiveReader>, std::string)::(anonymous class)::operator()()";
constexpr const char* kReadSignature =
    "auto ZipArchiveReader::ExtractFileToStream(const std::string &)::ZipInputStream::Read(void *, int64_t)::"
    "(anonymous class)::operator()() const";
constexpr const char* kSetReadPositionSignature =
    "virtual void ZipArchiveReader::ExtractFileToStream(const std::string &)::ZipInputStream::SetReadPosition("
    "int64_t)";
constexpr const char* kOffsetReadPositionSignature =
    "virtual void ZipArchiveReader::ExtractFileToStream(const std::string &)::ZipInputStream::"
    "OffsetReadPosition(int64_t)";

// The decompressor runs at most this far ahead of the reader.
constexpr int64_t kMaxBacklog = 1048576;
// No single transfer waits for more than the decompressor queues.
constexpr int64_t kMaxTransfer = 1048575;

// What an entry stream shares with its decompression task; the task holds it until it ends,
// so the stream may go first.
struct EntryStreamState {
  struct Chunk {
    int64_t offset;  // in the entry
    std::vector<unsigned char> bytes;
  };

  int64_t Backlog() const {
    int64_t queued = 0;
    for (const Chunk& chunk : queue) queued += static_cast<int64_t>(chunk.bytes.size());
    return queue.empty() ? 0 : queued - (readPosition - queue.front().offset);
  }

  std::shared_ptr<ZipArchiveReader> reader;
  ZipArchiveReader::Entry entry;
  // The reader's own decompression, after it has taken the work over; declared after `reader`,
  // which it uses until it is destroyed.
  std::unique_ptr<ZipArchiveReader::EntryDecompressor> decompressor;
  std::mutex mutex;
  std::condition_variable dataAvailable;
  std::condition_variable spaceAvailable;
  std::deque<Chunk> queue;
  int64_t readPosition = 0;
  int64_t produced = 0;
  bool started = false;             // the work has been taken, by the pool task or by the reader
  bool readerDecompresses = false;  // taken by the reader: the pool task does nothing
  bool finished = false;
  bool cancelled = false;
  std::exception_ptr failure;  // bad entry data, handed to the reader
};

// Runs `work` and returns its failure as the reader sees it.
template <typename Work>
std::exception_ptr FailureOf(Work&& work) {
  try {
    work();
  } catch (const ZipEntryDataError& e) {
    return std::make_exception_ptr(ZqException(
        ZqErrorKind::InvalidInput,
        std::string(kTaskSignature) +
            (e.IsSizeMismatch() ? " assert failed: filesize != decompressedBytes" : std::string(" ") + e.what())));
  } catch (const std::exception& e) {
    return std::make_exception_ptr(std::runtime_error(std::string(kTaskSignature) + " " + e.what()));
  }
  return nullptr;
}

// The reader's decompression of the next piece, under the state's mutex: queues it, or marks the
// end of the entry with its failure if any.
void DecompressPiece(EntryStreamState& state) {
  bool more = false;
  std::vector<unsigned char> piece;
  std::exception_ptr failure = FailureOf([&] {
    if (!state.decompressor) {
      state.decompressor = std::make_unique<ZipArchiveReader::EntryDecompressor>(*state.reader, state.entry);
    }
    more = state.decompressor->Next(piece);
  });
  if (more) {
    const auto size = static_cast<int64_t>(piece.size());
    state.queue.push_back({state.produced, std::move(piece)});
    state.produced += size;
    return;
  }
  state.decompressor.reset();
  state.failure = failure;
  state.finished = true;
  state.dataAvailable.notify_all();
}

void RunDecompression(const std::shared_ptr<EntryStreamState>& state) {
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->readerDecompresses) {
      return;
    }
    if (state->cancelled) {
      state->finished = true;
      state->dataAvailable.notify_all();
      return;
    }
    state->started = true;
  }
  std::exception_ptr failure = FailureOf([&state] {
    state->reader->Decompress(state->entry, [&state](const void* data, size_t size) {
      const auto* bytes = static_cast<const unsigned char*>(data);
      std::unique_lock<std::mutex> lock(state->mutex);
      state->queue.push_back({state->produced, std::vector<unsigned char>(bytes, bytes + size)});
      state->produced += static_cast<int64_t>(size);
      state->dataAvailable.notify_all();
      state->spaceAvailable.wait(lock, [&state] { return state->cancelled || state->Backlog() <= kMaxBacklog; });
      return !state->cancelled;
    });
  });
  std::lock_guard<std::mutex> lock(state->mutex);
  if (!state->cancelled) {
    state->failure = failure;
  }
  state->finished = true;
  state->dataAvailable.notify_all();
}

class ZipInputStream final : public ZqInputStream {
 public:
  ZipInputStream(std::shared_ptr<ZipArchiveReader> reader, const std::string& name)
      : mState(std::make_shared<EntryStreamState>()) {
    const std::optional<ZipArchiveReader::Entry> entry = reader->Locate(name);
    if (!entry) {
      throw ZqException(ZqErrorKind::NotFound, std::string(kConstructorSignature) + " Could not locate file " + name);
    }
    mState->reader = std::move(reader);
    mState->entry = *entry;
    mEntrySize = static_cast<int64_t>(entry->size);
    ZqThreadPoolSingleton::GetInstance()
        .GetThreadPool(ZqThreadPoolType::Internal)
        .RunFunction([state = mState] { RunDecompression(state); }, "ZipDecormpressionThread");
  }

  ~ZipInputStream() override { Close(); }

  std::string GetId() const override { return "ZipInputStream@" + std::to_string(reinterpret_cast<uintptr_t>(this)); }

  void Close() override {
    std::unique_lock<std::mutex> lock(mState->mutex);
    if (mClosed) {
      return;
    }
    mClosed = true;
    mState->cancelled = true;
    mState->dataAvailable.notify_all();
    mState->spaceAvailable.notify_all();
    // A task that has not started yet will see the cancel and touch nothing; the reader's own
    // decompression runs only under the lock held here.
    mState->dataAvailable.wait(lock,
                               [this] { return mState->finished || !mState->started || mState->readerDecompresses; });
    mState->decompressor.reset();
  }

  void SetCachingDisabled(bool) override {}
  bool IsSeekable() const override { return false; }
  void SetBufferSize(int64_t) override {}

  void Read(void* buffer, int64_t size) override { ReadPart(static_cast<unsigned char*>(buffer), size, 0); }

  int64_t GetReadPosition() const override {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->readPosition;
  }

  void SetReadPosition(int64_t position) override {
    if (position != GetReadPosition()) {
      throw ZqException(ZqErrorKind::Unsupported,
                        std::string(kSetReadPositionSignature) + " not supported for zip-streams");
    }
  }

  void OffsetReadPosition(int64_t delta) override {
    if (delta != 0) {
      throw ZqException(ZqErrorKind::Unsupported,
                        std::string(kOffsetReadPositionSignature) + " not supported for zip-streams");
    }
  }

  bool HasReachedEndOfStream() const override { return GetReadPosition() == mEntrySize; }
  int64_t Length() const override { return mEntrySize; }

 private:
  // `before`: bytes this caller's Read already delivered (for the count of an end of stream).
  void ReadPart(unsigned char* buffer, int64_t size, int64_t before) {
    if (size > kMaxTransfer) {
      const int64_t first = size / 2;
      ReadPart(buffer, first, before);
      ReadPart(buffer + first, size - first, before + first);
      return;
    }
    if (size <= 0) {
      return;
    }
    EntryStreamState& state = *mState;
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.readPosition == mEntrySize) {
      ThrowEndOrFailure(lock, before);
    }
    int64_t delivered = 0;
    while (delivered < size) {
      if (state.cancelled) {
        return;
      }
      Await(lock, [&state] { return !state.queue.empty() || state.cancelled || state.finished; });
      if (state.cancelled) {
        throw std::runtime_error(std::string(kReadSignature) + " cancelled during read");
      }
      if (state.queue.empty()) {
        ThrowEndOrFailure(lock, before + delivered);
      }
      EntryStreamState::Chunk& chunk = state.queue.front();
      const int64_t start = state.readPosition - chunk.offset;
      const int64_t count = std::min(static_cast<int64_t>(chunk.bytes.size()) - start, size - delivered);
      std::memcpy(buffer + delivered, chunk.bytes.data() + start, static_cast<size_t>(count));
      state.readPosition += count;
      delivered += count;
      if (start + count == static_cast<int64_t>(chunk.bytes.size())) {
        state.queue.pop_front();
        state.spaceAvailable.notify_all();
      }
    }
    if (state.readPosition == mEntrySize) {
      // The last bytes count only once the decompressor has checked the whole entry.
      Await(lock, [&state] { return state.finished || state.cancelled; });
      if (state.failure) {
        std::rethrow_exception(state.failure);
      }
    }
  }

  // Waits until `ready` holds. When no pool task has started the decompression, this thread
  // takes it over and decompresses a piece whenever it would wait.
  template <typename Ready>
  void Await(std::unique_lock<std::mutex>& lock, Ready ready) {
    EntryStreamState& state = *mState;
    while (!ready()) {
      if (!state.started) {
        state.started = true;
        state.readerDecompresses = true;
      }
      if (state.readerDecompresses) {
        DecompressPiece(state);
      } else {
        state.dataAvailable.wait(lock);
      }
    }
  }

  [[noreturn]] void ThrowEndOrFailure(std::unique_lock<std::mutex>& lock, int64_t delivered) {
    Await(lock, [this] { return mState->finished || mState->cancelled; });
    if (mState->failure) {
      std::rethrow_exception(mState->failure);
    }
    throw ZqEndOfStreamException(*this, delivered);
  }

  std::shared_ptr<EntryStreamState> mState;
  int64_t mEntrySize = 0;
  bool mClosed = false;
};

}  // namespace

std::shared_ptr<ZqInputStream> ZipArchiveReader::ExtractFileToStream(const std::string& name) {
  return std::make_shared<ZipInputStream>(shared_from_this(), name);
}
