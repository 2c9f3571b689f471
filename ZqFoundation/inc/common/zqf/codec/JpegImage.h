#pragma once

#include <memory>

class ZqDataBlock;

// The bytes of one complete JPEG file.
struct JpegImage {
  std::shared_ptr<const ZqDataBlock> data;
};
