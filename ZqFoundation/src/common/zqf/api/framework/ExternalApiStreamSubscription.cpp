#include <zqf/api/framework/ExternalApiStreamSubscription.h>

#include <zqf/error/ZqException.h>

namespace Api {

void ExternalApiStreamSubscription::Update(const ZqKeyValueList& /*parameters*/) {
  throw ZqException(ZqErrorKind::Unsupported, "Update is not supported for this stream.");
}

}  // namespace Api
