// SyncMap: a concurrent map that any thread may read and change without an outer lock.
#ifndef UTILS_SYNC_SYNC_MAP_H_
#define UTILS_SYNC_SYNC_MAP_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace utils {

// The map is split into shards, each a std::unordered_map under its own reader-writer lock, so
// that threads working on different keys seldom meet. Every operation holds one shard's lock for
// the lookup, change or copy itself, never two locks at once and never while a caller's code runs.
// Keys are usually utils::Any with utils::AnyHash.
template <typename K, typename V, typename Hash = std::hash<K>,
          typename KeyEqual = std::equal_to<K>>
class SyncMap {
 public:
  static constexpr size_t kShardBits = 4;
  static constexpr size_t kShards = size_t{1} << kShardBits;

  SyncMap() = default;
  SyncMap(const SyncMap&) = delete;
  SyncMap& operator=(const SyncMap&) = delete;

  // The value stored under `key`, or none.
  std::optional<V> Load(const K& key) const {
    const Shard& shard = shardOf(key);
    std::shared_lock<platform::SharedMutex> guard(shard.mu);
    auto it = shard.map.find(key);
    if (it == shard.map.end()) return std::nullopt;
    return it->second;
  }

  // Stores `value` under `key`, replacing a value stored there.
  void Store(const K& key, V value) {
    Shard& shard = shardOf(key);
    std::unique_lock<platform::SharedMutex> guard(shard.mu);
    shard.map.insert_or_assign(key, std::move(value));
    shard.count.store(shard.map.size());
  }

  // Inserts `value` under `key` unless the key is present, as one atomic step. Returns the value
  // in the map afterwards (the winner) and whether it was there already (true: `value` was not
  // stored).
  std::pair<V, bool> LoadOrStore(const K& key, V value) {
    Shard& shard = shardOf(key);
    std::unique_lock<platform::SharedMutex> guard(shard.mu);
    auto [it, inserted] = shard.map.try_emplace(key, std::move(value));
    if (inserted) shard.count.store(shard.map.size());
    return {it->second, !inserted};
  }

  // Removes `key`; true when it was present.
  bool Delete(const K& key) {
    Shard& shard = shardOf(key);
    std::unique_lock<platform::SharedMutex> guard(shard.mu);
    if (shard.map.erase(key) == 0) return false;
    shard.count.store(shard.map.size());
    return true;
  }

  // Calls visitor(key, value), which returns bool, for the entries one shard at a time until it
  // returns false. Each shard is copied under its lock and visited with no lock held, so the
  // visitor may use this map freely. An entry present for the whole walk is visited exactly once;
  // one inserted or deleted during the walk may or may not be.
  template <typename Visitor>
  void Range(Visitor&& visitor) const {
    std::vector<std::pair<K, V>> copy;
    for (const Shard& shard : shards_) {
      if (shard.count.load() == 0) continue;  // an empty shard costs no lock
      copy.clear();
      {
        std::shared_lock<platform::SharedMutex> guard(shard.mu);
        if (shard.map.empty()) continue;
        copy.assign(shard.map.begin(), shard.map.end());
      }
      for (const auto& [key, value] : copy) {
        if (!visitor(key, value)) return;
      }
    }
  }

  // The number of entries, counted shard by shard (stale when other threads change the map).
  size_t Len() const {
    size_t n = 0;
    for (const Shard& shard : shards_) n += shard.count.load();
    return n;
  }

 private:
  struct alignas(64) Shard {
    mutable platform::SharedMutex mu;
    std::unordered_map<K, V, Hash, KeyEqual> map;  // guarded by mu
    // map.size(), stored under mu after every change and read without it. Sequentially
    // consistent, so that a walk ordered after an insert by other atomics sees the entry.
    std::atomic<size_t> count{0};
  };

  // The top bits of a multiplicative mix, so that the shard does not follow the bucket index
  // that the shard's own map takes from the low bits.
  static size_t shardIndex(size_t hash) {
    uint64_t mixed = static_cast<uint64_t>(hash) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(mixed >> (64 - kShardBits));
  }
  Shard& shardOf(const K& key) { return shards_[shardIndex(Hash{}(key))]; }
  const Shard& shardOf(const K& key) const { return shards_[shardIndex(Hash{}(key))]; }

  std::array<Shard, kShards> shards_;
};

// The number of entries of `map`; a count taken while other threads change the map may be stale.
template <typename K, typename V, typename Hash, typename KeyEqual>
int SyncMapLength(const SyncMap<K, V, Hash, KeyEqual>& map) {
  return static_cast<int>(map.Len());
}

}  // namespace utils

#endif  // UTILS_SYNC_SYNC_MAP_H_
