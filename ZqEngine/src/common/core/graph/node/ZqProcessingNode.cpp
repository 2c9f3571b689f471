#include <core/graph/node/ZqProcessingNode.h>

#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>

ZqTimeInterval ZqProcessingNode::ProcessingDelay::GetDelay() const {
  return ZqTimeInterval(sampleCount * samplePeriod.GetNanoSeconds());
}

ZqTimeInterval ZqProcessingNode::ProcessingDelay::CalculateSampleDelay(double sampleRateHz) {
  return ZqTimeInterval::Seconds(1.0 / sampleRateHz);
}

ZqProcessingNode::ZqProcessingNode(const std::string& name, std::vector<std::pair<std::string, PullFunction>> sources,
                                   std::vector<std::pair<std::string, bool>> sinks)
    : mName(name) {
  for (auto& [identifier, pullFunction] : sources) {
    mSources[identifier] = std::make_shared<ZqProcessingSource>(identifier, *this, std::move(pullFunction));
  }
  for (auto& [identifier, supportsMultipleSources] : sinks) {
    mSinks[identifier] = std::make_shared<ZqProcessingSink>(
        identifier, supportsMultipleSources,
        [this](const std::string& sinkIdentifier, const std::string& sourceIdentifier, long long count) {
          ConnectedSourcesUpdated(sinkIdentifier, sourceIdentifier, count);
        });
  }
}

ZqProcessingNode::~ZqProcessingNode() = default;

void ZqProcessingNode::ConnectedSourcesUpdated(const std::string&, const std::string&, long long) {}

std::vector<ZqProcessingNode::ProcessingDelay> ZqProcessingNode::GetProcessingDelays() const { return {}; }

std::vector<std::string> ZqProcessingNode::ListProcessingSources() const {
  std::vector<std::string> identifiers;
  for (const auto& entry : mSources) {
    identifiers.push_back(entry.first);
  }
  return identifiers;
}

std::vector<std::string> ZqProcessingNode::ListProcessingSinks() const {
  std::vector<std::string> identifiers;
  for (const auto& entry : mSinks) {
    identifiers.push_back(entry.first);
  }
  return identifiers;
}

std::shared_ptr<ZqProcessingSource> ZqProcessingNode::GetProcessingSource(const std::string& identifier) const {
  if (identifier.empty() && mSources.size() == 1) {
    return mSources.begin()->second;
  }
  return mSources.at(identifier);
}

std::shared_ptr<ZqProcessingSink> ZqProcessingNode::GetProcessingSink(const std::string& identifier) const {
  if (identifier.empty() && mSinks.size() == 1) {
    return mSinks.begin()->second;
  }
  return mSinks.at(identifier);
}
