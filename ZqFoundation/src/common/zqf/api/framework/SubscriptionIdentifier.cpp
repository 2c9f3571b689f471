#include <zqf/api/framework/SubscriptionIdentifier.h>

#include <zqf/error/ZqException.h>

#include <cmath>
#include <limits>

namespace Api {

ZqValue SubscriptionIdentifierToZqValue(const SubscriptionIdentifier& id) {
  if (const auto* text = std::get_if<std::string>(&id)) return ZqValue(*text);
  return ZqValue(std::get<int32_t>(id));
}

std::string SubscriptionIdentifierText(const SubscriptionIdentifier& id) {
  if (const auto* text = std::get_if<std::string>(&id)) return *text;
  return std::to_string(std::get<int32_t>(id));
}

SubscriptionIdentifier SubscriptionIdentifierFromZqValue(const ZqValue& value) {
  switch (value.GetValueType()) {
    case ZqValue::ZqValueType::String:
      return value.GetString();
    case ZqValue::ZqValueType::Number: {
      const double rounded = std::round(value.GetDouble());
      if (!(rounded >= std::numeric_limits<int32_t>::min() && rounded <= std::numeric_limits<int32_t>::max())) {
        throw ZqException(ZqErrorKind::InvalidInput,
                          "Subscription identifier out of range: " + value.ConvertToString());
      }
      return static_cast<int32_t>(rounded);
    }
    default:
      throw ZqException(ZqErrorKind::InvalidInput,
                        "Invalid SubscriptionIdentifier type: " + value.GetValueTypeString());
  }
}

}  // namespace Api
