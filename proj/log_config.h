// The application logger and its configuration file log.xml.
#ifndef PROJ_LOG_CONFIG_H_
#define PROJ_LOG_CONFIG_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/core/error.h"
#include "utils/core/result.h"
#include "utils/log/console_writer.h"
#include "utils/log/safe_logger.h"
#include "utils/logfile/file_writer.h"

namespace proj {

// One <property name="...">value</property> of a filter.
struct xmlProperty {
  std::string Name;
  std::string Value;
};

// One <filter> of log.xml.
struct xmlFilter {
  std::string Enabled;  // attribute enabled; exactly "false" switches the filter off
  std::string Tag;      // read and not used
  std::string Level;    // FINEST, FINE, DEBUG, TRACE, INFO, WARNING, ERROR, CRITICAL
  std::string LevelOp;  // EQ or LT; anything else: at or above
  std::string Type;     // file or console
  std::vector<xmlProperty> Property;
};

// The document element (whatever its name) with its filters in document order.
struct xmlLoggerConfig {
  std::vector<xmlFilter> Filter;
};

// The most filters a configuration loads; later ones are refused with a warning.
inline constexpr int64_t kMaxFilters = 256;

// Adds the writers that the configuration file at `path` describes to `logger`, in document
// order. Returns an error when the file is no regular file, cannot be opened or read, is larger
// than 1 MiB or is not well-formed XML; problems of single filters are printed on standard error
// and the filter is skipped or given a default. The file is trusted: it may name any path.
utils::Error SafeLoggerLoadXmlConfiguration(const std::shared_ptr<utils::SafeLogger>& logger,
                                            const std::string& path);

// As SafeLoggerLoadXmlConfiguration for a file nobody vouches for (log.xml of the working folder,
// which whoever controls that folder controls): the folder `root` is opened once, and every file
// of its file filters is rotated, made and opened relative to that handle, refused when a link
// or another name of a file elsewhere stands in the way (reported on each record that tries). A
// file filter whose file name is absolute or climbs out with ".." gets no writer, with a warning
// naming the filter. Control characters of the file's text are escaped in messages. A file
// that another user could have written (POSIX: writable by group or others, or owned by another
// user than the one running, root excepted) is ignored with a warning: `ignored` is set and no
// error returned.
utils::Error SafeLoggerLoadUntrustedXmlConfiguration(
    const std::shared_ptr<utils::SafeLogger>& logger, const std::string& path,
    const std::string& root, bool& ignored);

// A console writer from a filter's properties (null when `build` is false); `ok` is always true.
std::shared_ptr<utils::LoggerConsoleWriter> xmlToConsoleLogWriter(
    const std::string& path, const std::vector<xmlProperty>& props, bool build, bool& ok);

// A file writer from a filter's properties (null when `build` is false); `ok` is false only when
// the filename property is missing.
std::shared_ptr<utils::LoggerTypeFileWriter> xmlToFileLogWriter(
    const std::string& path, const std::vector<xmlProperty>& props, bool build, bool& ok);

// A decimal integer with an optional K, M or G suffix (times unit, unit², unit³): with unit 1024,
// 4K gives 4096 and 10M 10485760; text that is no number gives 0 and an error of kind kSyntax,
// a number too large for 64 bits gives 0 and one of kind kRange.
utils::Result<int64_t> strToNumSuffix(std::string_view text, int64_t unit);

// Makes the application logger (queue limit 1024), puts it in the Logger and LibLogger slots and
// gives it its writers: from log.xml next to the program (trusted), else from log.xml in the
// working folder (untrusted, see SafeLoggerLoadUntrustedXmlConfiguration), else, or when that
// file is ignored, one console writer that prints every record. A log.xml that cannot be loaded
// is reported once on standard error and leaves the logger without writers. When the logger's
// worker thread cannot start, that is reported once on standard error and the logger returned
// (also in both slots) writes every record straight to standard output, as without log.xml.
// A failure raised after the logger was made (no memory while loading log.xml) closes that logger
// before it goes on to the caller.
std::shared_ptr<utils::ILogger> CreateAppLogger();

// The logger CreateAppLogger made last, or null.
std::shared_ptr<utils::SafeLogger> appSafeLogger();

}  // namespace proj

#endif  // PROJ_LOG_CONFIG_H_
