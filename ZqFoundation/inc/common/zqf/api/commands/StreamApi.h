#pragma once

#include <zqf/api/framework/CommandCategory.h>
#include <zqf/value/ZqKeyValueList.h>

namespace Api {

class ExternalApi;

// The commands with which a client opens, changes, inspects and closes its stream subscriptions
// and starts and ends a binary upload, on the API's own operations:
//   "InitStream" (stream, streamId, parameters)   InitSubscription; {"stream", "streamId"[, "parameters"]}
//   "StopStream" (streamId)                       StopSubscription; {"streamId"}
//   "UpdateStream" (streamId, parameters)         UpdateSubscription; {"streamId"}
//   "GetActiveStream" (streamId; level 100)       {"streamId", "stream", "parameters"}
//   "ListStreams"                                 {"commandIdentifiers", "activeStreams"}
//   "InitBinary" (binary, parameters; 100)        SetBinaryPushState; {}
//   "StopBinary" (binary; 100)                    ResetBinaryPushState; {}
// at level 10 unless marked; the two upload commands sync with binary frames. "streamId" is a
// text or an integer and is echoed as sent. The handlers hold only a reference to the API, which
// owns them.
namespace StreamApi {

// Registers the seven commands in the order above, each under `category`. Register every stream
// before: the request schema of "InitStream" names the streams registered at this moment and
// open to the API's level. A name already taken throws as ExternalApi::RegisterCommand does.
void RegisterCommands(CommandCategory category, ExternalApi& api);

// The request schema of "InitStream" for the streams registered on the API now: the required
// "streamId" and a "oneOf" of one alternative per stream with parameters (its name as "stream"
// and its parameter schema under "parameters"), in name order, then one that enumerates the
// streams without parameters.
ZqKeyValueList GetInitStreamSchema(ExternalApi& api);

}  // namespace StreamApi
}  // namespace Api
