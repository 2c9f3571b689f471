#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <memory>

class ZqDataBlock;

namespace Api {

// One binary upload, made by its state's factory when an upload starts. The API hands it every
// binary frame until the upload ends; the caller of the API serialises all of this, so the
// state needs no lock of its own.
class ExternalApiBinaryState {
 public:
  virtual ~ExternalApiBinaryState() = default;
  // Takes one frame and returns the data of its reply; an exception becomes an error message
  // and the upload goes on.
  virtual ZqKeyValueList OnData(std::shared_ptr<const ZqDataBlock> block) = 0;
  // Ends the upload (for example completes the received file); the upload ends also when it
  // throws.
  virtual void Finalize() = 0;
};

}  // namespace Api
