#pragma once

#include <zqf/memory/ZqDataBlock.h>

#include <string>

namespace zqtest {

// The bytes of the block as a string, for comparing with expected content.
inline std::string BytesOf(const ZqDataBlock& block) {
  return std::string(static_cast<const char*>(block.Data()), block.Size());
}

}  // namespace zqtest
