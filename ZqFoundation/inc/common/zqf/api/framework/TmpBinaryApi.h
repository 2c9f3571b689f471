#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <string>

namespace Api {

// The upload operations as the commands that start and end uploads reach them.
class TmpBinaryApi {
 public:
  virtual ~TmpBinaryApi() = default;
  virtual void SetBinaryPushState(const std::string& name, const ZqKeyValueList& parameters) = 0;
  virtual void ResetBinaryPushState(const std::string& name) = 0;
};

}  // namespace Api
