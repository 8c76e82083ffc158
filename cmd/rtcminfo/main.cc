/*
 * Runs the job and makes its result the exit status. An exception that leaves InitModules or the
 * job is written to standard error and falls through to status 2. The two setup calls stand
 * outside the try.
 */
#include <exception>
#include <iostream>

#include "PrjConf/prj_conf.h"
#include "cmd/rtcminfo/rtcminfo_job.h"
#include "platform/folder.h"
#include "platform/platform.h"
#include "platform/std_streams.h"
#include "utils/core/error_output.h"
#include "utils/core/failure.h"

int main(int argc, char** argv) {
  platform::OpenClosedStandardDescriptors();
  platform::KeepCommandLine(argc, argv);
  try {
    PrjConf::InitModules();
    return rtcminfo::RunRtcminfo(platform::CommandLine(), std::cout, std::cerr,
                                 platform::StandardErrorIsTerminal());
  } catch (const std::exception& failure) {
    // Written without allocating: the failure may be the lack of memory.
    utils::WriteStderr({"panic: ", failure.what(), "\n"});
  } catch (...) {
    utils::WriteStderr({"panic: unknown failure\n"});
  }
  return 2;
}
