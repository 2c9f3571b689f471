#pragma once

#include <zqf/time/ZqTimeInterval.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ProcessingBlock;
class ZqProcessingSink;
class ZqProcessingSource;

// A node of the pull-model processing graph: named outputs (sources) that compute a frame when
// pulled, and named inputs (sinks) that pull the sources connected to them. The node owns its
// sources and sinks, which live as long as the node or as long as somebody else holds them.
//
// Lookups and the sinks' connection callbacks may run on any thread; the callback into
// ConnectedSourcesUpdated runs while the calling sink's mutex is held, so an override must not
// wire or pull that sink.
class ZqProcessingNode {
 public:
  using PullFunction = std::function<std::shared_ptr<const ProcessingBlock>(unsigned long long frame)>;

  // How much a node delays the signal.
  struct ProcessingDelay {
    int64_t sampleCount = 0;
    ZqTimeInterval samplePeriod;  // the duration of one sample
    std::string description;      // who causes it, e.g. "Beamformer buffer"
    bool valid = false;           // a sum over a path is unknown as soon as one entry is not valid

    // sampleCount times samplePeriod.
    ZqTimeInterval GetDelay() const;
    // The duration of one sample at the rate: ZqTimeInterval::Seconds(1.0 / sampleRateHz).
    static ZqTimeInterval CalculateSampleDelay(double sampleRateHz);
  };

  // Each source pair is an identifier and its pull function, each sink pair an identifier and
  // whether the sink accepts several sources; a later pair with an identifier already given
  // replaces the earlier one.
  ZqProcessingNode(const std::string& name, std::vector<std::pair<std::string, PullFunction>> sources,
                   std::vector<std::pair<std::string, bool>> sinks);
  virtual ~ZqProcessingNode();

  ZqProcessingNode(const ZqProcessingNode&) = delete;
  ZqProcessingNode& operator=(const ZqProcessingNode&) = delete;

  // Called by one of this node's sinks after a source was connected to it or disconnected from
  // it, with the number of entries the sink holds now. Does nothing by default.
  virtual void ConnectedSourcesUpdated(const std::string& sinkIdentifier, const std::string& sourceIdentifier,
                                       long long numberOfConnectedSources);
  // The delays this node adds; none by default.
  virtual std::vector<ProcessingDelay> GetProcessingDelays() const;

  const std::string& GetProcessingNodeName() const { return mName; }
  // Identifiers in ascending byte-wise order.
  std::vector<std::string> ListProcessingSources() const;
  std::vector<std::string> ListProcessingSinks() const;

  // The named source or sink; an empty identifier names the only one when there is exactly one.
  // Throws std::out_of_range "map::at" for an unknown identifier.
  std::shared_ptr<ZqProcessingSource> GetProcessingSource(const std::string& identifier) const;
  std::shared_ptr<ZqProcessingSink> GetProcessingSink(const std::string& identifier) const;

 private:
  std::string mName;
  std::map<std::string, std::shared_ptr<ZqProcessingSource>> mSources;
  std::map<std::string, std::shared_ptr<ZqProcessingSink>> mSinks;
};
