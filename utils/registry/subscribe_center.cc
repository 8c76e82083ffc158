/*
 * Keeps topics in a concurrent map from name to channel, each channel holding its own map of
 * subscribers. An unsubscribe looks the topic up without creating it, deletes the subscriber from
 * the channel and then reports the remaining count through the callback. NewSubscribeCenter fills
 * in the parts that a default-constructed center leaves null.
 */
#include "utils/registry/subscribe_center.h"

#include <optional>

#include "utils/core/format.h"

namespace utils {

std::shared_ptr<MonitorSpeedNTimeRec> NewMonitorSpeedNTimeRec() {
  return std::make_shared<MonitorSpeedNTimeRec>();
}

bool subscribeChannel::unsubscribe(const Any& subscriber) { return listMap.Delete(subscriber); }

int subscribeChannel::Count() const { return SyncMapLength(listMap); }

std::shared_ptr<subscribeChannel> newSubscribeChannel(const std::string& id,
                                                      SubscribeCenter* owner) {
  auto channel = std::make_shared<subscribeChannel>();
  channel->popMonitor = NewMonitorSpeedNTimeRec();
  channel->pushMonitor = NewMonitorSpeedNTimeRec();
  channel->id = id;
  channel->owner = owner;
  return channel;
}

std::shared_ptr<subscribeChannel> SubscribeCenter::checkGetChannel(const std::string& topic,
                                                                   bool create) {
  if (std::optional<std::shared_ptr<subscribeChannel>> found = listMap.Load(topic)) return *found;
  if (!create) return nullptr;
  // Two threads may both miss in Load and each build a channel. LoadOrStore keeps one and returns
  // it to both; the other is dropped.
  return listMap.LoadOrStore(topic, newSubscribeChannel(topic, this)).first;
}

bool SubscribeCenter::UnsubscribeChannel(const std::string& topic, const Any& subscriber) {
  std::shared_ptr<subscribeChannel> channel = checkGetChannel(topic, false);
  if (channel == nullptr) return false;
  if (!channel->unsubscribe(subscriber)) return false;
  // Count is read after the delete, not together with it: two threads removing the last two
  // subscribers may both report 0.
  if (OnUnSubChannel) OnUnSubChannel(topic, channel->Count());
  return true;
}

std::string SubscribeCenter::String() const {
  return Sprintf("SubscribeCenter-%p", static_cast<const void*>(this));
}

std::shared_ptr<SubscribeCenter> NewSubscribeCenter() {
  auto center = std::make_shared<SubscribeCenter>();
  center->task = NewMultiGroupTask();
  // The channel holds a plain pointer to the center, so keeping a channel does not keep its center
  // alive.
  center->allTopic = newSubscribeChannel("allTopic", center.get());
  center->Monitor_Exec = NewMonitorSpeedNTimeRec();
  center->Monitor_Push = NewMonitorSpeedNTimeRec();
  return center;
}

}  // namespace utils
