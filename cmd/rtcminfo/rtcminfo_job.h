// The rtcminfo program: the command line, one job per input on a grouped task pool, and the
// reports in argument order.
#ifndef CMD_RTCMINFO_RTCMINFO_JOB_H_
#define CMD_RTCMINFO_RTCMINFO_JOB_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/rtcminfo/report.h"
#include "stream/live_source.h"

namespace rtcminfo {

// Called now and then while an input is read, with the bytes read so far.
using ProgressFn = std::function<void(const std::string& input, uint64_t bytes)>;

// Reads the input `report.input` ("-": standard input; tcp://, ntrip:// and serial:// forms: live
// sources read with `live`; gzip data is decompressed) into `report.survey` to its end, or with
// `untilStation` until its first station; a failure to open or read it is left in `report.err`
// with what was read before it. A live source's password is masked in `report.input` first. A
// caster's source table (ntrip://HOST/) is read into `report.mounts` instead; with `untilStation`
// its RTCM 3 mounts are each read in turn to their first station, a failed one's error left in
// its entry.
void ReadInput(InputReport& report, bool untilStation, const ProgressFn& progress = {},
               const stream::LiveOptions& live = {});

// True when a source table's format field names RTCM 3 ("RTCM 3.2", "RTCM 3", "RTCM3", any case).
bool IsRtcm3Format(std::string_view format);

// The whole program for the command line `args` (args[0] is the program): the report of every
// input to `out` in argument order, each failed input's error and the usage to `err`, progress to
// `err` when `showProgress`. Returns the exit status: 0 when every input was read and held a
// station, 1 when one held none, 2 when one could not be read or the command line is wrong. With
// a live input among the inputs, the first SIGINT or SIGTERM ends the live inputs (their reports
// so far are printed) instead of the process.
int RunRtcminfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                bool showProgress);

}  // namespace rtcminfo

#endif  // CMD_RTCMINFO_RTCMINFO_JOB_H_
