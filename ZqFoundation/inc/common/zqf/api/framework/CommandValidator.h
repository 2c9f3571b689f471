#pragma once

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <functional>
#include <string>
#include <utility>

namespace Api {

// Checks a request (or stream or upload parameters) against one JSON schema: (valid, report).
// The report is JsonSchemaValidationReport's text, also when the request is valid ("Json schema
// validation ok\n"); keys the schema does not name, such as "command" and "id", pass
// unchecked. A faulty schema makes the call throw what Json::Schema::Validate throws. The
// validator keeps nothing but its own copy of the schema, so it may be called from several
// threads at once. It reads the request as a value (a list converts to one), so that a caller
// that owns a large request lends it without copying it.
using CommandValidator = std::function<std::pair<bool, std::string>(const ZqValue&)>;

// A validator that owns a copy of the schema; an empty schema accepts every request.
CommandValidator MakeCommandValidator(ZqKeyValueList schema);

}  // namespace Api
