#include "PrjConf/prj_conf.h"

#include <exception>

#include "basic/day_count.h"
#include "basic/number.h"
#include "basic/time_wheel.h"
#include "platform/platform.h"
#include "plg/plgbase/plg_init.h"
#include "proj/log_config.h"
#include "utils/core/error_output.h"
#include "utils/core/failure.h"
#include "utils/fs/paths.h"
#include "utils/log/crash.h"
#include "utils/registry/create_factory.h"
#include "utils/text/date_text.h"
#include "utils/text/flag_set.h"
#include "value/errors.h"
#include "wrapper/super_value.h"

namespace PrjConf {
namespace {

// Runs one part of the shutdown; a failure of it is written on standard error without allocating
// (it may be the lack of memory) instead of ending the process.
template <typename Part>
void shutdownPart(const char* what, Part part) noexcept {
  try {
    part();
  } catch (const std::exception& failure) {
    utils::WriteStderr({"DeferProj: Error: ", what, ": ", failure.what(), "\n"});
  } catch (...) {
    utils::WriteStderr({"DeferProj: Error: ", what, ": unknown failure\n"});
  }
}

}  // namespace

utils::LoggerSlot& AppLogger() {
  static utils::LoggerSlot slot(nullptr);
  return slot;
}

void InitModules() {
  // The standard streams carry UTF-8 byte for byte.
  platform::SetUpConsole();
  // utils: the logger slots (with the default logger), the dump folder and the fault handlers, the
  // program folder, the flag set and its usage, the factory registries and the random seed, the
  // date texts. Nothing here starts a thread: each background worker starts on its first use.
  utils::Logger();
  utils::LibLogger();
  utils::LogFolder();
  utils::InstallCrashHandlers();
  utils::ProgramDir();
  utils::InitFlagSet();
  utils::InitRegistry();
  utils::InitDateText();
  // The cached clock (the timing wheel's worker waits for its first use), the infinity and
  // not-a-number values, the day-count origin.
  basic::InitTimeWheel();
  basic::InitNumbers();
  basic::InitDayCount();
  // Structured values, then their wrapper.
  value::InitValue();
  wrapper::InitWrapper();
  // The plug-in base: the "plugs" group, its subscription center and lists, "plg.fileloader".
  plgbase::InitPlgBase();
}

void StartProjWithoutFataLog() { AppLogger().Store(proj::CreateAppLogger()); }

void DeferProj() noexcept {
  shutdownPart("closing the application logger", [] {
    if (std::shared_ptr<utils::ILogger> logger = AppLogger().Load()) logger->Close();
  });
}

}  // namespace PrjConf
