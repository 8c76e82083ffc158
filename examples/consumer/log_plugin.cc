// A plug-in that logs through the support library's logger.
#include "utils/log/logger.h"

extern "C" __attribute__((visibility("default"))) void PluginLog(const char* text) {
  utils::Logger().Load()->Infof("plugin says %s", {text});
}
