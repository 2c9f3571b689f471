/*
 * Gives the stream class its destructor and builds the shared exception for negative transfer
 * sizes.
 */
#include <zqf/io/ZqStream.h>

#include "zqf/io/internal/ZqStreamChecks.h"

#include <stdexcept>
#include <string>

ZqStream::~ZqStream() = default;

void zqf::io::ThrowNegativeSize(const ZqStream& stream, int64_t size) {
  throw std::invalid_argument(stream.GetId() + ": Negative size " + std::to_string(size));
}
