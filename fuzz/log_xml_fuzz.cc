// Fuzzes log.xml loading.
//
// The input is written as log.xml into a scratch working folder and loaded into a fresh logger,
// which then logs records of several levels and types and is closed. Nothing may crash, leak or
// hang, and configuration found in the working folder may not create anything outside it: after
// each input the scratch root holds only the working folder, and neither the temporary folder nor
// the file-system root has gained an entry. The working folder is emptied between inputs.
//
// Console writers print on standard output and the loader's warnings go to standard error: run
// with -close_fd_mask=3 to keep the fuzzer's own output readable.
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include "proj/log_config.h"
#include "utils/log/safe_logger.h"

namespace fs = std::filesystem;

namespace {

// Names the broken rule in the fuzzer's report (standard error may be closed), then aborts.
void check(bool ok, const char* what) {
  if (ok) return;
  __sanitizer_report_error_summary(what);
  std::abort();
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

struct Sandbox {
  fs::path root;         // TEMP/log_xml_fuzz.PID
  fs::path work;         // root/a/b/work, the working folder
  std::string workText;  // its canonical path, the folder the loader confines file names to
  std::set<std::string> fs_root_before;

  Sandbox() {
    root = fs::temp_directory_path() /
           ("log_xml_fuzz." + std::to_string(static_cast<long>(::getpid())));
    work = root / "a" / "b" / "work";
    fs::remove_all(root);
    fs::create_directories(work);
    fs::current_path(work);
    workText = fs::canonical(work).string();
    fs_root_before = entries("/");
  }

  void checkConfined() const {
    check(entries(root) == std::set<std::string>{"a"} &&
              entries(root / "a") == std::set<std::string>{"b"} &&
              entries(root / "a" / "b") == std::set<std::string>{"work"},
          "log.xml in the working folder created a file outside it");
    check(entries("/") == fs_root_before,
          "log.xml in the working folder created a file in the file-system root");
  }

  ~Sandbox() {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(root, ec);
  }

  void clear() const {
    std::error_code ec;
    for (const auto& name : entries(work)) fs::remove_all(work / name, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Sandbox box;
  {
    std::ofstream out("log.xml", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto [logger, err] = utils::NewSafeLogger(1024);
  check(logger != nullptr && !err, "no logger");
  // As the tool loads a log.xml it finds in the working folder: confined to that folder.
  bool ignored = false;
  if (const utils::Error load =
          proj::SafeLoggerLoadUntrustedXmlConfiguration(logger, "log.xml", box.workText, ignored)) {
    check(load.Text().starts_with("LoadConfiguration: Error: "), "load error without its prefix");
  }
  logger->Debugf("debug %d", {1});
  logger->Infof("info %s %v", {"text", 2.5});
  logger->Warn({"warn", 3, true});
  logger->Err({"err"});
  logger->InfoTypef("gps", "typed %d", {4});
  logger->ErrTypef("类型", "typed %q", {"中文"});
  logger->DebugTypef("rtk", "typed", {});
  logger->WarnTypef("", "%D %T %L", {});
  logger->Close();
  box.checkConfined();
  box.clear();
  return 0;
}
