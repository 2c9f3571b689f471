#pragma once

#include <zqf/api/framework/SubscriptionIdentifier.h>
#include <zqf/value/ZqKeyValueList.h>

#include <iosfwd>
#include <string>

namespace Api {

// One active subscription as the API lists it.
struct SubscriptionDescription {
  std::string stream;
  SubscriptionIdentifier id;
  ZqKeyValueList parameters;
};

// "SubscriptionDescription(<stream>, <identifier's text>, <parameters as compact JSON>)".
std::ostream& operator<<(std::ostream& stream, const SubscriptionDescription& description);

}  // namespace Api
