// Named factories: creator functions registered under a type name, and the type registry.
#ifndef UTILS_REGISTRY_CREATE_FACTORY_H_
#define UTILS_REGISTRY_CREATE_FACTORY_H_

#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "platform/platform.h"
#include "utils/core/any.h"
#include "utils/core/error.h"
#include "utils/core/result.h"

namespace utils {

// A creator: takes any number of values, returns the new object and an error.
using t_createfun = std::function<Result<Any>(std::span<const Any> args)>;

// Type name to creator, guarded by `lock`.
struct CreateFactory {
  std::shared_ptr<platform::SharedMutex> lock;
  std::unordered_map<std::string, Any> beanMap;            // guarded by *lock
  std::unordered_map<std::string, t_createfun> createMap;  // guarded by *lock

  // Stores `fn` under `name` unless a creator is registered there already; then writes
  // "<name> is registed" and a line end to standard error, keeps the registered creator and
  // returns the error "<name> is registed!". The test and the store are one step under the write
  // lock, so two registrations of one name cannot both succeed.
  Error RegisterCreate(const std::string& name, t_createfun fn);
  // The creator registered under `name`, or an empty function.
  t_createfun FindCreate(const std::string& name) const;
};

// A factory with a new lock and two empty maps.
std::shared_ptr<CreateFactory> newCreateFactory();

// The process-wide factory, made by newCreateFactory on the first call (InitRegistry).
CreateFactory& createFactory();

// RegisterCreate of the process-wide factory.
Error RegisterCreate(const std::string& name, t_createfun fn);

// Type name to type information; made empty at start and not touched afterwards.
struct TypeFactory {
  std::unordered_map<std::string, const std::type_info*> typeMap;
};

std::shared_ptr<TypeFactory> NewTypeFactory();

// The process-wide type registry, made by NewTypeFactory on the first call (InitRegistry).
TypeFactory& typeFactory();

// The registry's start-up, called once by the process start-up with the other utils steps and
// before any other module's start-up: makes the factory and type registries, then seeds the
// process-wide pseudo-random generator (std::rand) with the time in nanoseconds since 1970.
void InitRegistry();

}  // namespace utils

#endif  // UTILS_REGISTRY_CREATE_FACTORY_H_
