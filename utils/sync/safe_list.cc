#include "utils/sync/safe_list.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace utils {

void SafeList::Add(Any value) {
  std::unique_lock<platform::SharedMutex> guard(*lock);
  if (list->size() == list->capacity()) {
    // Walks in progress keep the full array; appends go on in a larger copy.
    auto larger = std::make_shared<Values>();
    larger->reserve(std::max(2 * list->capacity(), kInitialRoom));
    larger->assign(list->begin(), list->end());
    list = std::move(larger);
  }
  // Within the capacity an append never moves the values a walk is reading.
  list->push_back(std::move(value));
}

SafeList::Snapshot SafeList::Take() const {
  std::shared_lock<platform::SharedMutex> guard(*lock);
  return {list, std::span<const Any>(list->data(), list->size())};
}

void SafeList::ForEach(const std::function<void(const Any&)>& fn) const {
  Snapshot snapshot = Take();
  for (const Any& value : snapshot.values) fn(value);
}

SafeList NewSafeList() {
  SafeList safe;
  safe.lock = std::make_unique<platform::SharedMutex>();
  auto empty = std::make_shared<Values>();
  empty->reserve(SafeList::kInitialRoom);
  safe.list = std::move(empty);
  return safe;
}

}  // namespace utils
