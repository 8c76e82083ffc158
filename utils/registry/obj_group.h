// Object groups: named groups of objects that any thread may look up, fill and walk.
#ifndef UTILS_REGISTRY_OBJ_GROUP_H_
#define UTILS_REGISTRY_OBJ_GROUP_H_

#include <cstdint>
#include <memory>
#include <string>

#include "utils/core/any.h"
#include "utils/sync/sync_map.h"

namespace utils {

// One object kept in a group.
struct ObjPojo {
  std::string id;       // the object's id in its group
  std::string objtype;  // its type name
  Any obj;              // the object itself
  int64_t Tag = 0;      // free for the owner's use

  const Any& GetObject() const { return obj; }
};

// A group: object id to its record. The map is concurrent, so the group needs no outer lock.
struct GSyncMapGroup {
  SyncMap<std::string, std::shared_ptr<ObjPojo>> storeMap;

  // The record stored under `id`, or null.
  std::shared_ptr<ObjPojo> Get(const std::string& id) const;
};

// Named groups: group key (usually a text) to its group.
class GSyncMap {
 public:
  // The group under `key`, made empty when missing. Creation is one atomic insert-if-absent, so
  // threads that ask for the same new key at the same time all get the same group.
  std::shared_ptr<GSyncMapGroup> CheckGetGroup(const Any& key);

  SyncMap<Any, std::shared_ptr<GSyncMapGroup>, AnyHash> groups;
};

// The process-wide groups; they exist from the first use on.
GSyncMap& objGroups();

// CheckGetGroup of objGroups for `key`.
std::shared_ptr<GSyncMapGroup> CheckGetObjGroup(const Any& key);

// The record of `id` in `group`, or null when the id is not in the group.
std::shared_ptr<ObjPojo> FindObjPojoByGroup(const GSyncMapGroup& group, const std::string& id);

}  // namespace utils

#endif  // UTILS_REGISTRY_OBJ_GROUP_H_
