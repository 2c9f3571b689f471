/*
 * Converts a FilterAndSumConfig to a key-value list and back. Serialize and Deserialize share the
 * five key names and the layout beneath them, so a change to one needs the same change in the
 * other. Numbers that serve as keys are written as text, and on reading WavenumberOf and OrderOf
 * check their range and throw std::invalid_argument outside it.
 */
#include <core/beamforming/config/FilterAndSumConfig.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "DecimalKeyText.h"

#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// Orders beyond what any ring's elements resolve; the design's tables grow with the highest.
constexpr long long kMostPhasemodeOrder = 1024;

// A wavenumber key: a leading decimal number, 0 to the largest float.
float WavenumberOf(const std::string& text) {
  const std::optional<double> number = beamforming_config::LeadingDecimalNumber(text);
  // A number too large for double arrives as infinity and is refused here too, so the narrowing to
  // float below stays within range.
  if (!number || !(*number >= 0.0 && *number <= std::numeric_limits<float>::max())) {
    char largest[32];
    std::snprintf(largest, sizeof largest, "%g", static_cast<double>(std::numeric_limits<float>::max()));
    throw std::invalid_argument("FilterAndSumConfig: the phasemodeOrderMapping wavenumber \"" + text +
                                "\" is no decimal number from 0 to " + largest + " rad/m");
  }
  return static_cast<float>(*number);
}

// A phase-mode order key: a leading decimal integer, -kMostPhasemodeOrder to kMostPhasemodeOrder.
int32_t OrderOf(const std::string& text) {
  // Reading stops at the first character that is no digit, so "3" gives 3 and "2.7" gives 2. A
  // number beyond long long arrives as the nearest end of that range and is still refused by the
  // limit.
  const std::optional<long long> number = beamforming_config::LeadingDecimalInteger(text);
  if (!number || *number < -kMostPhasemodeOrder || *number > kMostPhasemodeOrder) {
    throw std::invalid_argument("FilterAndSumConfig: the phasemodeOrderMapping order \"" + text +
                                "\" is no whole number from " + std::to_string(-kMostPhasemodeOrder) + " to " +
                                std::to_string(kMostPhasemodeOrder));
  }
  return static_cast<int32_t>(*number);
}

// Writes six decimals, so 12.5 becomes "12.500000", which WavenumberOf reads back as 12.5. The
// largest float needs 39 digits, a point and six decimals, which fits the buffer.
std::string WavenumberText(float wavenumber) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(wavenumber));
  return buffer;
}

// A number narrowed to float; anything but a number fails in the value access.
float AsFloat(const ZqValue& value) { return static_cast<float>(value.GetDouble()); }

}  // namespace

ZqKeyValueList FilterAndSumConfig::Serialize() const {
  ZqKeyValueList weighting;
  for (const auto& [id, weights] : broadsideElementWeighting) {
    ZqValueList numbers;
    for (const float weight : weights) numbers.push_back(ZqValue(weight));
    // The id's text is the key, and Deserialize builds the id from that text again, so ToString
    // and that constructor have to agree.
    weighting.Add({id.ToString(), ZqValue(std::move(numbers))});
  }
  ZqValueList disabled;
  for (const auto& name : staticallyDisabledChannels) disabled.push_back(ZqValue(name));
  ZqValueList rings;
  for (const auto& ring : ringParameters) {
    ZqValueList elements;
    // Each element is a list of two texts whose order counts: Deserialize takes item 0 as the
    // first member of the pair and item 1 as the second.
    for (const auto& [name, text] : ring.elements)
      elements.push_back(ZqValue(ZqValueList{ZqValue(name), ZqValue(text)}));
    rings.push_back(ZqValue(ZqKeyValueList{{"radius", ZqValue(ring.radius)},
                                           {"start_offset", ZqValue(ring.start_offset)},
                                           {"elements", ZqValue(std::move(elements))}}));
  }
  ZqKeyValueList phasemodes;
  for (const auto& [wavenumber, orders] : phasemodeOrderMapping) {
    ZqKeyValueList byOrder;
    // Orders may be negative and keep their sign in the key, so -2 is written as "-2".
    for (const auto& [order, weight] : orders) byOrder.Add({std::to_string(order), ZqValue(weight)});
    phasemodes.Add({WavenumberText(wavenumber), ZqValue(std::move(byOrder))});
  }
  return ZqKeyValueList{{"filterSize", ZqValue(static_cast<long long>(filterSize))},
                        {"broadsideElementWeighting", ZqValue(std::move(weighting))},
                        {"staticallyDisabledChannels", ZqValue(std::move(disabled))},
                        {"ringParameters", ZqValue(std::move(rings))},
                        {"phasemodeOrderMapping", ZqValue(std::move(phasemodes))}};
}

// Everything is read into a local object, so an exception leaves the caller without a partly
// filled result. filterSize and broadsideElementWeighting are read without a HasKey test; the
// other three keys may be absent, and their members then stay as constructed.
FilterAndSumConfig FilterAndSumConfig::Deserialize(ZqKeyValueList list) {
  FilterAndSumConfig config;
  config.filterSize = list.Get("filterSize").GetInt();
  for (const auto& pair : list.Get("broadsideElementWeighting").GetKeyValueList()) {
    BeamformingConfig::MicrophonePositionId id(pair.Key());
    std::vector<float> weights;
    for (const auto& weight : pair.Value().GetValueList()) weights.push_back(AsFloat(weight));
    // If two keys give equal ids, the later weights replace the earlier ones.
    config.broadsideElementWeighting.insert_or_assign(id, std::move(weights));
  }
  if (list.HasKey("staticallyDisabledChannels")) {
    for (const auto& name : list.Get("staticallyDisabledChannels").GetValueList()) {
      config.staticallyDisabledChannels.insert(name.GetString());
    }
  }
  if (list.HasKey("ringParameters")) {
    for (const auto& entry : list.Get("ringParameters").GetValueList()) {
      const ZqKeyValueList& ringList = entry.GetKeyValueList();
      RingParameters ring;
      for (const auto& element : ringList.Get("elements").GetValueList()) {
        // Both items are read by position, so an element needs at least two.
        const ZqValueList& pair = element.GetValueList();
        ring.elements.emplace_back(pair[0].GetString(), pair[1].GetString());
      }
      ring.radius = AsFloat(ringList.Get("radius"));
      ring.start_offset = AsFloat(ringList.Get("start_offset"));
      config.ringParameters.push_back(std::move(ring));
    }
  }
  if (list.HasKey("phasemodeOrderMapping")) {
    for (const auto& outer : list.Get("phasemodeOrderMapping").GetKeyValueList()) {
      std::map<int32_t, float> orders;
      for (const auto& inner : outer.Value().GetKeyValueList()) {
        // Different texts can mean the same order, such as "1" and "01"; the later weight then
        // replaces the earlier one.
        orders.insert_or_assign(OrderOf(inner.Key()), AsFloat(inner.Value()));
      }
      // The same holds for wavenumbers: "5" and "5.0" are one key, and the later map of orders
      // replaces the earlier one as a whole instead of being merged with it.
      config.phasemodeOrderMapping.insert_or_assign(WavenumberOf(outer.Key()), std::move(orders));
    }
  }
  return config;
}
