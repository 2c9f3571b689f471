#pragma once

#include <memory>
#include <string>

class StreamDataSynchronizer;
class ZqProcessingNode;

// The interface of an object that wires a processing graph between the stream data of a
// session and a terminating node, and takes it down again.
class ZqProcessingGraph {
 public:
  explicit ZqProcessingGraph(const std::string& graphName);
  virtual ~ZqProcessingGraph();

  // Connects the graph's last sources to the sinks of the terminating node.
  virtual void SetupGraph(std::shared_ptr<StreamDataSynchronizer> synchronizer, ZqProcessingNode& terminatingNode) = 0;
  // Disconnects everything SetupGraph connected.
  virtual void TerminateGraph() = 0;

  const std::string& GetGraphName() const { return mGraphName; }

 private:
  std::string mGraphName;
};
