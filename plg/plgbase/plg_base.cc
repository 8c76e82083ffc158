/*
 * Takes plug-ins and their extensions apart and finds plug-ins by id. PlgBase::Release passes the
 * release on to its extensions; an InnerEx then ends its subscription at the plug-in that
 * checkGetPlug returns, from its cache or through FindPluginByID, and drops it. ReleaseFlag is set
 * here but not tested, so a repeated release just finds empty members.
 */
#include "plg/plgbase/plg_base.h"

#include "plg/plgbase/plg_init.h"
#include "utils/core/format.h"
#include "utils/registry/obj_group.h"
#include "utils/registry/object_dna.h"

namespace plgbase {

void InnerEx::Release() {
  // Must run while `plug` is still set: with the cache cleared, the subscription would be looked
  // for at whatever plugID names now.
  UnSubscribePre();
  ReleaseFlag = 1;
  plug = utils::Any();
}

void InnerEx::UnSubscribePre() {
  if (subscribeTopic.empty()) return;
  utils::Any target = checkGetPlug();
  if (target.IsEmpty()) return;
  // Null when no shared_ptr owns this object, such as one on the stack; shared_from_this would
  // throw there.
  std::shared_ptr<InnerEx> self = weak_from_this().lock();
  utils::Any subscriber =
      self != nullptr ? utils::Any(self) : utils::Any(static_cast<const void*>(this));
  if (auto* unsubscriber = OfferedInterface<utils::IUnSubscribe>(target)) {
    unsubscriber->UnsubscribeChannel(subscribeTopic, subscriber);
  } else if (auto* getter = OfferedInterface<IGetSubscriber>(target)) {
    if (std::shared_ptr<utils::SubscribeCenter> center = getter->GetSubscriber()) {
      center->UnsubscribeChannel(subscribeTopic, subscriber);
    }
  } else {
    return;
  }
  subscribeTopic.clear();
}

utils::Any InnerEx::checkGetPlug() {
  if (!plug.IsEmpty()) return plug;
  utils::Any found = FindPluginByID(plugID);
  // A miss is not cached, so a plug-in registered later is found by the next call.
  if (!found.IsEmpty()) plug = found;
  return found;
}

std::string InnerEx::String() const {
  if (!ownerPlug.IsEmpty()) {
    return utils::Sprintf("%v(%s)-InnerEx", ownerPlug, ownerPlug.TypeName());
  }
  return utils::Sprintf("%p-InnerEx", static_cast<const void*>(this));
}

void InnerOutput::Release() {
  ReleaseFlag = 1;
  plug = utils::Any();
}

std::string PlgBase::String() const { return PlugId; }

void PlgBase::Release() {
  ReleaseFlag = 1;
  if (StatusOutputEx != nullptr) {
    StatusOutputEx->Release();
    StatusOutputEx = nullptr;
  }
  if (InputEx != nullptr) {
    InputEx->Release();
    InputEx = nullptr;
  }
  if (OutputEx != nullptr) {
    OutputEx->Release();
    OutputEx = nullptr;
  }
}

utils::Error PlgBase::Close() {
  Release();
  return utils::Error();
}

void PlgBase::CheckDNA() {
  if (PlugDNA == 0) PlugDNA = utils::NewObjectDNA();
}

utils::Any FindPluginByID(const std::string& id) {
  const std::shared_ptr<utils::GSyncMapGroup>& group = plgBaseState().plugGroup;
  if (group == nullptr) return utils::Any();
  std::shared_ptr<utils::ObjPojo> pojo = utils::FindObjPojoByGroup(*group, id);
  return pojo != nullptr ? pojo->GetObject() : utils::Any();
}

}  // namespace plgbase
