#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "PrjConf/prj_conf.h"
#include "cmd/extract/extract_job.h"
#include "platform/platform.h"
#include "proj/log_config.h"
#include "utils/core/format.h"
#include "utils/core/str_to_int.h"
#include "utils/core/switches.h"

namespace {

// The debug setting of this build.
constexpr char DebugModeText[] = "1";

}  // namespace

int main() {
  PrjConf::InitModules();
  utils::DebugMode() = utils::StrToIntDef(DebugModeText, 1);
  PrjConf::StartProjWithoutFataLog();
  try {
    PrjConf::DeferProjGuard shutdown;
    // What the job logged (a station message too short for its fields) shows before its result.
    auto showLogged = [] {
      if (auto logger = proj::appSafeLogger()) logger->Flush();
    };
    // The arguments as UTF-8, whatever the platform hands to main.
    extract::RunExtract(platform::CommandLine(), std::cout, showLogged);
    std::cout.flush();
  } catch (const std::exception& failure) {
    // The shutdown step has run; the failure still ends the process as one.
    utils::Fprintf(stderr, "panic: %s\n", failure.what());
    return 2;
  } catch (...) {
    utils::Fprintf(stderr, "panic: unknown failure\n");
    return 2;
  }
  return 0;
}
