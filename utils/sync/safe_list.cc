#include "utils/sync/safe_list.h"

#include <mutex>
#include <utility>

namespace utils {

void SafeList::Add(Any value) {
  std::unique_lock<std::shared_mutex> guard(*lock);
  list.push_back(std::move(value));
}

void SafeList::ForEach(const std::function<void(const Any&)>& fn) const {
  Values snapshot;
  {
    std::shared_lock<std::shared_mutex> guard(*lock);
    snapshot = list;
  }
  for (const Any& value : snapshot) fn(value);
}

SafeList NewSafeList() {
  SafeList safe;
  safe.lock = std::make_unique<std::shared_mutex>();
  safe.list.reserve(SafeList::kInitialRoom);
  return safe;
}

}  // namespace utils
