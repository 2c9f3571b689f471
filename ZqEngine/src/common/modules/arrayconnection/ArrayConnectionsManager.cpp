#include <modules/arrayconnection/ArrayConnectionsManager.h>

#include <boost/core/demangle.hpp>

namespace ArrayConnections::detail {

std::string ManagerQueueName(const std::type_info& connectionType) {
  return "Async<ArrayConnections::detail::BasicManager<" + boost::core::demangle(connectionType.name()) + ">>";
}

}  // namespace ArrayConnections::detail
