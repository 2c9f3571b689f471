#include <core/manipulators/StreamBlockManipulators.h>
#include <zqf/jsonschema/ValidateResult.h>
#include <zqf/jsonschema/Validator.h>

#include <functional>
#include <stdexcept>

namespace ZqDsp::StreamBlockManipulators {

namespace {

struct Entry {
  std::string id;
  std::function<ZqKeyValueList()> schema;
  std::function<ZqKeyValueList()> defaults;
  std::function<std::shared_ptr<StreamBlockManipulator>(const ZqKeyValueList&)> create;
};

template <typename T>
Entry EntryOf() {
  return {T::Id(), [] { return T::ParameterSchema().ToKeyValueList(); }, [] { return T::DefaultParameters(); },
          [](const ZqKeyValueList& parameters) { return std::make_shared<T>(parameters); }};
}

// In the order List gives.
std::vector<Entry> Entries() {
  return {EntryOf<ManipulateSourceGroupAndStreamAttributes>(),
          EntryOf<RemoveExtremeSpikeValuesInArrayAudio>(),
          EntryOf<RemoveStream>(),
          EntryOf<ArrayDataInjector>(),
          EntryOf<RemoveTilesFromMultiTile>(),
          EntryOf<ResampleArrayAudio>()};
}

const Entry* Find(const std::vector<Entry>& entries, const std::string& id) {
  for (const Entry& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> List() {
  std::vector<std::string> ids;
  for (const Entry& entry : Entries()) ids.push_back(entry.id);
  return ids;
}

ZqKeyValueList GetParameterSchema(const std::string& id) {
  const auto entries = Entries();
  const Entry* entry = Find(entries, id);
  if (!entry)
    throw std::runtime_error(std::string(__PRETTY_FUNCTION__) + ": Unknown StreamBlockManipulator id (" + id + ")");
  return entry->schema();
}

ZqKeyValueList GetDefaultParameters(const std::string& id) {
  const auto entries = Entries();
  const Entry* entry = Find(entries, id);
  if (!entry)
    throw std::runtime_error(std::string(__PRETTY_FUNCTION__) + ": Unknown StreamBlockManipulator id (" + id + ")");
  return entry->defaults();
}

std::shared_ptr<StreamBlockManipulator> Create(const std::string& id, const ZqKeyValueList& parameters) {
  const ZqKeyValueList schema = GetParameterSchema(id);
  const Json::Schema::ValidateResult result = Json::Schema::Validate(parameters, schema);
  if (!result.Passed())
    throw std::invalid_argument(std::string(__PRETTY_FUNCTION__) + ": invalid parameters (" +
                                JsonSchemaValidationReport(result) + ")");
  const auto entries = Entries();
  std::shared_ptr<StreamBlockManipulator> manipulator = Find(entries, id)->create(parameters);
  manipulator->SetChangeDescription("Stream manipulator \"" + id + "\" applied");
  return manipulator;
}

std::shared_ptr<StreamBlockManipulator> Create(const std::string& id) { return Create(id, GetDefaultParameters(id)); }

}  // namespace ZqDsp::StreamBlockManipulators
