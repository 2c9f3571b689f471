#pragma once

#include <core/beamforming/config/BeamformingConfiguration.h>

#include <zqf/json/ZqJsonContentHandler.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ZqInputStream;

// Fills a configuration from its JSON document: the current form, the older form whose filter-and-
// sum parameters stand directly under each sample rate, and the older form with one "subarrays"
// list for every rate and optional "subarrayFilters". Failures of the document's values leave
// ParseConfig with their own exception; a syntax error gives std::runtime_error
// "BeamformingConfigurationParser::ParseError error parsing beamforming configuration.". The
// configuration is not to be used after a failure.
class BeamformingConfigurationParser : public ZqJsonContentHandler {
 public:
  // The largest configuration file read: some eighty times the largest built-in configuration of
  // the demo array.
  static constexpr int64_t kMaxFileBytes = 32LL * 1024 * 1024;

  explicit BeamformingConfigurationParser(BeamformingConfiguration& configuration);

  // A file above kMaxFileBytes is refused before it is read, with ZqException (InvalidInput)
  // "BeamformingConfigurationParser::ParseConfig: the file '<path>' holds <n> bytes, more than a
  // beamforming configuration may have (<kMaxFileBytes>)".
  void ParseConfig(const std::string& path, bool enciphered);
  void ParseConfig(const std::shared_ptr<ZqInputStream>& stream);
  void ParseConfig(const ZqKeyValueList& list);
  // Spreads the older "subarrays" form over the sample rates once the document is read.
  void HandleLegacyConfiguration();

  void OnNull(ZqJsonParser&) override {}
  void OnBoolean(ZqJsonParser&, bool) override {}
  void OnInteger(ZqJsonParser&, int64_t) override {}
  void OnDouble(ZqJsonParser&, double) override {}
  void OnString(ZqJsonParser& parser, const std::string& value) override;
  void OnMapKey(ZqJsonParser& parser, const std::string& key) override;
  void OnMapStart(ZqJsonParser& parser) override;
  void OnMapEnd(ZqJsonParser&) override {}
  void OnArrayStart(ZqJsonParser& parser) override;
  void OnArrayEnd(ZqJsonParser&) override {}
  void OnZqValueComplete(ZqJsonParser& parser, std::shared_ptr<ZqValue> value) override;
  void OnError(ZqJsonParser& parser, std::string message) override;

 private:
  void ReadLegacySubarrays(const ZqValue& value);
  void ReadLegacyFilters(const ZqValue& value);
  void ReadBeamformerParameters(const ZqValue& value);

  BeamformingConfiguration& mConfiguration;
  std::string mCurrentKey;
  std::vector<SubarrayConfiguration> mLegacySubarrays;
  std::map<double, std::vector<BeamformingConfiguration::SubarrayFilter>> mLegacyFilters;
  // A failure inside a callback, raised again once the JSON reader has stopped.
  std::exception_ptr mFailure;
};
