/*
 * Answers for an array without debug features: memories and commands are listed as empty, runtime
 * memory access is denied, and asking for the device or running a command throws an Unsupported
 * ZqException.
 */
#include <zqf/array/description/ZqDebugMicrophoneArray.h>

#include <zqf/error/ZqException.h>

std::vector<ZqDebugMicrophoneArray::Memory> ZqDebugMicrophoneArray::ListAvailableMemories() const { return {}; }

bool ZqDebugMicrophoneArray::SupportsRuntimeMemoryAccess() const { return false; }

std::shared_ptr<ZqMorvaneDevice> ZqDebugMicrophoneArray::GetMorvaneDevice() const {
  throw ZqException(ZqErrorKind::Unsupported, "Unnsuported function GetMorvaneDevice");
}

std::map<std::string, std::string> ZqDebugMicrophoneArray::ListCommands() const { return {}; }

// Throws for every name, in line with the empty ListCommands, and ignores the arguments.
ZqKeyValueList ZqDebugMicrophoneArray::ExecuteCommand(std::string name, ZqKeyValueList) {
  throw ZqException(ZqErrorKind::Unsupported, "Unsupported command '" + name + "'");
}
