#include "cmd/extract/entry.h"

#include <exception>
#include <iostream>

#include "PrjConf/prj_conf.h"
#include "cmd/extract/extract_job.h"
#include "proj/log_config.h"
#include "utils/core/error.h"
#include "utils/core/error_output.h"
#include "utils/core/failure.h"
#include "utils/core/str_to_int.h"
#include "utils/core/switches.h"

namespace extract {
namespace {

// The debug setting of this build.
constexpr char DebugModeText[] = "1";

// Flushes `out` and the standard output; the reason when what was written to either did not all
// arrive.
utils::Error flushOutput(std::ostream& out) {
  // The standard output first: std::cout writes through it, and its reason is gone once a failed
  // flush has emptied the buffer.
  std::string reason;
  if (!platform::FlushStandardOutput(reason)) return utils::Error::New(reason);
  if (out.flush()) return utils::Error();
  return utils::Error::New("write error");
}

}  // namespace

int EntryRoutine(std::ostream& out, std::vector<std::string> (*commandLine)()) {
  int status = 0;
  utils::Error unwritten;  // why the standard output could not be written
  try {
    {
      PrjConf::InitModules();
      utils::DebugMode() = utils::StrToIntDef(DebugModeText, 1);
      PrjConf::StartProjWithoutFataLog();
      PrjConf::DeferProjGuard shutdown;
      // What the job logged (a station message too short for its fields) shows before its result.
      auto showLogged = [] {
        if (auto logger = proj::appSafeLogger()) logger->Flush();
      };
      // Standard error without std::cerr's tie to std::cout: a flush of the standard output
      // before a message would lose the reason of its failure, which flushOutput reports.
      std::ostream err(std::cerr.rdbuf());
      status = RunExtract(commandLine(), out, err, showLogged);
      unwritten = flushOutput(out);
    }
    // What the shutdown step printed.
    if (!unwritten) unwritten = flushOutput(out);
  } catch (const std::exception& failure) {
    // The shutdown step has run; the failure still ends the process as one. Written without
    // allocating: the failure may be the lack of memory.
    utils::WriteStderr({"panic: ", failure.what(), "\n"});
    return 2;
  } catch (...) {
    utils::WriteStderr({"panic: unknown failure\n"});
    return 2;
  }
  if (unwritten) {
    utils::WriteStderr({"extract: cannot write standard output: ", unwritten.Text(), "\n"});
    return 1;
  }
  return status;
}

}  // namespace extract
