#pragma once

#include <zqf/api/framework/CommandCategory.h>

#include <string>

class SoftwareUpdater;

namespace Api {

class ExternalApi;

// The software update commands: "UploadUpgradeStart", the upload state "FileUpload" that takes
// the archive as binary frames, "UploadUpgradeStop" (which has the archive checked and
// unpacked), "StartUpgrade" (starts the update service, tells it to begin and closes the
// connection) and "GetSoftwareVersion". The updater does the work and must outlive the API; an
// API at Extended access may install older versions down to the machine's minimum.
namespace SoftwareUpdateApi {

void RegisterCommands(CommandCategory category, ExternalApi& api, std::string version, SoftwareUpdater* updater);

}  // namespace SoftwareUpdateApi
}  // namespace Api
