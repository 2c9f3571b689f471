#pragma once

#include <zqf/api/framework/CommandCategory.h>

#include <memory>

class NodeConfigurationModule;
class RecordingManagerInterface;
class ZqDiagnosticsModule;

namespace Api {

class ExternalApi;

namespace WduDiagnosticsApi {

// Registers at the extended access level the unit's QA and factory commands on the module's
// handheld unit controller: "TrunnelWriteFactory" (only with allowFactoryWrite),
// "TrunnelVerifyFactory" and "TrunnelReadFactory" where the platform has a factory setup,
// "StartQATests" where the platform's QA run has phases, "CleanupQATests", and the stream
// "WduDiagnosticsStatus" of the controller's updates. Nothing without a module or controller.
// The node may be null; it must outlive the API's use of the commands.
void RegisterCommands(CommandCategory category, ExternalApi& api, ZqDiagnosticsModule* module,
                      NodeConfigurationModule* node, std::shared_ptr<RecordingManagerInterface> recordings,
                      bool allowFactoryWrite);

}  // namespace WduDiagnosticsApi
}  // namespace Api
