#include <core/graph/node/ZqProcessingGraph.h>

ZqProcessingGraph::ZqProcessingGraph(const std::string& graphName) : mGraphName(graphName) {}

ZqProcessingGraph::~ZqProcessingGraph() = default;
