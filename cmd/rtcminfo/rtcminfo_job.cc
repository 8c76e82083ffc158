/*
 * Turns a command line into one printed report per input. RunRtcminfo checks the flags, posts a
 * job for each input and prints the reports while later inputs may still be read. A job runs
 * ReadInput, which opens the source, unpacks gzip data and feeds it in chunks to the report's
 * survey; a source table goes to ReadSourceTable, which calls ReadInput again for its RTCM 3
 * mounts. Each job writes to its own element of `reports`, and Completion hands that element over
 * to the printing thread.
 */
#include "cmd/rtcminfo/rtcminfo_job.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/interrupt.h"
#include "platform/platform.h"
#include "stream/file_source.h"
#include "stream/gzip_source.h"
#include "utils/core/format.h"
#include "utils/task/task_pool.h"
#include "utils/text/flag_set.h"

namespace rtcminfo {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr uint64_t kProgressStep = 64 * 1024 * 1024;
constexpr int kMaxJobs = 256;
constexpr double kMaxSeconds = 1e7;
constexpr char kUsageLine[] =
    "usage: rtcminfo [--json] [--until-station] [--jobs N] [--duration S] [--timeout S] INPUT...";
constexpr char kInputForms[] =
    "INPUT: a file, - (standard input), tcp://HOST:PORT, serial://DEVICE[:BAUD],\n"
    "  ntrip://[USER[:PASSWORD]@]HOST[:PORT]/MOUNT (port 2101 by default), or\n"
    "  ntrip://[USER[:PASSWORD]@]HOST[:PORT]/ for the caster's source table: its STR entries;\n"
    "  USER@ without :PASSWORD takes the password from the environment variable NTRIP_PASSWORD\n"
    "  (a password on the command line is visible to every user of the machine);\n"
    "  with --until-station each RTCM 3 mount is read to its first station (at most --timeout\n"
    "  seconds each) and the station's horizontal distance from the table's latitude and\n"
    "  longitude is shown in metres (along the surface, heights left out)\n";

// Marks the inputs whose reports are ready; the printing thread waits for them in order.
class Completion {
 public:
  explicit Completion(size_t n) : done_(n, false) {}
  void MarkDone(size_t i) {
    {
      // The lock keeps the change from slipping between a waiter's test and its sleep, and makes
      // the finished report visible to the thread that sees the flag. vector<bool> packs its flags
      // into shared words, so even different inputs may not be marked without it.
      std::lock_guard<std::mutex> lock(mu_);
      done_[i] = true;
    }
    cv_.notify_all();
  }
  // Woken by MarkDone of `i`, which every posted job makes on every way out.
  void WaitFor(size_t i) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return done_[i]; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> done_;  // guarded by mu_
};

// The caster's source table named by `report.input` into `report.mounts`; with `untilStation`,
// each RTCM 3 mount read in turn to its first station (a visit bounded by `live.timeout`).
void ReadSourceTable(InputReport& report, bool untilStation, const stream::LiveOptions& live) {
  report.sourceTable = true;
  // The full name, with any password, is needed to connect; `report.input` is printed and keeps
  // just the shown form.
  std::string name = std::exchange(report.input, stream::ShownSourceName(report.input));
  utils::Result<std::vector<stream::SourceTableEntry>> table = stream::FetchSourceTable(name, live);
  report.err = table.err;
  for (stream::SourceTableEntry& entry : table.value) {
    report.mounts.emplace_back().entry = std::move(entry);
  }
  if (!untilStation) return;
  stream::LiveOptions visitOptions = live;
  // A duration of 0 means no limit, so without this a mount that sends data but no station could
  // hold its visit open without end.
  visitOptions.duration = live.timeout;
  for (MountReport& m : report.mounts) {
    if (!IsRtcm3Format(m.entry.format)) continue;
    if (live.stop_requested && live.stop_requested()) return;
    InputReport visit;
    visit.input = name + m.entry.mount;
    ReadInput(visit, true, {}, visitOptions);
    // A stop request may have cut this visit short, so the lack of a station would say nothing of
    // the mount, which stays unvisited.
    if (live.stop_requested && live.stop_requested() && !visit.err) return;
    m.visited = true;
    m.err = visit.err;
    // A read error explains a missing station better than the time limit does, so it is kept. When
    // a station did arrive, it is reported beside any error of the visit.
    if (visit.survey->stations().empty()) {
      if (!m.err) {
        m.err = utils::Errorf("%s: no station within %g s", visit.input,
                              static_cast<double>(live.timeout.count()) / 1000);
      }
      continue;
    }
    m.hasStation = true;
    m.station = visit.survey->stations().front();
    m.distance = HorizontalDistance(m.entry.latitude, m.entry.longitude, m.station.llh.lat,
                                    m.station.llh.lng);
  }
}

}  // namespace

bool IsRtcm3Format(std::string_view format) {
  auto upper = [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  };
  std::string start;
  // The first six characters decide: "rtcm 3.2" becomes "RTCM 3" and matches, "RTCM 2.3" becomes
  // "RTCM 2" and does not.
  for (char c : format.substr(0, 6)) start += upper(c);
  return start.starts_with("RTCM 3") || start.starts_with("RTCM3");
}

void ReadInput(InputReport& report, bool untilStation, const ProgressFn& progress,
               const stream::LiveOptions& live) {
  if (stream::IsSourceTable(report.input)) {
    ReadSourceTable(report, untilStation, live);
    return;
  }
  utils::Result<std::unique_ptr<stream::ByteSource>> opened;
  if (stream::IsLiveSource(report.input)) {
    std::string name = std::exchange(report.input, stream::ShownSourceName(report.input));
    opened = stream::OpenLiveSource(name, live);
  } else if (report.input == "-") {
    opened.value = stream::StandardInputSource();
  } else {
    opened = stream::OpenFileSource(report.input);
  }
  report.err = opened.err;
  if (!opened.value) return;
  std::unique_ptr<stream::ByteSource> source = std::move(opened.value);
  source = stream::GunzipIfCompressed(std::move(source));
  std::vector<uint8_t> buf(kReadChunk);
  uint64_t nextProgress = kProgressStep;
  while (true) {
    utils::Result<size_t> got = source->Read(buf);
    // The bytes are surveyed before the error is looked at, since a read may bring both and the
    // report keeps what came before the failure.
    if (got.value > 0) report.survey->Input(std::span(buf).first(got.value));
    if (got.err) {
      report.err = got.err;
      return;
    }
    if (got.value == 0) return;
    if (untilStation && !report.survey->stations().empty()) return;
    if (progress && report.survey->bytes() >= nextProgress) {
      progress(report.input, report.survey->bytes());
      // A chunk is far smaller than a step, so one advance is enough: the calls come at the first
      // chunks that reach 64, 128 and 192 MiB.
      nextProgress += kProgressStep;
    }
  }
}

int RunRtcminfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                bool showProgress) {
  std::shared_ptr<utils::FlagSet> flags = utils::NewFlagSet("rtcminfo", utils::ContinueOnError);
  std::ostringstream usageText;
  // The messages are gathered first, because their destination is known only after parsing: `out`
  // for help, `err` for a wrong command line.
  flags->SetOutput(&usageText);
  bool* json = flags->Bool("json", false, "one JSON object per input and line");
  bool* untilStation =
      flags->Bool("until-station", false, "stop reading an input at its first station");
  int* jobs = flags->Int("jobs", 0, "inputs read at once (0: one per processor)");
  double* duration =
      flags->Float64("duration", 0, "seconds a live source is read (0: until its end)");
  double* timeout = flags->Float64(
      "timeout", 30, "seconds a live source may take to connect or stay silent before it fails");
  // `flags` is captured by reference: a copy of the shared pointer inside the flag set's own
  // callback would keep the set alive for ever.
  flags->Usage = [&flags, &usageText] {
    usageText << kUsageLine << "\n" << kInputForms;
    flags->PrintDefaults();
  };
  utils::Error parseErr =
      flags->Parse(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  if (parseErr.Kind() == utils::ErrorKind::kHelpRequested) {
    out << usageText.str();
    return 0;
  }
  if (!parseErr && (*jobs < 0 || *jobs > kMaxJobs)) {
    usageText << utils::Sprintf("invalid value %d for flag -jobs: 0 to %d\n", *jobs, kMaxJobs);
    flags->Usage();
    parseErr = utils::errValueRange();
  }
  for (auto [name, value, least] :
       {std::tuple{"duration", *duration, 0.0}, std::tuple{"timeout", *timeout, 0.001}}) {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too. The least timeout of 0.001 becomes 1 millisecond below; a smaller one would be cut to
    // 0.
    if (!parseErr && !(value >= least && value <= kMaxSeconds)) {
      usageText << utils::Sprintf("invalid value %g for flag -%s: %g to %g seconds\n", value, name,
                                  least, kMaxSeconds);
      flags->Usage();
      parseErr = utils::errValueRange();
    }
  }
  if (!parseErr && flags->NArg() == 0) flags->Usage();
  if (parseErr || flags->NArg() == 0) {
    err << usageText.str();
    return 2;
  }

  stream::LiveOptions live;
  live.timeout = std::chrono::milliseconds(static_cast<int64_t>(*timeout * 1000));
  live.duration = std::chrono::milliseconds(static_cast<int64_t>(*duration * 1000));
  live.user_agent = "NTRIP rtcminfo/" GST_VERSION;
  bool found = false;
  live.password = platform::EnvironmentValue("NTRIP_PASSWORD", found);
  const std::vector<std::string>& inputs = flags->Args();
  if (std::any_of(inputs.begin(), inputs.end(), stream::IsLiveSource)) {
    // An interrupt ends the live inputs; their reports so far are still printed.
    platform::CatchInterrupts();
    live.stop_requested = platform::Interrupted;
  }
  // Sized before the jobs start and not resized afterwards, since the workers write to their
  // elements while this thread reads others.
  std::vector<InputReport> reports(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) reports[i].input = inputs[i];
  int workers =
      *jobs > 0 ? *jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  workers = std::min<int>(workers, static_cast<int>(inputs.size()));

  std::mutex errMu;  // one line of progress at a time
  ProgressFn progress;
  if (showProgress) {
    progress = [&err, &errMu](const std::string& input, uint64_t bytes) {
      std::lock_guard<std::mutex> lock(errMu);
      err << utils::Sprintf("rtcminfo: %s: %d MiB read", EscapeText(input), bytes >> 20)
          << std::endl;
    };
  }
  Completion completion(inputs.size());
  // Every way out must reach MarkDone, or the printing loop would wait for this input for ever, so
  // exceptions become the report's error. After MarkDone the job no longer touches the report,
  // which the printing thread may then be reading.
  auto readOne = [&](size_t i) {
    try {
      ReadInput(reports[i], *untilStation, progress, live);
    } catch (const std::exception& failure) {
      reports[i].err = utils::Errorf("%s: %s", reports[i].input, failure.what());
    } catch (...) {
      reports[i].err = utils::Errorf("%s: unknown failure", reports[i].input);
    }
    completion.MarkDone(i);
  };

  std::unique_ptr<utils::MultiGroupTask> pool = utils::NewMultiGroupTask();
  pool->Id = "rtcminfo";
  pool->config_min_work_num = workers;
  pool->config_max_work_num = workers;
  pool->config_grow_work_if_task_num = 0;
  pool->Start();
  for (size_t i = 0; i < inputs.size(); ++i) {
    utils::MultiGroupTaskRecPtr task = utils::NewMultiGroupTaskRec();
    task->Cb = [&readOne, i](utils::MultiGroupTaskRec&) { readOne(i); };
    // An input the pool refuses is read here, in its turn.
    if (pool->PostTask(utils::Any(static_cast<int64_t>(i)), task)) readOne(i);
  }

  int status = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    completion.WaitFor(i);
    const InputReport& report = reports[i];
    out << (*json ? JsonReport(report) : TextReport(report));
    out.flush();
    std::vector<const utils::Error*> errors;
    if (report.err) errors.push_back(&report.err);
    for (const MountReport& m : report.mounts) {
      if (m.err) errors.push_back(&m.err);
    }
    for (const utils::Error* e : errors) {
      // Workers on later inputs may still be writing progress lines, so errors take the same lock.
      std::lock_guard<std::mutex> lock(errMu);
      err << "rtcminfo: " << EscapeText(e->Text()) << std::endl;
      status = 2;
    }
    // A table that was only listed counts as a success, as no mount was read for a station; with
    // --until-station one mount with a station is enough.
    bool heldStation =
        report.sourceTable
            ? !*untilStation || std::any_of(report.mounts.begin(), report.mounts.end(),
                                            [](const MountReport& m) { return m.hasStation; })
            : !report.survey->stations().empty();
    // The status only rises: an input without a station turns 0 into 1, an error makes it 2, and a
    // 2 stays.
    if (errors.empty() && !heldStation && status == 0) status = 1;
  }
  pool->Stop();
  // A report that did not reach its reader is a failure, not a result: the standard output first,
  // which std::cout writes through, then the stream itself.
  std::string unwritten;
  // The stream is flushed only when the first flush succeeds. Its failure state also covers
  // earlier writes of reports, and as it brings no reason, a general text stands in.
  if (!platform::FlushStandardOutput(unwritten) || !out.flush()) {
    if (unwritten.empty()) unwritten = "write error";
    err << "rtcminfo: cannot write standard output: " << unwritten << std::endl;
    return 2;
  }
  return status;
}

}  // namespace rtcminfo
