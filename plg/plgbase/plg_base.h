// The plug-in base: the common plug-in record, its extensions, and plug-in lookup by id.
#ifndef PLG_PLGBASE_PLG_BASE_H_
#define PLG_PLGBASE_PLG_BASE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "utils/core/any.h"
#include "utils/core/error.h"
#include "utils/registry/subscribe_center.h"
#include "wrapper/super_value.h"

namespace plgbase {

// A plug-in that hands out its subscription center.
class IGetSubscriber {
 public:
  virtual ~IGetSubscriber() = default;
  virtual std::shared_ptr<utils::SubscribeCenter> GetSubscriber() = 0;
};

// The interface `I` that the object held in `obj` offers, or null: the object is held as an I,
// or its dynamic type derives from I (reached through its text form, which every plug-in object
// and every center has).
template <typename I>
I* OfferedInterface(const utils::Any& obj) {
  if (I* held = obj.Get<I>()) return held;
  return dynamic_cast<I*>(const_cast<utils::Stringer*>(obj.AsStringer()));
}

// An input, output or status extension of a plug-in: attached to another plug-in (found by id in
// the group "plugs") and possibly subscribed to one of its topics. Not locked: its owner uses it
// from one thread at a time.
class InnerEx : public utils::Stringer, public std::enable_shared_from_this<InnerEx> {
 public:
  // The owning plug-in. Holding the owner by a shared reference while the owner holds this
  // extension makes a cycle; give a bare address or clear it when the owner goes.
  utils::Any ownerPlug;
  uint32_t objdna = 0;
  std::string TypeStr;
  utils::Any plug;  // the attached plug-in, cached after the first lookup
  std::string plugID;
  std::string subscribeTopic;  // empty when not subscribed
  std::string topic_prefix;
  std::string task_topic;
  int64_t task_interval = 0;
  int64_t task_intervalDNA = 0;
  std::string templ;
  std::shared_ptr<wrapper::SuperValue> jsonTempl;
  bool confIsChanged = false;
  int64_t ReleaseFlag = 0;

  // UnSubscribePre, then marks the extension released and drops the attached plug-in.
  void Release();
  // Removes this extension's subscription at the attached plug-in. Nothing happens (the topic
  // stays) when there is no topic, no plug-in, or a plug-in that offers neither IUnSubscribe nor
  // IGetSubscriber; otherwise UnsubscribeChannel(subscribeTopic, this extension) is called on the
  // plug-in itself when it offers IUnSubscribe, else on its GetSubscriber center, and the topic is
  // cleared whatever the result. The subscriber is this extension as a shared reference when a
  // shared reference owns it, else its bare address.
  void UnSubscribePre();
  // The attached plug-in: `plug` when set, else FindPluginByID(plugID), kept in `plug` when found.
  utils::Any checkGetPlug();
  // "<owner>(<owner's type name>)-InnerEx" with an owner, else "<address>-InnerEx".
  std::string String() const override;
};

// The status output extension of a plug-in.
struct InnerOutput {
  uint32_t objdna = 0;
  utils::Any plug;
  std::string plugID;
  std::string topic;
  int64_t interval = 0;
  int64_t intervalDNA = 0;
  utils::Any ownerPlug;
  std::string templ;
  std::string outTag;
  int64_t ReleaseFlag = 0;

  // Marks it released and drops the attached plug-in.
  void Release();
};

// The common record of plug-ins. Not locked: its owner uses it from one thread at a time.
class PlgBase : public utils::Stringer {
 public:
  utils::Any RealPlg;
  std::string PlugId;
  uint32_t PlugDNA = 0;  // process-unique serial number, 0 until CheckDNA
  int64_t ReleaseFlag = 0;
  std::shared_ptr<InnerEx> InputEx;
  std::shared_ptr<InnerOutput> StatusOutputEx;
  std::shared_ptr<InnerEx> StatusEx;  // Release leaves it alone
  std::shared_ptr<InnerEx> OutputEx;

  // PlugId.
  std::string String() const override;
  // Marks the plug-in released, then releases and drops the status output, input and output
  // extensions in that order. A second call only marks it again.
  void Release();
  // Release; never fails.
  utils::Error Close();
  // Draws PlugDNA from NewObjectDNA when it is still 0.
  void CheckDNA();
};

// The object stored under `id` in the group "plugs", or an empty value.
utils::Any FindPluginByID(const std::string& id);

}  // namespace plgbase

#endif  // PLG_PLGBASE_PLG_BASE_H_
