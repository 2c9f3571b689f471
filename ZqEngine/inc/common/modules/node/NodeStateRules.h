#pragma once

#include <core/engine/SystemEventHandler.h>
#include <modules/node/WduState.h>

#include <list>
#include <string>

// The SSID and the password of Wi-Fi settings match the platform's patterns in full.
bool NodeWifiSettingsComplete(const std::string& ssid, const std::string& password);

// The unit's system status for the engine's system errors: "Status ok" without an error of
// warning level or more, else the first of the most severe errors (severity 2 for an error, 1 for
// a warning) with its title shortened for the header where the unit knows a shorter one.
WduState::SystemStatus NodeSystemStatusOf(const std::list<SystemEventHandler::SystemError>& errors);
