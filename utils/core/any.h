// Any: the dynamically typed value that queues, tasks, groups and messages pass around.
#ifndef UTILS_CORE_ANY_H_
#define UTILS_CORE_ANY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>

#include "utils/core/error.h"

namespace utils {

// Objects held by reference in an Any print through String() when they implement this.
class Stringer {
 public:
  virtual ~Stringer() = default;
  virtual std::string String() const = 0;
};

// A small copyable handle: empty, bool, signed or unsigned integer, double, text, error, a shared
// reference to any object, or a bare address. Scalars and text compare and hash by value,
// references and addresses by identity.
class Any {
 public:
  enum class Kind { kEmpty, kBool, kInt, kUint, kDouble, kText, kError, kRef, kAddress };

  Any() = default;
  Any(bool v) : value_(v) {}
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>) Any(T v)
      : value_(static_cast<int64_t>(v)) {}
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>) Any(T v)
      : value_(static_cast<uint64_t>(v)) {}
  template <typename T>
  requires std::is_enum_v<T> Any(T v) : Any(static_cast<std::underlying_type_t<T>>(v)) {}
  Any(double v) : value_(v) {}
  Any(float v) : value_(static_cast<double>(v)) {}
  Any(const char* v) : value_(std::string(v)) {}
  Any(std::string v) : value_(std::move(v)) {}
  Any(std::string_view v) : value_(std::string(v)) {}
  Any(Error v) : value_(std::move(v)) {}
  template <typename T>
  Any(std::shared_ptr<T> object)
      : value_(Ref{std::const_pointer_cast<const void>(std::shared_ptr<const void>(object)),
                   &typeid(T), StringerOf(object.get())}) {
    if (!object) value_ = std::monostate{};
  }
  // A bare address (for %p and identity); the object is not kept alive.
  Any(const void* address) : value_(AddressValue{address}) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool IsEmpty() const { return kind() == Kind::kEmpty; }
  // A short name of the held type: "nil", "bool", "int", "uint", "float64", "string", "error", or
  // the object's C++ type name.
  std::string TypeName() const;

  bool AsBool() const { return std::get<bool>(value_); }
  int64_t AsInt() const { return std::get<int64_t>(value_); }
  uint64_t AsUint() const { return std::get<uint64_t>(value_); }
  double AsDouble() const { return std::get<double>(value_); }
  const std::string& AsText() const { return std::get<std::string>(value_); }
  const Error& AsError() const { return std::get<Error>(value_); }
  // The held object when it is a T, else null.
  template <typename T>
  std::shared_ptr<T> As() const& {
    const Ref* ref = std::get_if<Ref>(&value_);
    if (ref == nullptr || *ref->type != typeid(T)) return nullptr;
    return std::const_pointer_cast<T>(std::static_pointer_cast<const T>(ref->object));
  }
  // As above, moving the hold out of an Any that is going away (no reference-count traffic).
  template <typename T>
  std::shared_ptr<T> As() && {
    Ref* ref = std::get_if<Ref>(&value_);
    if (ref == nullptr || *ref->type != typeid(T)) return nullptr;
    return std::const_pointer_cast<T>(std::static_pointer_cast<const T>(std::move(ref->object)));
  }
  // The held object when it is a T, else null; the Any keeps the hold.
  template <typename T>
  T* Get() const {
    const Ref* ref = std::get_if<Ref>(&value_);
    if (ref == nullptr || *ref->type != typeid(T)) return nullptr;
    return const_cast<T*>(static_cast<const T*>(ref->object.get()));
  }
  // The address of a held object or bare address; null otherwise.
  const void* Address() const;
  // The held object's Stringer, if it has one.
  const Stringer* AsStringer() const;

  friend bool operator==(const Any& a, const Any& b);
  size_t Hash() const;

 private:
  struct Ref {
    std::shared_ptr<const void> object;
    const std::type_info* type;
    const Stringer* stringer;
  };
  struct AddressValue {
    const void* address;
  };
  template <typename T>
  static const Stringer* StringerOf(T* object) {
    if constexpr (std::is_base_of_v<Stringer, std::remove_cv_t<T>>) {
      return object;
    } else {
      return nullptr;
    }
  }

  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Error, Ref,
               AddressValue>
      value_;
};

struct AnyHash {
  size_t operator()(const Any& v) const { return v.Hash(); }
};

}  // namespace utils

#endif  // UTILS_CORE_ANY_H_
