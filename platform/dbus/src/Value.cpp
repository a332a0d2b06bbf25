/*
 * Holds a D-Bus value as a tree. Scalars live in a variant, strings in text_, and the children of
 * a container in items_. An array keeps its element signature explicitly, so an empty array still
 * has a type, while struct and dict-entry signatures are computed from their children. The
 * factories build containers, with Dict producing the common a{sv} shape.
 */
#include "beamora/dbus/Value.h"

namespace beamora::dbus {

// The element signature is not checked against items here; AppendOne refuses mismatches when
// sending.
Value Value::Array(std::string element_signature, std::vector<Value> items) {
  Value v;
  v.type_ = Type::kArray;
  v.element_signature_ = std::move(element_signature);
  v.items_ = std::move(items);
  return v;
}

Value Value::Struct(std::vector<Value> fields) {
  Value v;
  v.type_ = Type::kStruct;
  v.items_ = std::move(fields);
  return v;
}

Value Value::DictEntry(Value key, Value value) {
  Value v;
  v.type_ = Type::kDictEntry;
  v.items_ = {std::move(key), std::move(value)};
  return v;
}

Value Value::Variant(Value inner) {
  Value v;
  v.type_ = Type::kVariant;
  v.items_ = {std::move(inner)};
  return v;
}

// Wraps every value in a variant under a string key, so {"modal", Bool(true)} becomes an entry {s
// v} of an a{sv}.
Value Value::Dict(std::vector<std::pair<std::string, Value>> entries) {
  std::vector<Value> items;
  items.reserve(entries.size());
  for (auto& [key, value] : entries) {
    items.push_back(DictEntry(String(key), Variant(std::move(value))));
  }
  return Array("{sv}", std::move(items));
}

Value Value::Strings(const std::vector<std::string>& items) {
  std::vector<Value> values;
  values.reserve(items.size());
  for (const std::string& s : items) values.push_back(String(s));
  return Array("s", std::move(values));
}

// Built recursively, e.g. Struct{String, Array("(us)")} gives "(sa(us))". Basic types and variants
// give the one character that is their enumerator's value.
std::string Value::signature() const {
  switch (type_) {
    case Type::kArray:
      return "a" + element_signature_;
    case Type::kStruct: {
      std::string s = "(";
      for (const Value& field : items_) s += field.signature();
      return s + ")";
    }
    case Type::kDictEntry:
      // Relies on the two items every DictEntry is built with.
      return "{" + items_[0].signature() + items_[1].signature() + "}";
    default:
      return std::string(1, static_cast<char>(type_));
  }
}

// Accepts signed or unsigned storage and converts between them by cast, so
// Uint64(18000000000000000000) reads back negative. Any other type gives 0.
int64_t Value::AsInt() const {
  if (const int64_t* v = std::get_if<int64_t>(&scalar_)) return *v;
  if (const uint64_t* v = std::get_if<uint64_t>(&scalar_)) return static_cast<int64_t>(*v);
  return 0;
}

uint64_t Value::AsUint() const {
  if (const uint64_t* v = std::get_if<uint64_t>(&scalar_)) return *v;
  if (const int64_t* v = std::get_if<int64_t>(&scalar_)) return static_cast<uint64_t>(*v);
  return 0;
}

double Value::AsDouble() const {
  if (const double* v = std::get_if<double>(&scalar_)) return *v;
  return 0;
}

const std::string& Value::AsString() const { return text_; }

// Strips every variant layer, e.g. Variant(Variant(Int32(7))) gives Int32(7). An empty variant
// returns itself.
const Value& Value::Unwrapped() const {
  return type_ == Type::kVariant && !items_.empty() ? items_[0].Unwrapped() : *this;
}

// Searches an array of dict entries linearly for a string key and returns that entry's value with
// its variants stripped. The first match wins. It returns nullptr for a non-array or a missing
// key.
const Value* Value::Find(std::string_view key) const {
  if (type_ != Type::kArray) return nullptr;
  for (const Value& entry : items_) {
    if (entry.type_ == Type::kDictEntry && entry.items_[0].AsString() == key) {
      return &entry.items_[1].Unwrapped();
    }
  }
  return nullptr;
}

}  // namespace beamora::dbus
