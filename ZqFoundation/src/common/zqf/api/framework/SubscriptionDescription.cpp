#include <zqf/api/framework/SubscriptionDescription.h>

#include <ostream>

namespace Api {

std::ostream& operator<<(std::ostream& stream, const SubscriptionDescription& description) {
  return stream << "SubscriptionDescription(" << description.stream << ", "
                << SubscriptionIdentifierText(description.id) << ", " << ZqValue(description.parameters).ToJson(false)
                << ")";
}

}  // namespace Api
