/*
 * Keeps creator functions by type name behind a reader-writer lock and holds the process-wide
 * registries. Registration takes the lock exclusively, while lookup shares it and returns a copy
 * of the function, so a caller runs the creator outside the lock. InitRegistry makes both
 * registries ahead of their first use.
 */
#include "utils/registry/create_factory.h"

#include <cstdlib>
#include <mutex>

#include "utils/core/error_output.h"
#include "utils/core/format.h"
#include "utils/text/time.h"

namespace utils {

Error CreateFactory::RegisterCreate(const std::string& name, t_createfun fn) {
  {
    std::unique_lock<platform::SharedMutex> guard(*lock);
    auto it = createMap.find(name);
    // An entry with an empty function counts as free, hence insert_or_assign: a plain insert would
    // leave the empty one in place.
    if (it == createMap.end() || !it->second) {
      createMap.insert_or_assign(name, std::move(fn));
      return Error();
    }
  }
  WriteStderr({Sprintf("%s is registed\n", name)});
  return Error::New(name + " is registed!");
}

t_createfun CreateFactory::FindCreate(const std::string& name) const {
  std::shared_lock<platform::SharedMutex> guard(*lock);
  auto it = createMap.find(name);
  return it == createMap.end() ? t_createfun() : it->second;
}

std::shared_ptr<CreateFactory> newCreateFactory() {
  auto factory = std::make_shared<CreateFactory>();
  factory->lock = std::make_shared<platform::SharedMutex>();
  return factory;
}

// The copy shares the lock object through its shared_ptr, so the lock outlives the temporary
// factory.
CreateFactory& createFactory() {
  // Never destroyed: creators may be looked up until the process ends.
  static CreateFactory* const factory = new CreateFactory(*newCreateFactory());
  return *factory;
}

Error RegisterCreate(const std::string& name, t_createfun fn) {
  return createFactory().RegisterCreate(name, std::move(fn));
}

std::shared_ptr<TypeFactory> NewTypeFactory() { return std::make_shared<TypeFactory>(); }

TypeFactory& typeFactory() {
  static TypeFactory* const factory = new TypeFactory(*NewTypeFactory());
  return *factory;
}

void InitRegistry() {
  createFactory();
  typeFactory();
  std::srand(static_cast<unsigned>(Time::NowUnixNanos()));
}

}  // namespace utils
