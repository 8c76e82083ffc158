// SubscribeCenter: topics with their subscribers, and a task pool for delivering work to them.
#ifndef UTILS_REGISTRY_SUBSCRIBE_CENTER_H_
#define UTILS_REGISTRY_SUBSCRIBE_CENTER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "utils/core/any.h"
#include "utils/sync/sync_map.h"
#include "utils/task/task_pool.h"
#include "utils/text/time.h"

namespace utils {

// Removal of a subscriber from a topic; offered by a SubscribeCenter.
class IUnSubscribe {
 public:
  virtual ~IUnSubscribe() = default;
  // True when `subscriber` was in the topic and has been removed.
  virtual bool UnsubscribeChannel(const std::string& topic, const Any& subscriber) = 0;
};

// Counter record of a center or a topic.
struct MonitorSpeedNTimeRec {
  int64_t CurrN = 0;
  int64_t LastN = 0;
  int64_t LastSpeed = 0;
  std::string Id;
};

// A record with every field zero or empty.
std::shared_ptr<MonitorSpeedNTimeRec> NewMonitorSpeedNTimeRec();

class SubscribeCenter;

// One topic and its subscribers (subscriber to its registration).
struct subscribeChannel {
  int32_t fail_cnt = 0;
  std::string id;
  SyncMap<Any, Any, AnyHash> listMap;
  SubscribeCenter* owner = nullptr;  // the center that holds this topic (not owned)
  int32_t dispflag = 0;
  Time lastdisp_t;
  std::string lastdispstr;
  std::shared_ptr<MonitorSpeedNTimeRec> popMonitor;
  std::shared_ptr<MonitorSpeedNTimeRec> pushMonitor;

  // Deletes `subscriber`; true when it was there.
  bool unsubscribe(const Any& subscriber);
  // The number of subscribers (stale while other threads change the topic).
  int Count() const;
};

// A topic with its id and owner and new counter records.
std::shared_ptr<subscribeChannel> newSubscribeChannel(const std::string& id,
                                                      SubscribeCenter* owner);

// Any thread may call the operations. The callbacks are set before the center is shared and run
// on the calling thread with no lock held.
class SubscribeCenter : public Stringer, public IUnSubscribe {
 public:
  using FilterFunc = std::function<bool(const Any&, const std::string&, const Any&, const Any&,
                                        const Any&, bool*)>;
  using ChannelFunc = std::function<void(const std::string& topic, int count)>;
  using PushFailFunc =
      std::function<void(const Any&, const std::string&, const Any&, const Any&, const Any&)>;

  bool asynExec = false;
  uint8_t DispMode = 0;
  std::shared_ptr<MultiGroupTask> task;
  SyncMap<std::string, std::shared_ptr<subscribeChannel>> listMap;
  std::shared_ptr<subscribeChannel> allTopic;  // not entered in listMap
  FilterFunc OnFilter;
  std::shared_ptr<MonitorSpeedNTimeRec> Monitor_Exec;
  std::shared_ptr<MonitorSpeedNTimeRec> Monitor_Push;
  ChannelFunc OnSubChannel;
  // Called after a subscriber was removed, with the topic and the subscribers left in it.
  ChannelFunc OnUnSubChannel;
  PushFailFunc OnPushFail;
  std::string Id;
  std::string Desc;

  void ConfigDispMode(uint8_t mode) { DispMode = mode; }

  // The topic, or null when it is missing and `create` is false. Creation is one atomic
  // insert-if-absent: threads asking for the same new topic all get the same one.
  std::shared_ptr<subscribeChannel> checkGetChannel(const std::string& topic, bool create);

  // Removes `subscriber` from `topic`; false when the topic does not exist (none is made) or the
  // subscriber is not in it. On removal, calls OnUnSubChannel with the topic and its Count. A
  // topic stays when its last subscriber goes.
  bool UnsubscribeChannel(const std::string& topic, const Any& subscriber) override;

  // "SubscribeCenter-" and the center's address as %p prints it.
  std::string String() const override;
};

// A center with an unstarted task pool of default settings, its own "allTopic" topic and new
// counter records; every other field zero, empty or unset.
std::shared_ptr<SubscribeCenter> NewSubscribeCenter();

}  // namespace utils

#endif  // UTILS_REGISTRY_SUBSCRIBE_CENTER_H_
