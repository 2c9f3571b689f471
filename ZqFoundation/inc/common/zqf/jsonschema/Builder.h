#pragma once

#include <zqf/jsonschema/ValidateResult.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Typed builders of JSON schemas: a tree of nodes made once in code, configured through
// chaining setters and turned into the key-value form that Json::Schema::Validate reads.
// Nodes own their children; copying a node copies its children. Plain objects: one thread.
//
//   RootSchema<Object> root("http://json-schema.org/draft-07/schema#", "startRecording");
//   root.AddStringProperty("source", true).SetPattern("[a-z]+");
//   root.AddIntegerProperty("seconds", false).SetMinimum(1);
//   ZqKeyValueList schema = root.ToKeyValueList();
namespace Json::Schema {

// Every schema node that can be placed under a property, an item, an alternative or a
// definition.
class TypeInstance {
 public:
  virtual ~TypeInstance() = default;
  virtual ZqKeyValueList ToKeyValueList() const = 0;
  virtual std::unique_ptr<TypeInstance> Clone() const = 0;
};

// Type tags.
struct String {};
struct Number {};
struct Integer {};
struct Boolean {};
struct Object {};
struct Array {};
struct OneOf {};

template <typename... Tags>
class InstanceWrapper;
template <typename Tag>
class Schema;

namespace _detail {

// Owned child nodes that copy by cloning.
class NodeList {
 public:
  NodeList() = default;
  NodeList(const NodeList& other);
  NodeList& operator=(const NodeList& other);
  NodeList(NodeList&&) noexcept = default;
  NodeList& operator=(NodeList&&) noexcept = default;

  TypeInstance& Add(std::unique_ptr<TypeInstance> node);
  bool IsEmpty() const { return nodes_.empty(); }
  std::size_t Size() const { return nodes_.size(); }
  ZqValueList ToValueList() const;
  const TypeInstance& operator[](std::size_t index) const { return *nodes_[index]; }

 private:
  std::vector<std::unique_ptr<TypeInstance>> nodes_;
};

class InstanceData {
 public:
  // Each throws std::logic_error "Json::Schema::Instance: Cannot specifie both 'const' and
  // 'enum'" (nothing changed) when the other one is set.
  void SetEnum(ZqValueList values);
  void SetConst(ZqValue value);

 protected:
  void Write(ZqKeyValueList& list) const;

  std::string title_;
  std::string description_;
  std::optional<ZqValue> default_;
  ZqValueList enum_;
  std::optional<ZqValue> const_;
  std::optional<std::string> format_;
};

class StringData {
 protected:
  void Write(ZqKeyValueList& list) const;

  std::string pattern_;
  uint64_t minLength_ = 0;
  uint64_t maxLength_ = std::numeric_limits<uint64_t>::max();
};

template <typename T>
class NumberData {
 protected:
  void Write(ZqKeyValueList& list) const;

  std::optional<T> minimum_;
  std::optional<T> maximum_;
  std::optional<T> multipleOf_;
  std::optional<T> exclusiveMaximum_;
  std::optional<T> exclusiveMinimum_;
};

class ArrayData {
 protected:
  void Write(ZqKeyValueList& list) const;

  NodeList items_;
};

class ObjectData {
 public:
  ObjectData() = default;
  ObjectData(const ObjectData& other);
  ObjectData& operator=(const ObjectData& other);
  ObjectData(ObjectData&&) noexcept = default;
  ObjectData& operator=(ObjectData&&) noexcept = default;

 protected:
  // Throws std::runtime_error "Property with key already exists: <key>" (nothing changed).
  TypeInstance& AddProperty(const std::string& key, std::unique_ptr<TypeInstance> node, bool required);
  bool HasProperty(const std::string& key) const { return properties_.count(key) != 0; }
  void Write(ZqKeyValueList& list) const;

 private:
  std::map<std::string, std::pair<std::unique_ptr<TypeInstance>, bool>> properties_;
};

class CombineData {
 protected:
  void Write(ZqKeyValueList& list, CombinationType type) const;

  NodeList alternatives_;
};

// The "type" keyword of a node with the given tags: one name, a list of names, or nothing for
// a node of alternatives.
template <typename Tag>
constexpr const char* TypeNameOf() {
  if constexpr (std::is_same_v<Tag, String>) return "string";
  if constexpr (std::is_same_v<Tag, Number>) return "number";
  if constexpr (std::is_same_v<Tag, Integer>) return "integer";
  if constexpr (std::is_same_v<Tag, Boolean>) return "boolean";
  if constexpr (std::is_same_v<Tag, Object>) return "object";
  if constexpr (std::is_same_v<Tag, Array>) return "array";
  return nullptr;
}

template <typename Derived, typename... Tags>
class MultiTypeJoiner {
 protected:
  static void WriteType(ZqKeyValueList& list) {
    std::vector<const char*> names;
    for (const char* name : {TypeNameOf<Tags>()...}) {
      if (name != nullptr) names.push_back(name);
    }
    if (names.size() == 1) {
      list.Add({"type", names.front()});
    } else if (names.size() > 1) {
      ZqValueList types;
      for (const char* name : names) types.push_back(name);
      list.Add({"type", std::move(types)});
    }
  }
};

}  // namespace _detail

// Members of every node: "title", "description", "default", then one of "enum", "const" and
// "format" (in that order of precedence).
template <typename Derived>
class InstanceInterface : public _detail::InstanceData {
 public:
  Derived& SetTitle(std::string title) { return (title_ = std::move(title), Self()); }
  Derived& SetDescription(std::string description) { return (description_ = std::move(description), Self()); }
  Derived& SetDefault(ZqValue value) { return (default_ = std::move(value), Self()); }
  Derived& SetEnum(ZqValueList values) { return (InstanceData::SetEnum(std::move(values)), Self()); }
  Derived& SetConst(ZqValue value) { return (InstanceData::SetConst(std::move(value)), Self()); }
  Derived& SetFormat(std::string format) { return (format_ = std::move(format), Self()); }

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
};

// "minLength" (0 means unset), "maxLength" (all ones means unset), "pattern".
template <typename Derived>
class StringInterface : public _detail::StringData {
 public:
  Derived& SetPattern(std::string pattern) { return (pattern_ = std::move(pattern), Self()); }
  Derived& SetMinLength(uint64_t length) { return (minLength_ = length, Self()); }
  Derived& SetMaxLength(uint64_t length) { return (maxLength_ = length, Self()); }

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
};

// "minimum", "maximum", "multipleOf", "exclusiveMaximum", "exclusiveMinimum".
template <typename Derived, typename T>
class NumberInterface : public _detail::NumberData<T> {
 public:
  Derived& SetMinimum(T value) { return (this->minimum_ = value, Self()); }
  Derived& SetMaximum(T value) { return (this->maximum_ = value, Self()); }
  Derived& SetMultipleOf(T value) { return (this->multipleOf_ = value, Self()); }
  Derived& SetExclusiveMaximum(T value) { return (this->exclusiveMaximum_ = value, Self()); }
  Derived& SetExclusiveMinimum(T value) { return (this->exclusiveMinimum_ = value, Self()); }

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
};

template <typename Derived>
class BooleanInterface {
 protected:
  void Write(ZqKeyValueList&) const {}
};

// "items": nothing without items, the item itself for one, a list for several.
template <typename Derived>
class ArrayInterface : public _detail::ArrayData {
 public:
  // A new item node of the given types.
  template <typename... ItemTags>
  InstanceWrapper<ItemTags...>& AddItem();
  Derived& AddItem(const TypeInstance& node) { return (items_.Add(node.Clone()), Self()); }
  template <typename Tag>
  Derived& AddItem(const Schema<Tag>& schema);

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
};

// "properties" in key order, then "required" (the keys marked required, in key order).
// The adders create an empty node under the key and return it for configuration; a present
// key throws std::runtime_error "Property with key already exists: <key>".
template <typename Derived>
class ObjectInterface : public _detail::ObjectData {
 public:
  InstanceWrapper<String>& AddStringProperty(const std::string& key, bool required) {
    return AddMultiTypeProperty<String>(key, required);
  }
  InstanceWrapper<Number>& AddNumberProperty(const std::string& key, bool required) {
    return AddMultiTypeProperty<Number>(key, required);
  }
  InstanceWrapper<Integer>& AddIntegerProperty(const std::string& key, bool required) {
    return AddMultiTypeProperty<Integer>(key, required);
  }
  InstanceWrapper<Boolean>& AddBooleanProperty(const std::string& key, bool required) {
    return AddMultiTypeProperty<Boolean>(key, required);
  }
  InstanceWrapper<Array>& AddArrayProperty(const std::string& key, bool required) {
    return AddMultiTypeProperty<Array>(key, required);
  }
  InstanceWrapper<Object>& AddObjectProperty(const std::string& key, bool required) {
    return AddMultiTypeProperty<Object>(key, required);
  }
  InstanceWrapper<OneOf>& AddOneOfProperty(const std::string& key, bool required) {
    return AddMultiTypeProperty<OneOf>(key, required);
  }
  template <typename... PropertyTags>
  InstanceWrapper<PropertyTags...>& AddMultiTypeProperty(const std::string& key, bool required);
  // A copy of the named schema under the key; a present key leaves everything as it is.
  template <typename Tag>
  Derived& AddSchemaProperty(const std::string& key, const Schema<Tag>& schema, bool required);
};

// The alternatives under the combination's keyword, for example "oneOf".
template <typename Derived, CombinationType Type>
class SchemaCombineInterface : public _detail::CombineData {
 public:
  template <typename... AlternativeTags>
  InstanceWrapper<AlternativeTags...>& AddAlternative();
  Derived& AddAlternative(const TypeInstance& node) { return (alternatives_.Add(node.Clone()), Self()); }
  template <typename Tag>
  Derived& AddAlternative(const Schema<Tag>& schema);

 protected:
  void Write(ZqKeyValueList& list) const { CombineData::Write(list, Type); }

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
};

// "$id".
template <typename Derived>
class SchemaInterface {
 public:
  explicit SchemaInterface(std::string id) : id_(std::move(id)) {}
  const std::string& GetId() const { return id_; }

 protected:
  void Write(ZqKeyValueList& list) const {
    if (!id_.empty()) list.Add({"$id", id_});
  }

 private:
  std::string id_;
};

namespace _detail {

template <typename Tag, typename Derived>
struct TagInterface;
template <typename Derived>
struct TagInterface<String, Derived> {
  using type = StringInterface<Derived>;
};
template <typename Derived>
struct TagInterface<Number, Derived> {
  using type = NumberInterface<Derived, double>;
};
template <typename Derived>
struct TagInterface<Integer, Derived> {
  using type = NumberInterface<Derived, int>;
};
template <typename Derived>
struct TagInterface<Boolean, Derived> {
  using type = BooleanInterface<Derived>;
};
template <typename Derived>
struct TagInterface<Array, Derived> {
  using type = ArrayInterface<Derived>;
};
template <typename Derived>
struct TagInterface<Object, Derived> {
  using type = ObjectInterface<Derived>;
};
template <typename Derived>
struct TagInterface<OneOf, Derived> {
  using type = SchemaCombineInterface<Derived, CombinationType::OneOf>;
};
template <typename Tag, typename Derived>
using TagInterfaceT = typename TagInterface<Tag, Derived>::type;

// The content shared by plain nodes, named schemas and roots: instance members, the members
// of each tag, then "type".
template <typename Derived, typename... Tags>
class NodeContent : public InstanceInterface<Derived>,
                    public TagInterfaceT<Tags, Derived>...,
                    public MultiTypeJoiner<Derived, Tags...> {
 protected:
  void WriteContent(ZqKeyValueList& list) const {
    InstanceInterface<Derived>::Write(list);
    (TagInterfaceT<Tags, Derived>::Write(list), ...);
    MultiTypeJoiner<Derived, Tags...>::WriteType(list);
  }
};

}  // namespace _detail

// A schema node of one or more types, for example InstanceWrapper<String, Number>.
template <typename... Tags>
class InstanceWrapper final : public TypeInstance, public _detail::NodeContent<InstanceWrapper<Tags...>, Tags...> {
 public:
  ZqKeyValueList ToKeyValueList() const override {
    ZqKeyValueList list;
    this->WriteContent(list);
    return list;
  }
  std::unique_ptr<TypeInstance> Clone() const override { return std::make_unique<InstanceWrapper>(*this); }
};

// A named node: "$id" in front of the content of InstanceWrapper<Tag>.
template <typename Tag>
class Schema final : public SchemaInterface<Schema<Tag>>, public _detail::NodeContent<Schema<Tag>, Tag> {
 public:
  explicit Schema(std::string id) : SchemaInterface<Schema<Tag>>(std::move(id)) {}
  ZqKeyValueList ToKeyValueList() const {
    ZqKeyValueList list;
    SchemaInterface<Schema<Tag>>::Write(list);
    this->WriteContent(list);
    return list;
  }
};

// Holds a copy of a named schema wherever a TypeInstance is expected; serialises as it.
template <typename Held>
class TypeInstanceWrapper final : public TypeInstance {
 public:
  explicit TypeInstanceWrapper(Held held) : held_(std::move(held)) {}
  ZqKeyValueList ToKeyValueList() const override { return held_.ToKeyValueList(); }
  std::unique_ptr<TypeInstance> Clone() const override { return std::make_unique<TypeInstanceWrapper>(*this); }
  const Held& Get() const { return held_; }

 private:
  Held held_;
};

// The top of a command or document schema: "$schema" (the meta-schema's URI), "$id" (when not
// empty), "definitions" (in the order added, when any), then the content of its tag.
template <typename Tag>
class RootSchema final : public _detail::NodeContent<RootSchema<Tag>, Tag> {
 public:
  RootSchema(std::string schemaUri, std::string id) : schemaUri_(std::move(schemaUri)), id_(std::move(id)) {}
  RootSchema(const RootSchema& other)
      : _detail::NodeContent<RootSchema<Tag>, Tag>(other), schemaUri_(other.schemaUri_), id_(other.id_) {
    for (const auto& [name, node] : other.definitions_) definitions_.emplace_back(name, node->Clone());
  }
  RootSchema& operator=(const RootSchema& other) {
    if (this != &other) {
      RootSchema copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  RootSchema(RootSchema&&) noexcept = default;
  RootSchema& operator=(RootSchema&&) noexcept = default;

  // A new definition node of the given types, referred to as "#/definitions/<name>".
  template <typename... DefinitionTags>
  InstanceWrapper<DefinitionTags...>& AddDefinition(const std::string& name) {
    auto node = std::make_unique<InstanceWrapper<DefinitionTags...>>();
    auto& added = *node;
    definitions_.emplace_back(name, std::move(node));
    return added;
  }
  RootSchema& AddDefinition(const std::string& name, const TypeInstance& node) {
    definitions_.emplace_back(name, node.Clone());
    return *this;
  }
  template <typename SchemaTag>
  RootSchema& AddDefinition(const std::string& name, const Schema<SchemaTag>& schema) {
    definitions_.emplace_back(name, std::make_unique<TypeInstanceWrapper<Schema<SchemaTag>>>(schema));
    return *this;
  }

  ZqKeyValueList ToKeyValueList() const {
    ZqKeyValueList list;
    list.Add({"$schema", schemaUri_});
    if (!id_.empty()) list.Add({"$id", id_});
    if (!definitions_.empty()) {
      ZqKeyValueList definitions;
      for (const auto& [name, node] : definitions_) definitions.AddOrOverwrite({name, node->ToKeyValueList()});
      list.Add({"definitions", std::move(definitions)});
    }
    this->WriteContent(list);
    return list;
  }

 private:
  std::string schemaUri_;
  std::string id_;
  std::vector<std::pair<std::string, std::unique_ptr<TypeInstance>>> definitions_;
};

template <typename Derived>
template <typename... ItemTags>
InstanceWrapper<ItemTags...>& ArrayInterface<Derived>::AddItem() {
  return static_cast<InstanceWrapper<ItemTags...>&>(items_.Add(std::make_unique<InstanceWrapper<ItemTags...>>()));
}

template <typename Derived>
template <typename Tag>
Derived& ArrayInterface<Derived>::AddItem(const Schema<Tag>& schema) {
  items_.Add(std::make_unique<TypeInstanceWrapper<Schema<Tag>>>(schema));
  return Self();
}

template <typename Derived>
template <typename... PropertyTags>
InstanceWrapper<PropertyTags...>& ObjectInterface<Derived>::AddMultiTypeProperty(const std::string& key,
                                                                                 bool required) {
  return static_cast<InstanceWrapper<PropertyTags...>&>(
      AddProperty(key, std::make_unique<InstanceWrapper<PropertyTags...>>(), required));
}

template <typename Derived>
template <typename Tag>
Derived& ObjectInterface<Derived>::AddSchemaProperty(const std::string& key, const Schema<Tag>& schema, bool required) {
  if (!HasProperty(key)) AddProperty(key, std::make_unique<TypeInstanceWrapper<Schema<Tag>>>(schema), required);
  return static_cast<Derived&>(*this);
}

template <typename Derived, CombinationType Type>
template <typename... AlternativeTags>
InstanceWrapper<AlternativeTags...>& SchemaCombineInterface<Derived, Type>::AddAlternative() {
  return static_cast<InstanceWrapper<AlternativeTags...>&>(
      alternatives_.Add(std::make_unique<InstanceWrapper<AlternativeTags...>>()));
}

template <typename Derived, CombinationType Type>
template <typename Tag>
Derived& SchemaCombineInterface<Derived, Type>::AddAlternative(const Schema<Tag>& schema) {
  alternatives_.Add(std::make_unique<TypeInstanceWrapper<Schema<Tag>>>(schema));
  return Self();
}

// Compiled once in the library.
extern template class _detail::NumberData<double>;
extern template class _detail::NumberData<int>;
extern template class InstanceWrapper<String>;
extern template class InstanceWrapper<Number>;
extern template class InstanceWrapper<Integer>;
extern template class InstanceWrapper<Boolean>;
extern template class InstanceWrapper<Object>;
extern template class InstanceWrapper<Array>;
extern template class InstanceWrapper<OneOf>;
extern template class Schema<String>;
extern template class Schema<Number>;
extern template class Schema<Integer>;
extern template class Schema<Object>;
extern template class Schema<Array>;
extern template class Schema<OneOf>;
extern template class RootSchema<Object>;
extern template class RootSchema<OneOf>;

}  // namespace Json::Schema
