#pragma once

#include <zqf/signal/ZqScopedConnection.h>

namespace Api {
class ExternalApiModule;
}

// Adds the unit's commands to every client's API, with what the platform offers: the platform
// commands (reboot, factory reset, shutdown, host name, configuration address), the unit
// controller's and the handheld hardware's where the platform has them, time synchronisation and
// network configuration. With `recordHostActions` (tests) "Reboot", "ResetToFactoryDefaults" and
// "ShutdownUnit" only print "HOST ACTION <command>" on standard output. In force while the
// returned connection lives.
ZqScopedConnection AddUnitControlCommands(Api::ExternalApiModule& module, bool recordHostActions);
