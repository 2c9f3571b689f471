#pragma once

#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <string>
#include <variant>

namespace Api {

// The client's name of one stream subscription: a text or a signed 32-bit integer. Two
// identifiers are equal only when they hold the same alternative with the same value, so the
// text "1" and the integer 1 differ.
using SubscriptionIdentifier = std::variant<std::string, int32_t>;

// A string value, or a number value of the integer: what stream messages carry as "streamId".
ZqValue SubscriptionIdentifierToZqValue(const SubscriptionIdentifier& id);
// The text of an identifier in messages and logs: the text itself, or the integer in decimal.
std::string SubscriptionIdentifierText(const SubscriptionIdentifier& id);
// A string value gives a text identifier; a number the integer nearest to it (halves away from
// zero). Throws std::runtime_error "Invalid SubscriptionIdentifier type: <type name>" for any
// other value, and "Subscription identifier out of range: <number>" for a number outside the
// signed 32-bit range.
SubscriptionIdentifier SubscriptionIdentifierFromZqValue(const ZqValue& value);

}  // namespace Api
