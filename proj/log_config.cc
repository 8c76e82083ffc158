#include "proj/log_config.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <pugixml.hpp>
#include <utility>

#include "platform/platform.h"
#include "utils/core/format.h"
#include "utils/fs/file_helpers.h"
#include "utils/fs/paths.h"
#include "utils/log/direct_logger.h"

namespace proj {
namespace {

constexpr char kDefaultFormat[] = "[%d %t] [%L] %M (%s)\r\n";

void PrintError(const std::string& text) { std::fputs(text.c_str(), stderr); }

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
std::pair<std::shared_ptr<utils::SafeLogger>, utils::Error> MakeAppLogger() {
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

NumResult strToNumSuffix(std::string_view text, int64_t unit) {
  int64_t multiplier = 1;
  if (text.size() > 1) {
    char last = static_cast<char>(std::tolower(static_cast<unsigned char>(text.back())));
    int power = last == 'k' ? 1 : last == 'm' ? 2 : last == 'g' ? 3 : 0;
    for (int i = 0; i < power; ++i) multiplier *= unit;
    if (power > 0) text.remove_suffix(1);
  }
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int64_t number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || digits[0] == '+' || ec != std::errc() ||
      end != digits.data() + digits.size()) {
    return {0, utils::Errorf("%q is not a number", text)};
  }
  return {number * multiplier, utils::Error()};
}

std::shared_ptr<utils::LoggerConsoleWriter> xmlToConsoleLogWriter(
    const std::string& path, const std::vector<xmlProperty>& props, bool build, bool& ok) {
  std::string format = kDefaultFormat;
  for (const xmlProperty& prop : props) {
    if (prop.Name == "format") {
      format = Trim(prop.Value) + "\r\n";
    } else {
      PrintError(utils::Sprintf(
          "LoadConfiguration: Warning: Unknown property \"%s\" for console filter in %s\n",
          prop.Name, path));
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
      PrintError(utils::Sprintf(
          "LoadConfiguration: Warning: Unknown property \"%s\" for file filter in %s\n", prop.Name,
          path));
    }
  }
  if (filename.empty()) {
    PrintError(utils::Sprintf(
        "LoadConfiguration: Error: Required property \"%s\" for file filter missing in %s\n",
        "filename", path));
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

utils::Error SafeLoggerLoadXmlConfiguration(const std::shared_ptr<utils::SafeLogger>& logger,
                                            const std::string& path) {
  std::string error;
  auto file = platform::InputFile::Open(path, error);
  if (!file) {
    return utils::Errorf("LoadConfiguration: Error: Could not open %q for reading: %s\n", path,
                         error);
  }
  std::string contents;
  char buf[4096];
  for (int64_t n; (n = file->Read(buf, sizeof buf, error)) != 0;) {
    if (n < 0) {
      return utils::Errorf("LoadConfiguration: Error: Could not read %q: %s\n", path, error);
    }
    contents.append(buf, static_cast<size_t>(n));
  }
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(contents.data(), contents.size());
  if (!parsed) {
    return utils::Errorf("LoadConfiguration: Error: Could not parse XML configuration in %q: %s\n",
                         path,
                         utils::Sprintf("%s at offset %d", parsed.description(),
                                        static_cast<int64_t>(parsed.offset)));
  }
  xmlLoggerConfig config = ReadConfig(doc.document_element());
  for (const xmlFilter& filter : config.Filter) {
    if (filter.Enabled == "false") continue;
    utils::LogOp op = OpFromText(filter.LevelOp);
    utils::LogLevel level = 4;
    if (!LevelFromName(filter.Level, level)) {
      PrintError(utils::Sprintf(
          "LoadConfiguration: Error: Required child <%s> for filter has unknown value in %s: %s\n",
          "level", path, filter.Level));
    }
    bool ok = false;
    if (filter.Type == "file") {
      if (auto writer = xmlToFileLogWriter(path, filter.Property, true, ok)) {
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
      PrintError(utils::Sprintf(
          "LoadConfiguration: Error: Could not load XML configuration in %s: unknown filter type "
          "\"%s\"\n",
          path, filter.Type));
    }
  }
  return utils::Error();
}

std::shared_ptr<utils::ILogger> CreateAppLogger() {
  auto [logger, err] = MakeAppLogger();
  if (err) {
    PrintError(
        utils::Sprintf("CreateAppLogger: Error: %s; records go to standard output\n", err.Text()));
    auto direct = std::make_shared<utils::DirectLogger>(
        std::vector<std::shared_ptr<utils::ILogWriter>>{NewDefaultConsoleWriter()});
    UseAsLibraryLogger(direct);
    return direct;
  }
  const std::string beside_program = utils::ProgramDir() + platform::PathSeparator() + "log.xml";
  for (const std::string& path : {beside_program, std::string("log.xml")}) {
    if (!utils::FileIsExists(path)) continue;
    if (utils::Error load = SafeLoggerLoadXmlConfiguration(logger, path)) PrintError(load.Text());
    return logger;
  }
  logger->AddWriter(NewDefaultConsoleWriter());
  return logger;
}

std::shared_ptr<utils::SafeLogger> appSafeLogger() {
  std::lock_guard<std::mutex> lock(AppLoggerMutex());
  return AppLoggerCell();
}

}  // namespace proj
