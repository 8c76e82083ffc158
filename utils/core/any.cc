/*
 * Names, compares and hashes an Any by switching on its kind, which is the index of the variant's
 * active alternative. Kind and the variant must therefore list their entries in the same order,
 * and a new kind needs a case in each switch here. Equality and Hash must agree, or hash
 * containers lose entries.
 */
#include "utils/core/any.h"

#include <cxxabi.h>

#include <cstdlib>
#include <functional>

namespace utils {
namespace {

std::string Demangle(const std::type_info& type) {
  int status = 0;
  // With no buffer passed in, the result is allocated with malloc, so it is copied into a string
  // and then freed; on failure the raw name is used.
  char* plain = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && plain != nullptr ? plain : type.name();
  std::free(plain);
  return name;
}

}  // namespace

std::string Any::TypeName() const {
  switch (kind()) {
    case Kind::kEmpty:
      return "nil";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int";
    case Kind::kUint:
      return "uint";
    case Kind::kDouble:
      return "float64";
    case Kind::kText:
      return "string";
    case Kind::kError:
      return "error";
    case Kind::kRef:
      return Demangle(*std::get<Ref>(value_).type);
    case Kind::kAddress:
      return "pointer";
  }
  return "";
}

const void* Any::Address() const {
  // A null result does not prove that there is no address: a held bare address may itself be null.
  if (const Ref* ref = std::get_if<Ref>(&value_)) return ref->object.get();
  if (const AddressValue* a = std::get_if<AddressValue>(&value_)) return a->address;
  return nullptr;
}

const Stringer* Any::AsStringer() const {
  const Ref* ref = std::get_if<Ref>(&value_);
  return ref != nullptr ? ref->stringer : nullptr;
}

bool operator==(const Any& a, const Any& b) {
  // This makes Any(7) and Any(7u) unequal, and ensures the accessors below never ask the variant
  // for the wrong alternative.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Any::Kind::kRef:
    case Any::Kind::kAddress:
      return a.Address() == b.Address();
    case Any::Kind::kError:
      return a.AsError() == b.AsError();
    case Any::Kind::kEmpty:
      return true;
    case Any::Kind::kBool:
      return a.AsBool() == b.AsBool();
    case Any::Kind::kInt:
      return a.AsInt() == b.AsInt();
    case Any::Kind::kUint:
      return a.AsUint() == b.AsUint();
    case Any::Kind::kDouble:
      return a.AsDouble() == b.AsDouble();
    case Any::Kind::kText:
      return a.AsText() == b.AsText();
  }
  return false;
}

size_t Any::Hash() const {
  size_t seed = std::hash<size_t>()(value_.index());
  size_t h = 0;
  switch (kind()) {
    case Kind::kEmpty:
      break;
    case Kind::kBool:
      h = std::hash<bool>()(AsBool());
      break;
    case Kind::kInt:
      h = std::hash<int64_t>()(AsInt());
      break;
    case Kind::kUint:
      h = std::hash<uint64_t>()(AsUint());
      break;
    case Kind::kDouble:
      h = std::hash<double>()(AsDouble());
      break;
    case Kind::kText:
      h = std::hash<std::string>()(AsText());
      break;
    case Kind::kError:
      // This fits operator== only as long as errors that compare equal share one Identity().
      h = std::hash<const void*>()(AsError().Identity());
      break;
    case Kind::kRef:
    case Kind::kAddress:
      h = std::hash<const void*>()(Address());
      break;
  }
  // Mixing in the index gives equal payloads of different kinds, such as 7 and 7u, different
  // inputs; an empty value hashes from its index alone.
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace utils
