/*
 * Copies a run of bytes from one stream to another through a single buffer of chunkSizeInBytes,
 * and checks the arguments before it reads or writes anything.
 */
#include <zqf/io/ZqIoStream.h>

#include <zqf/error/ZqException.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {
constexpr const char* kCopySignature =
    "static void ZqIoStream::Copy(std::shared_ptr<ZqInputStream>, std::shared_ptr<ZqOutputStream>, "
    "int64_t, int64_t)";
}

void ZqIoStream::Copy(std::shared_ptr<ZqInputStream> input, std::shared_ptr<ZqOutputStream> output,
                      int64_t numberOfBytesToCopy, int64_t chunkSizeInBytes) {
  // -1 stands for the full Length(), not for what is left: with a read position above 0 the check
  // against the remaining bytes throws, and so does an empty input, whose count becomes 0.
  if (numberOfBytesToCopy == -1) {
    numberOfBytesToCopy = input->Length();
  }
  if (numberOfBytesToCopy <= 0) {
    throw ZqException(ZqErrorKind::InvalidInput, std::string(kCopySignature) + ": numberOfBytesToCopy was <= 0 (" +
                                                     std::to_string(numberOfBytesToCopy) + ")");
  }
  if (input->Length() - input->GetReadPosition() < numberOfBytesToCopy) {
    throw ZqException(ZqErrorKind::InvalidInput, std::string(kCopySignature) +
                                                     ": Input stream does not contain enough data (input->Length() - "
                                                     "input->GetReadPosition() < numberOfBytesToCopy)");
  }
  if (chunkSizeInBytes <= 0) {
    throw ZqException(ZqErrorKind::InvalidInput, std::string(kCopySignature) + ": chunkSizeInBytes <= 0");
  }
  std::vector<char> buffer(static_cast<size_t>(chunkSizeInBytes), 0);
  const int64_t wholeChunks = numberOfBytesToCopy / chunkSizeInBytes;
  for (int64_t i = 0; i < wholeChunks; ++i) {
    input->Read(buffer.data(), chunkSizeInBytes);
    output->Write(buffer.data(), chunkSizeInBytes);
  }
  // 10 bytes in chunks of 4 give two whole chunks and a rest of 2; with 8 bytes the rest is 0 and
  // both calls below get size 0.
  const int64_t rest = numberOfBytesToCopy % chunkSizeInBytes;
  input->Read(buffer.data(), rest);
  output->Write(buffer.data(), rest);
}
