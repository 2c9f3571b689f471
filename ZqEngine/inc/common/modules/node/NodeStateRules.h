#pragma once

#include <core/engine/SystemEventHandler.h>
#include <modules/node/WduState.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

class StreamGroupSource;

// The SSID and the password of Wi-Fi settings match the platform's patterns in full.
bool NodeWifiSettingsComplete(const std::string& ssid, const std::string& password);

// The unit's system status for the engine's system errors: "Status ok" without an error of
// warning level or more, else the first of the most severe errors (severity 2 for an error, 1 for
// a warning) with its title shortened for the header where the unit knows a shorter one.
WduState::SystemStatus NodeSystemStatusOf(const std::list<SystemEventHandler::SystemError>& errors);

// What the unit shows of the live sources: the first source's first array, or nothing (with a
// warning) when that source has no array configuration or its group lacks one of the attributes
// "ArraySampleRate", "ArrayFirmwareVersion", "ArrayPartNumber" and "ArrayRevisionNumber".
std::vector<WduState::ConnectedSource> NodeConnectedSourcesOf(
    const std::vector<std::shared_ptr<StreamGroupSource>>& sources);
