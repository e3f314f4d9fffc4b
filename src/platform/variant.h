// An untyped value as the system's dynamic code passes it around: empty,
// text, a whole number, a real number, or a reference to an object.
//
//   Variant v = "text";            // text
//   Variant n = std::int64_t{1};   // number
//   if (v.isEmpty()) ...
//   v.text();                      // throws a type mismatch when v holds no text
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "platform/error.h"

namespace tollgate::platform {

// Base of every object a Variant may reference.
class Object {
 public:
  virtual ~Object() = default;
};

class Variant {
 public:
  Variant() = default;
  Variant(const char* text) : value_(std::string(text)) {}
  Variant(std::string text) : value_(std::move(text)) {}
  Variant(int number) : value_(static_cast<std::int64_t>(number)) {}
  Variant(std::int64_t number) : value_(number) {}
  Variant(double number) : value_(number) {}
  Variant(std::shared_ptr<Object> object) : value_(std::move(object)) {}

  bool isEmpty() const { return std::holds_alternative<std::monostate>(value_); }
  bool isText() const { return std::holds_alternative<std::string>(value_); }
  bool isInteger() const { return std::holds_alternative<std::int64_t>(value_); }
  bool isReal() const { return std::holds_alternative<double>(value_); }
  bool isNumber() const { return isInteger() || isReal(); }
  bool isObject() const { return std::holds_alternative<std::shared_ptr<Object>>(value_); }

  // Each accessor throws a type mismatch (an invalid Error) when the value is of another kind.
  const std::string& text() const { return get<std::string>(); }
  std::int64_t integer() const { return get<std::int64_t>(); }
  double real() const { return isInteger() ? static_cast<double>(integer()) : get<double>(); }
  const std::shared_ptr<Object>& object() const { return get<std::shared_ptr<Object>>(); }

  // The value as text the way the system prints it: empty for Empty, decimal
  // for numbers. Objects have no text form (a type mismatch).
  std::string toText() const;

  bool operator==(const Variant& other) const { return value_ == other.value_; }

 private:
  template <class T>
  const T& get() const {
    if (const T* v = std::get_if<T>(&value_)) return *v;
    throw Error(errors::kTypeMismatch, "Type mismatch");
  }

  std::variant<std::monostate, std::string, std::int64_t, double, std::shared_ptr<Object>> value_;
};

}  // namespace tollgate::platform
