#pragma once
// One D-Bus value of any type the callers meet (no Unix descriptors): basic values, arrays,
// structs, dictionary entries and variants, each knowing its own signature.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace beamora::dbus {

class Value {
 public:
  // The D-Bus type codes; a struct is 'r' and a dictionary entry 'e' here, as sd-bus has them.
  enum class Type : char {
    kByte = 'y',
    kBool = 'b',
    kInt16 = 'n',
    kUint16 = 'q',
    kInt32 = 'i',
    kUint32 = 'u',
    kInt64 = 'x',
    kUint64 = 't',
    kDouble = 'd',
    kString = 's',
    kObjectPath = 'o',
    kSignature = 'g',
    kArray = 'a',
    kStruct = 'r',
    kDictEntry = 'e',
    kVariant = 'v',
  };

  Value() = default;  // an empty string
  static Value Byte(uint8_t v) { return Value(Type::kByte, static_cast<uint64_t>(v)); }
  static Value Bool(bool v) { return Value(Type::kBool, static_cast<uint64_t>(v)); }
  static Value Int16(int16_t v) { return Value(Type::kInt16, static_cast<int64_t>(v)); }
  static Value Uint16(uint16_t v) { return Value(Type::kUint16, static_cast<uint64_t>(v)); }
  static Value Int32(int32_t v) { return Value(Type::kInt32, static_cast<int64_t>(v)); }
  static Value Uint32(uint32_t v) { return Value(Type::kUint32, static_cast<uint64_t>(v)); }
  static Value Int64(int64_t v) { return Value(Type::kInt64, v); }
  static Value Uint64(uint64_t v) { return Value(Type::kUint64, v); }
  static Value Double(double v) { return Value(Type::kDouble, v); }
  static Value String(std::string v) { return Value(Type::kString, std::move(v)); }
  static Value ObjectPath(std::string v) { return Value(Type::kObjectPath, std::move(v)); }
  static Value Signature(std::string v) { return Value(Type::kSignature, std::move(v)); }
  // An array of elements of one signature (given, so an empty array has a type too).
  static Value Array(std::string element_signature, std::vector<Value> items = {});
  static Value Struct(std::vector<Value> fields);
  static Value DictEntry(Value key, Value value);
  static Value Variant(Value inner);
  // a{sv}, the usual options and property dictionary.
  static Value Dict(std::vector<std::pair<std::string, Value>> entries);
  // as, an array of strings.
  static Value Strings(const std::vector<std::string>& items);

  Type type() const { return type_; }
  // The full signature of this value ("a{sv}", "(sa(us))", ...).
  std::string signature() const;

  // Numbers of any integer type (bool and byte too); 0 for other types.
  int64_t AsInt() const;
  uint64_t AsUint() const;
  double AsDouble() const;
  bool AsBool() const { return AsUint() != 0; }
  // String, object path or signature; empty for other types.
  const std::string& AsString() const;
  // Array elements, struct fields, the key and value of an entry, the content of a variant.
  const std::vector<Value>& items() const { return items_; }
  // A variant's content (the value itself for other types).
  const Value& Unwrapped() const;
  // In an array of dictionary entries, the value of the entry whose key is this string
  // (variants unwrapped); null when absent.
  const Value* Find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Value(Type type, int64_t v) : type_(type), scalar_(v) {}
  Value(Type type, uint64_t v) : type_(type), scalar_(v) {}
  Value(Type type, double v) : type_(type), scalar_(v) {}
  Value(Type type, std::string v) : type_(type), text_(std::move(v)) {}

  Type type_ = Type::kString;
  std::variant<int64_t, uint64_t, double> scalar_{int64_t{0}};
  std::string text_;
  std::string element_signature_;  // arrays only
  std::vector<Value> items_;
};

}  // namespace beamora::dbus
