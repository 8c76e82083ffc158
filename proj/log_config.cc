#include "proj/log_config.h"

#include <cctype>
#include <charconv>
#include <mutex>
#include <pugixml.hpp>
#include <system_error>
#include <utility>

#include "platform/folder.h"
#include "platform/platform.h"
#include "utils/core/error_output.h"
#include "utils/core/format.h"
#include "utils/fs/file_helpers.h"
#include "utils/fs/paths.h"
#include "utils/log/direct_logger.h"
#include "utils/logfile/confined_name.h"

namespace proj {
namespace {

constexpr char kDefaultFormat[] = "[%d %t] [%L] %M (%s)\r\n";
// A configuration is a few kilobytes; a larger file is refused rather than read until memory
// runs out (a log.xml that names /dev/zero through a link, say).
constexpr int64_t kMaxConfigBytes = 1 << 20;

// Blanks, CR and LF trimmed from both ends; tabs stay.
std::string Trim(std::string_view text) {
  const char* kSpace = " \r\n";
  size_t start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return "";
  size_t end = text.find_last_not_of(kSpace);
  return std::string(text.substr(start, end - start + 1));
}

// The character data directly inside `node`.
std::string CharData(const pugi::xml_node& node) {
  std::string text;
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    }
  }
  return text;
}

// No error when every "&" of `text` outside comments, CDATA sections, processing instructions and
// the document type declaration starts one of XML's predefined or numeric character references;
// else why not. The XML reader keeps an undefined reference as literal text, which would turn a
// broken file into half a configuration.
utils::Error CheckReferences(std::string_view text) {
  static const std::pair<std::string_view, std::string_view> kSkipped[] = {
      {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') {
      std::string_view rest = text.substr(i);
      for (auto [open, close] : kSkipped) {
        if (rest.starts_with(open)) {
          size_t end = text.find(close, i + open.size());
          i = end == std::string_view::npos ? text.size() : end + close.size() - 1;
          break;
        }
      }
      if (rest.starts_with("<!DOCTYPE")) {
        // Up to the end of an internal subset, if there is one, then to the closing '>'.
        size_t gt = text.find('>', i);
        size_t bracket = text.find('[', i);
        if (bracket != std::string_view::npos && (gt == std::string_view::npos || bracket < gt)) {
          size_t close = text.find("]", bracket);
          gt = close == std::string_view::npos ? close : text.find('>', close);
        }
        i = gt == std::string_view::npos ? text.size() : gt;
      }
      continue;
    }
    if (text[i] != '&') continue;
    size_t semi = text.find(';', i);
    std::string_view name =
        semi == std::string_view::npos ? std::string_view() : text.substr(i + 1, semi - i - 1);
    bool known = name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos";
    if (!known && name.size() > 1 && name[0] == '#') {
      bool hex = name[1] == 'x';
      std::string_view digits = name.substr(hex ? 2 : 1);
      known = !digits.empty() &&
              digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") ==
                  std::string_view::npos;
    }
    if (!known) {
      return utils::Errorf("undefined entity or stray '&' at offset %d", static_cast<int64_t>(i));
    }
    i = semi;
  }
  return utils::Error();
}

// No error when the parsed document is one element with nothing but white space, comments and
// declarations around it; else why not.
utils::Error CheckSingleRoot(const pugi::xml_document& doc) {
  int elements = 0;
  for (const pugi::xml_node& node : doc.children()) {
    if (node.type() == pugi::node_element) {
      ++elements;
    } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      if (std::string_view(node.value()).find_first_not_of(" \t\r\n") != std::string_view::npos) {
        return utils::Errorf("text outside the document element at offset %d",
                             static_cast<int64_t>(node.offset_debug()));
      }
    }
  }
  if (elements == 0) return utils::Error::New("no document element");
  if (elements > 1) return utils::Error::New("more than one document element");
  return utils::Error();
}

xmlLoggerConfig ReadConfig(const pugi::xml_node& root) {
  xmlLoggerConfig config;
  for (const pugi::xml_node& f : root.children("filter")) {
    xmlFilter filter;
    filter.Enabled = f.attribute("enabled").value();
    // A repeated single element: the last one counts.
    for (const pugi::xml_node& child : f.children()) {
      std::string_view name = child.name();
      if (name == "tag") filter.Tag = CharData(child);
      if (name == "level") filter.Level = CharData(child);
      if (name == "levelmatch") filter.LevelOp = CharData(child);
      if (name == "type") filter.Type = CharData(child);
      if (name == "property") {
        filter.Property.push_back({child.attribute("name").value(), CharData(child)});
      }
    }
    config.Filter.push_back(std::move(filter));
  }
  return config;
}

bool LevelFromName(const std::string& name, utils::LogLevel& level) {
  static const std::pair<const char*, utils::LogLevel> kLevels[] = {
      {"FINEST", 0}, {"FINE", 1},    {"DEBUG", 2}, {"TRACE", 3},
      {"INFO", 4},   {"WARNING", 5}, {"ERROR", 6}, {"CRITICAL", 6},
  };
  for (auto [text, value] : kLevels) {
    if (name == text) {
      level = value;
      return true;
    }
  }
  return false;
}

utils::LogOp OpFromText(const std::string& text) {
  if (text == "EQ") return 1;
  if (text == "LT") return 3;
  return 2;
}

// The filter as a warning names it: by its tag, else by its place in the document.
std::string FilterName(const xmlFilter& filter, size_t index) {
  return filter.Tag.empty() ? utils::Sprintf("#%d", static_cast<int64_t>(index + 1))
                            : utils::Sprintf("%q", filter.Tag);
}

std::mutex& AppLoggerMutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<utils::SafeLogger>& AppLoggerCell() {
  static std::shared_ptr<utils::SafeLogger> logger;  // guarded by AppLoggerMutex()
  return logger;
}

// Puts `logger` in the Logger and LibLogger slots.
void UseAsLibraryLogger(std::shared_ptr<utils::ILogger> logger) {
  utils::Logger().Store(std::move(logger));
  utils::LibLogger().Store(utils::Logger().Load());
}

// A new application logger, held in appSafeLogger and in the Logger and LibLogger slots; null
// with the error when its worker cannot start.
utils::Result<std::shared_ptr<utils::SafeLogger>> MakeAppLogger() {
  auto [logger, err] = utils::NewSafeLogger(1024);
  if (err) return {nullptr, err};
  {
    std::lock_guard<std::mutex> lock(AppLoggerMutex());
    AppLoggerCell() = logger;
  }
  UseAsLibraryLogger(logger);
  return {logger, utils::Error()};
}

// The console writer that prints every record, used when there is no log.xml.
std::shared_ptr<utils::LoggerConsoleWriter> NewDefaultConsoleWriter() {
  auto console = utils::NewLoggerConsoleWriter();
  console->SetMsgFormat("[%D %T] [%L] %M (%s)\r\n");
  return console;
}

}  // namespace

utils::Result<int64_t> strToNumSuffix(std::string_view text, int64_t unit) {
  const std::string_view whole = text;
  int64_t multiplier = 1;
  bool fits = true;
  if (text.size() > 1) {
    char last = static_cast<char>(std::tolower(static_cast<unsigned char>(text.back())));
    int power = last == 'k' ? 1 : last == 'm' ? 2 : last == 'g' ? 3 : 0;
    for (int i = 0; i < power; ++i)
      fits = fits && !__builtin_mul_overflow(multiplier, unit, &multiplier);
    if (power > 0) text.remove_suffix(1);
  }
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int64_t number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || digits[0] == '+' || ec != std::errc() ||
      end != digits.data() + digits.size()) {
    return {0, utils::Errorf(utils::ErrorKind::kSyntax, "%q is not a number", text)};
  }
  // A value that does not fit is no number, never a wrapped one.
  int64_t product = 0;
  if (!fits || __builtin_mul_overflow(number, multiplier, &product)) {
    return {0, utils::Errorf(utils::ErrorKind::kRange, "%q is out of range", whole)};
  }
  return {product, utils::Error()};
}

std::shared_ptr<utils::LoggerConsoleWriter> xmlToConsoleLogWriter(
    const std::string& path, const std::vector<xmlProperty>& props, bool build, bool& ok) {
  std::string format = kDefaultFormat;
  for (const xmlProperty& prop : props) {
    if (prop.Name == "format") {
      format = Trim(prop.Value) + "\r\n";
    } else {
      utils::WriteStderr({utils::Sprintf(
          "LoadConfiguration: Warning: Unknown property \"%s\" for console filter in %s\n",
          utils::EscapeControls(prop.Name), utils::EscapeControls(path))});
    }
  }
  ok = true;
  if (!build) return nullptr;
  auto writer = utils::NewLoggerConsoleWriter();
  writer->SetMsgFormat(format);
  return writer;
}

std::shared_ptr<utils::LoggerTypeFileWriter> xmlToFileLogWriter(
    const std::string& path, const std::vector<xmlProperty>& props, bool build, bool& ok) {
  std::string format = kDefaultFormat;
  std::string filename;
  int64_t maxsize = 0;
  int64_t cachesize = 0;
  for (const xmlProperty& prop : props) {
    if (prop.Name == "format") {
      format = Trim(prop.Value) + "\r\n";
    } else if (prop.Name == "maxsize") {
      maxsize = strToNumSuffix(Trim(prop.Value), 1024).value;
    } else if (prop.Name == "filename") {
      filename = Trim(prop.Value);
    } else if (prop.Name == "cachesize") {
      cachesize = strToNumSuffix(Trim(prop.Value), 1024).value;
    } else {
      utils::WriteStderr({utils::Sprintf(
          "LoadConfiguration: Warning: Unknown property \"%s\" for file filter in %s\n",
          utils::EscapeControls(prop.Name), utils::EscapeControls(path))});
    }
  }
  if (filename.empty()) {
    utils::WriteStderr({utils::Sprintf(
        "LoadConfiguration: Error: Required property \"%s\" for file filter missing in %s\n",
        "filename", utils::EscapeControls(path))});
    ok = false;
    return nullptr;
  }
  ok = true;
  if (!build) return nullptr;
  auto writer = utils::NewLoggerTypeFileWriter(filename);
  writer->format = format;
  writer->max_file_size = maxsize;
  writer->cache_size = cachesize;
  return writer;
}

namespace {

// Loads `path`; with `root` not empty the file is untrusted: it is ignored (`ignored` set) when
// another user could have written it, and its file writers stay inside `root`.
utils::Error loadXmlConfiguration(const std::shared_ptr<utils::SafeLogger>& logger,
                                  const std::string& path, const std::string& root, bool& ignored) {
  ignored = false;
  std::string error;
  // Only a regular file: a FIFO, device or folder named log.xml is a load error.
  auto file = platform::InputFile::OpenRegular(path, error);
  if (!file) {
    return utils::Errorf("LoadConfiguration: Error: Could not open %q for reading: %s\n", path,
                         utils::EscapeControls(error));
  }
  // Checked on the open file, so that it cannot be swapped after the check.
  std::string why;
  if (!root.empty() && !file->OwnedByUser(why)) {
    utils::WriteStderr({utils::Sprintf("LoadConfiguration: Warning: Ignoring %s: %s\n",
                                       utils::EscapeControls(path), why)});
    ignored = true;
    return utils::Error();
  }
  // Every file of the configuration is reached through one handle of `root`, opened now.
  std::shared_ptr<platform::Folder> folder;
  if (!root.empty()) {
    folder = platform::Folder::OpenConfined(root, error);
    if (!folder) {
      return utils::Errorf("LoadConfiguration: Error: Could not load XML configuration in %s: %s\n",
                           utils::EscapeControls(path), utils::EscapeControls(error));
    }
  }
  std::string contents;
  char buf[4096];
  for (int64_t n; (n = file->Read(buf, sizeof buf, error)) != 0;) {
    if (n < 0) {
      return utils::Errorf("LoadConfiguration: Error: Could not read %q: %s\n", path,
                           utils::EscapeControls(error));
    }
    contents.append(buf, static_cast<size_t>(n));
    if (static_cast<int64_t>(contents.size()) > kMaxConfigBytes) {
      return utils::Errorf("LoadConfiguration: Error: Could not read %q: %s\n", path,
                           "log.xml larger than 1 MiB");
    }
  }
  // White space that is an element's whole text is kept (a format of one tab is one tab); text
  // at the document level is parsed so that it can be refused.
  pugi::xml_document doc;
  pugi::xml_parse_result parsed =
      doc.load_buffer(contents.data(), contents.size(),
                      pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_fragment);
  utils::Error malformed = parsed ? CheckReferences(contents)
                                  : utils::Errorf("%s at offset %d", parsed.description(),
                                                  static_cast<int64_t>(parsed.offset));
  if (!malformed) malformed = CheckSingleRoot(doc);
  if (malformed) {
    return utils::Errorf("LoadConfiguration: Error: Could not parse XML configuration in %q: %s\n",
                         path, malformed.Text());
  }
  xmlLoggerConfig config = ReadConfig(doc.document_element());
  int64_t loaded = 0;
  int64_t refused = 0;
  for (size_t index = 0; index < config.Filter.size(); ++index) {
    const xmlFilter& filter = config.Filter[index];
    if (filter.Enabled == "false") continue;
    if (loaded == kMaxFilters) {
      ++refused;
      continue;
    }
    ++loaded;
    utils::LogOp op = OpFromText(filter.LevelOp);
    utils::LogLevel level = 4;
    if (!LevelFromName(filter.Level, level)) {
      utils::WriteStderr({utils::Sprintf(
          "LoadConfiguration: Error: Required child <%s> for filter has unknown value in %s: %s\n",
          "level", utils::EscapeControls(path), utils::EscapeControls(filter.Level))});
    }
    bool ok = false;
    if (filter.Type == "file") {
      if (auto writer = xmlToFileLogWriter(path, filter.Property, true, ok)) {
        if (!root.empty()) {
          const std::string name = writer->filenamefmt + writer->fileext;
          if (const utils::Error outside = utils::OutsideFolderReason(name)) {
            utils::WriteStderr({utils::Sprintf(
                "LoadConfiguration: Warning: file filter %s in %s may not write outside the "
                "working folder: %q is %s; filter skipped\n",
                FilterName(filter, index), utils::EscapeControls(path), name, outside.Text())});
            continue;
          }
          writer->folder = folder;
        }
        writer->logLvl = level;
        writer->logLvlOp = op;
        logger->AddWriter(writer);
      }
    } else if (filter.Type == "console") {
      if (auto writer = xmlToConsoleLogWriter(path, filter.Property, true, ok)) {
        writer->logLvl = level;
        writer->logLvlOp = op;
        logger->AddWriter(writer);
      }
    } else {
      utils::WriteStderr({utils::Sprintf(
          "LoadConfiguration: Error: Could not load XML configuration in %s: unknown filter type "
          "\"%s\"\n",
          utils::EscapeControls(path), utils::EscapeControls(filter.Type))});
    }
  }
  if (refused > 0) {
    utils::WriteStderr({utils::Sprintf(
        "LoadConfiguration: Warning: only the first %d filters in %s are loaded; %d refused\n",
        kMaxFilters, utils::EscapeControls(path), refused)});
  }
  return utils::Error();
}

}  // namespace

utils::Error SafeLoggerLoadXmlConfiguration(const std::shared_ptr<utils::SafeLogger>& logger,
                                            const std::string& path) {
  bool ignored = false;
  return loadXmlConfiguration(logger, path, "", ignored);
}

utils::Error SafeLoggerLoadUntrustedXmlConfiguration(
    const std::shared_ptr<utils::SafeLogger>& logger, const std::string& path,
    const std::string& root, bool& ignored) {
  return loadXmlConfiguration(logger, path, root, ignored);
}

namespace {

// Gives the application logger its writers: from log.xml beside the program, else from log.xml in
// the working folder, else the console writer that prints every record.
void configureAppLogger(const std::shared_ptr<utils::SafeLogger>& logger) {
  // The program's folder is the installation's: its log.xml may name any path.
  const std::string beside_program = utils::ProgramDir() + platform::PathSeparator() + "log.xml";
  if (utils::FileIsExists(beside_program)) {
    if (utils::Error load = SafeLoggerLoadXmlConfiguration(logger, beside_program)) {
      utils::WriteStderr({load.Text()});
    }
    return;
  }
  // Whoever controls the working folder controls its log.xml: it may write only inside it.
  if (utils::FileIsExists("log.xml")) {
    bool ignored = false;
    utils::Error load = SafeLoggerLoadUntrustedXmlConfiguration(logger, "log.xml", ".", ignored);
    if (load) utils::WriteStderr({load.Text()});
    if (!ignored) return;
  }
  logger->AddWriter(NewDefaultConsoleWriter());
}

}  // namespace

std::shared_ptr<utils::ILogger> CreateAppLogger() {
  // A logger whose worker cannot start writes every record straight to standard output.
  auto [logger, err] = MakeAppLogger();
  if (err) {
    utils::WriteStderr({utils::Sprintf(
        "CreateAppLogger: Error: %s; records go to standard output\n", err.Text())});
    auto direct = std::make_shared<utils::DirectLogger>(
        std::vector<std::shared_ptr<utils::ILogWriter>>{NewDefaultConsoleWriter()});
    UseAsLibraryLogger(direct);
    return direct;
  }
  // The logger is in the slots already: one that cannot be configured is closed before the
  // failure goes on, so that nothing it queued is lost and its worker ends.
  try {
    configureAppLogger(logger);
  } catch (...) {
    try {
      logger->Close();
    } catch (...) {
      // The configuration's failure goes on; it is the one to report.
    }
    throw;
  }
  return logger;
}

std::shared_ptr<utils::SafeLogger> appSafeLogger() {
  std::lock_guard<std::mutex> lock(AppLoggerMutex());
  return AppLoggerCell();
}

}  // namespace proj
