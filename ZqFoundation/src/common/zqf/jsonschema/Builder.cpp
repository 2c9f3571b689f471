#include <zqf/jsonschema/Builder.h>

#include <zqf/error/ZqException.h>

#include <stdexcept>

namespace Json::Schema {
namespace _detail {

NodeList::NodeList(const NodeList& other) {
  nodes_.reserve(other.nodes_.size());
  for (const auto& node : other.nodes_) nodes_.push_back(node->Clone());
}

NodeList& NodeList::operator=(const NodeList& other) {
  if (this != &other) {
    NodeList copy(other);
    nodes_ = std::move(copy.nodes_);
  }
  return *this;
}

TypeInstance& NodeList::Add(std::unique_ptr<TypeInstance> node) {
  nodes_.push_back(std::move(node));
  return *nodes_.back();
}

ZqValueList NodeList::ToValueList() const {
  ZqValueList list;
  for (const auto& node : nodes_) list.push_back(node->ToKeyValueList());
  return list;
}

namespace {
constexpr const char* kConstAndEnum = "Json::Schema::Instance: Cannot specifie both 'const' and 'enum'";
}

void InstanceData::SetEnum(ZqValueList values) {
  if (const_) throw std::logic_error(kConstAndEnum);
  enum_ = std::move(values);
}

void InstanceData::SetConst(ZqValue value) {
  if (enum_.Size() > 0) throw std::logic_error(kConstAndEnum);
  const_ = std::move(value);
}

void InstanceData::Write(ZqKeyValueList& list) const {
  if (!title_.empty()) list.Add({"title", title_});
  if (!description_.empty()) list.Add({"description", description_});
  if (default_) list.Add({"default", *default_});
  if (enum_.Size() > 0 && !list.HasKey("enum")) {
    list.Add({"enum", enum_});
  } else if (const_) {
    list.Add({"const", *const_});
  } else if (format_) {
    list.Add({"format", *format_});
  }
}

void StringData::Write(ZqKeyValueList& list) const {
  if (minLength_ != 0) list.Add({"minLength", static_cast<double>(minLength_)});
  if (maxLength_ != std::numeric_limits<uint64_t>::max()) list.Add({"maxLength", static_cast<double>(maxLength_)});
  if (!pattern_.empty()) list.Add({"pattern", pattern_});
}

template <typename T>
void NumberData<T>::Write(ZqKeyValueList& list) const {
  if (minimum_) list.Add({"minimum", *minimum_});
  if (maximum_) list.Add({"maximum", *maximum_});
  if (multipleOf_) list.Add({"multipleOf", *multipleOf_});
  if (exclusiveMaximum_) list.Add({"exclusiveMaximum", *exclusiveMaximum_});
  if (exclusiveMinimum_) list.Add({"exclusiveMinimum", *exclusiveMinimum_});
}

void ArrayData::Write(ZqKeyValueList& list) const {
  if (items_.Size() == 1) {
    list.Add({"items", items_[0].ToKeyValueList()});
  } else if (items_.Size() > 1) {
    list.Add({"items", items_.ToValueList()});
  }
}

ObjectData::ObjectData(const ObjectData& other) {
  for (const auto& [key, entry] : other.properties_)
    properties_.emplace(key, std::make_pair(entry.first->Clone(), entry.second));
}

ObjectData& ObjectData::operator=(const ObjectData& other) {
  if (this != &other) {
    ObjectData copy(other);
    properties_ = std::move(copy.properties_);
  }
  return *this;
}

TypeInstance& ObjectData::AddProperty(const std::string& key, std::unique_ptr<TypeInstance> node, bool required) {
  if (HasProperty(key)) throw ZqException(ZqErrorKind::AlreadyExists, "Property with key already exists: " + key);
  auto& entry = properties_[key];
  entry = {std::move(node), required};
  return *entry.first;
}

void ObjectData::Write(ZqKeyValueList& list) const {
  if (properties_.empty()) return;
  ZqKeyValueList properties;
  ZqValueList required;
  for (const auto& [key, entry] : properties_) {
    properties.Add({key, entry.first->ToKeyValueList()});
    if (entry.second) required.push_back(key);
  }
  list.Add({"properties", std::move(properties)});
  if (required.Size() > 0) list.Add({"required", std::move(required)});
}

void CombineData::Write(ZqKeyValueList& list, CombinationType type) const {
  if (!alternatives_.IsEmpty()) list.Add({GetCombinationStr(type), alternatives_.ToValueList()});
}

template class NumberData<double>;
template class NumberData<int>;

}  // namespace _detail

template class InstanceWrapper<String>;
template class InstanceWrapper<Number>;
template class InstanceWrapper<Integer>;
template class InstanceWrapper<Boolean>;
template class InstanceWrapper<Object>;
template class InstanceWrapper<Array>;
template class InstanceWrapper<OneOf>;
template class Schema<String>;
template class Schema<Number>;
template class Schema<Integer>;
template class Schema<Object>;
template class Schema<Array>;
template class Schema<OneOf>;
template class RootSchema<Object>;
template class RootSchema<OneOf>;

}  // namespace Json::Schema
