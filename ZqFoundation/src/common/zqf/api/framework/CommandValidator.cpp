#include <zqf/api/framework/CommandValidator.h>

#include <zqf/jsonschema/ValidateResult.h>
#include <zqf/jsonschema/Validator.h>

#include <memory>

namespace Api {

CommandValidator MakeCommandValidator(ZqKeyValueList schema) {
  // One copy per registration, shared by every copy of the function.
  auto owned = std::make_shared<const ZqKeyValueList>(std::move(schema));
  return [owned](const ZqValue& request) {
    const Json::Schema::ValidateResult result = Json::Schema::ValidateElement("", request, *owned, *owned);
    return std::make_pair(result.Passed(), JsonSchemaValidationReport(result));
  };
}

}  // namespace Api
