#include "cmd/extract/entry.h"

#include <exception>

#include "PrjConf/prj_conf.h"
#include "cmd/extract/extract_job.h"
#include "proj/log_config.h"
#include "utils/core/failure.h"
#include "utils/core/str_to_int.h"
#include "utils/core/switches.h"

namespace extract {
namespace {

// The debug setting of this build.
constexpr char DebugModeText[] = "1";

}  // namespace

int EntryRoutine(std::ostream& out, std::vector<std::string> (*commandLine)()) {
  try {
    PrjConf::InitModules();
    utils::DebugMode() = utils::StrToIntDef(DebugModeText, 1);
    PrjConf::StartProjWithoutFataLog();
    PrjConf::DeferProjGuard shutdown;
    // What the job logged (a station message too short for its fields) shows before its result.
    auto showLogged = [] {
      if (auto logger = proj::appSafeLogger()) logger->Flush();
    };
    RunExtract(commandLine(), out, showLogged);
    out.flush();
  } catch (const std::exception& failure) {
    // The shutdown step has run; the failure still ends the process as one. Written without
    // allocating: the failure may be the lack of memory.
    utils::WriteErrorLine({"panic: ", failure.what()});
    return 2;
  } catch (...) {
    utils::WriteErrorLine({"panic: unknown failure"});
    return 2;
  }
  return 0;
}

}  // namespace extract
