// The report of one input, as readable text or as one line of JSON.
#ifndef CMD_RTCMINFO_REPORT_H_
#define CMD_RTCMINFO_REPORT_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/rtcminfo/survey.h"
#include "stream/live_source.h"
#include "utils/core/error.h"

namespace rtcminfo {

// An entry of a caster's source table and, when its mount was visited, what the visit found.
struct MountReport {
  stream::SourceTableEntry entry;
  bool visited = false;
  utils::Error err;         // why the visit found no station
  bool hasStation = false;  // the visit's first station:
  StationEntry station;
  double distance = 0;  // metres from the table's position, see HorizontalDistance
};

struct InputReport {
  std::string input;  // the argument that named the input
  utils::Error err;   // why the input could not be read to its end; empty when it was
  std::unique_ptr<InputSurvey> survey = std::make_unique<InputSurvey>();
  bool sourceTable = false;  // the input is a caster's source table, read into `mounts`
  std::vector<MountReport> mounts;
};

// `text` with a backslash doubled and every byte that is a control character (C0, DEL, C1) or
// not part of a valid UTF-8 character written as \xNN (upper-case hex): texts from a stream or a
// command line shown as they are, without a byte that could act on a terminal.
std::string EscapeText(std::string_view text);

// One readable block: the input, its error, the station table, antennas, receivers, MSM content,
// message counts and totals (for a source table: its entries and their visits); every line ends
// with a line end.
std::string TextReport(const InputReport& report);

// One JSON object on one line, with its line end.
std::string JsonReport(const InputReport& report);

}  // namespace rtcminfo

#endif  // CMD_RTCMINFO_REPORT_H_
