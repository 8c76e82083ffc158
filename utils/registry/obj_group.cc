/*
 * Finds object records by group key and id in concurrent maps. Asking for a group creates it when
 * missing, whereas asking for a record adds nothing and gives null. The free functions pass on to
 * these methods.
 */
#include "utils/registry/obj_group.h"

#include <optional>

namespace utils {

std::shared_ptr<ObjPojo> GSyncMapGroup::Get(const std::string& id) const {
  std::optional<std::shared_ptr<ObjPojo>> found = storeMap.Load(id);
  return found ? *found : nullptr;
}

std::shared_ptr<GSyncMapGroup> GSyncMap::CheckGetGroup(const Any& key) {
  if (std::optional<std::shared_ptr<GSyncMapGroup>> found = groups.Load(key)) return *found;
  // Another thread may have stored a group since the Load. LoadOrStore then returns that group,
  // and the one made here is dropped.
  return groups.LoadOrStore(key, std::make_shared<GSyncMapGroup>()).first;
}

GSyncMap& objGroups() {
  static GSyncMap* const groups = new GSyncMap();  // never destroyed: used until the process ends
  return *groups;
}

std::shared_ptr<GSyncMapGroup> CheckGetObjGroup(const Any& key) {
  return objGroups().CheckGetGroup(key);
}

std::shared_ptr<ObjPojo> FindObjPojoByGroup(const GSyncMapGroup& group, const std::string& id) {
  return group.Get(id);
}

}  // namespace utils
