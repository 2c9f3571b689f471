#include <zqf/api/frontends/XmlFrontEndSignaller.h>

#include <zqf/log/ZqLog.h>

#include <exception>

namespace Api {

SendStatus XmlFrontEndSignaller::Emit(const ZqKeyValueList& message, const char* operation) const {
  try {
    auto last = signal_(message);
    return last ? *last : SendStatus();
  } catch (const std::exception& error) {
    ZqPrintError("%s: Caught exception in signal: %s", operation, error.what());
    return {};
  }
}

}  // namespace Api
