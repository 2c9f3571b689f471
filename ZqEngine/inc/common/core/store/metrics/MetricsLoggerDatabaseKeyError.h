#pragma once

#include <core/store/lmdb/ZqMessageError.h>

// An environment or metric key that is taken or unknown.
class MetricsLoggerDatabaseKeyError : public ZqMessageError {
 public:
  using ZqMessageError::ZqMessageError;
};
