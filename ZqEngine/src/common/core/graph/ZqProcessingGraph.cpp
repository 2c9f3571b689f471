#include <core/graph/ZqProcessingGraph.h>

ZqProcessingGraph::ZqProcessingGraph(const std::string& graphName) : mGraphName(graphName) {}

ZqProcessingGraph::~ZqProcessingGraph() = default;
