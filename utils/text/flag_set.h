// A command-line flag set: a named collection of flags, each with a name, a usage text, a typed
// value and the text of its default. A set parses "-name value", "-name=value", "--name ...",
// boolean flags given alone, and stops at "--" or at the first argument that is not a flag. It
// prints its usage: a header line, then the defined flags in name order.
#ifndef UTILS_TEXT_FLAG_SET_H_
#define UTILS_TEXT_FLAG_SET_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/core/any.h"
#include "utils/core/error.h"
#include "utils/core/result.h"

namespace utils {

// The value of a flag: Set reads a text given on the command line, String renders the value.
class Value {
 public:
  virtual ~Value() = default;
  virtual Error Set(std::string_view text) = 0;
  virtual std::string String() const = 0;
};

// A boolean-style value: when IsBoolFlag is true, the flag may be given without a value ("-v"
// means "-v=true").
class boolFlag : public Value {
 public:
  virtual bool IsBoolFlag() const = 0;
};

// The value kinds. Each sets and renders the variable it points at; Get gives the variable's
// value. Set reports errParseFailed() for a text that does not read and errValueRange() for a
// number outside the kind's range. Integers read in decimal, or with a prefix 0x (hex), 0o or 0
// (octal), 0b (binary).
class boolValue : public boolFlag {
 public:
  explicit boolValue(bool* p) : p(p) {}
  Any Get() const { return *p; }
  // Reads 1, t, T, true, TRUE, True, 0, f, F, false, FALSE, False.
  Error Set(std::string_view text) override;
  std::string String() const override { return *p ? "true" : "false"; }
  bool IsBoolFlag() const override { return true; }
  bool* p;
};

class intValue : public Value {
 public:
  explicit intValue(int* p) : p(p) {}
  Any Get() const { return *p; }
  Error Set(std::string_view text) override;
  std::string String() const override;
  int* p;
};

class int64Value : public Value {
 public:
  explicit int64Value(int64_t* p) : p(p) {}
  Any Get() const { return *p; }
  Error Set(std::string_view text) override;
  std::string String() const override;
  int64_t* p;
};

class uintValue : public Value {
 public:
  explicit uintValue(unsigned* p) : p(p) {}
  Any Get() const { return *p; }
  Error Set(std::string_view text) override;
  std::string String() const override;
  unsigned* p;
};

class uint64Value : public Value {
 public:
  explicit uint64Value(uint64_t* p) : p(p) {}
  Any Get() const { return *p; }
  Error Set(std::string_view text) override;
  std::string String() const override;
  uint64_t* p;
};

// Reads and renders in the shortest form that reads back to the same value ("0", "2.5", "1e+06").
class float64Value : public Value {
 public:
  explicit float64Value(double* p) : p(p) {}
  Any Get() const { return *p; }
  Error Set(std::string_view text) override;
  std::string String() const override;
  double* p;
};

// A span in the notation of ReadSpan: "1h30m", "-1.5s", "0". Rendered with units from hours down to
// seconds, or in one unit below a second: "1h30m0s", "1.5s", "250ms", "0s". Get gives the
// nanoseconds.
class durationValue : public Value {
 public:
  explicit durationValue(std::chrono::nanoseconds* p) : p(p) {}
  Any Get() const { return static_cast<int64_t>(p->count()); }
  Error Set(std::string_view text) override;
  std::string String() const override;
  std::chrono::nanoseconds* p;
};

class stringValue : public Value {
 public:
  explicit stringValue(std::string* p) : p(p) {}
  Any Get() const { return *p; }
  Error Set(std::string_view text) override {
    *p = std::string(text);
    return Error();
  }
  std::string String() const override { return *p; }
  std::string* p;
};

struct Flag {
  std::string Name;
  std::string Usage;  // may name the value between back quotes: "listen on `port`"
  std::shared_ptr<utils::Value> Value;
  std::string DefValue;  // the default as the value's kind renders it
};

// What Parse does on an error: return it, exit the process, or raise it.
using ErrorHandling = int;
inline constexpr ErrorHandling ContinueOnError = 0;  // Parse returns the error
inline constexpr ErrorHandling ExitOnError = 1;      // exit status 2 (0 for a help request)
inline constexpr ErrorHandling PanicOnError = 2;     // raises Failure with the error

// The errors of command-line parsing. Errors compare by identity, so compare with these.
// Of kind kHelpRequested: -h or -help given, not defined.
const Error& errHelpRequested();  // "flag: help requested"
const Error& errParseFailed();    // "parse error", of kind kSyntax
const Error& errValueRange();     // "value out of range", of kind kRange

class FlagSet {
 public:
  // Use NewFlagSet, which binds Usage to the new set.
  FlagSet(std::string name, ErrorHandling errorHandling);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Defines a flag of `value` with the value's current text as its default. A programming fault
  // (an empty name, a name beginning with a hyphen or holding '=', a name already defined) is
  // written to Output and raised as Failure.
  void Var(std::shared_ptr<utils::Value> value, std::string_view name, std::string_view usage);
  // Typed definitions: `*p` is set to `value` now and to the command line's value by Parse.
  void BoolVar(bool* p, std::string_view name, bool value, std::string_view usage);
  void IntVar(int* p, std::string_view name, int value, std::string_view usage);
  void Int64Var(int64_t* p, std::string_view name, int64_t value, std::string_view usage);
  void UintVar(unsigned* p, std::string_view name, unsigned value, std::string_view usage);
  void Uint64Var(uint64_t* p, std::string_view name, uint64_t value, std::string_view usage);
  void Float64Var(double* p, std::string_view name, double value, std::string_view usage);
  void DurationVar(std::chrono::nanoseconds* p, std::string_view name,
                   std::chrono::nanoseconds value, std::string_view usage);
  void StringVar(std::string* p, std::string_view name, std::string_view value,
                 std::string_view usage);
  // The same, with a variable owned by the set; the pointer is valid as long as the set lives.
  bool* Bool(std::string_view name, bool value, std::string_view usage);
  int* Int(std::string_view name, int value, std::string_view usage);
  int64_t* Int64(std::string_view name, int64_t value, std::string_view usage);
  unsigned* Uint(std::string_view name, unsigned value, std::string_view usage);
  uint64_t* Uint64(std::string_view name, uint64_t value, std::string_view usage);
  double* Float64(std::string_view name, double value, std::string_view usage);
  std::chrono::nanoseconds* Duration(std::string_view name, std::chrono::nanoseconds value,
                                     std::string_view usage);
  std::string* String(std::string_view name, std::string_view value, std::string_view usage);

  // Reads the flags from `arguments` (without the program name) up to "--" or the first argument
  // that is not a flag; the rest become Args. On an error the error text and the usage are written
  // to Output, and errorHandling decides: return the error, exit, or raise Failure. A flag -h or
  // -help that is not defined prints the usage and gives errHelpRequested().
  Error Parse(const std::vector<std::string>& arguments);
  // Sets a defined flag as if given on the command line.
  Error Set(std::string_view name, std::string_view value);
  // The defined flag of that name, or null.
  Flag* Lookup(std::string_view name) const;

  // Calls `visitor` with each defined flag, in name order.
  void VisitAll(const std::function<void(Flag&)>& visitor) const;
  // Calls `visitor` with each flag set by Parse or Set, in name order.
  void Visit(const std::function<void(Flag&)>& visitor) const;

  // The sink of usage and error texts: the one set, or standard error.
  std::ostream& Output() const;
  // Null restores standard error. The stream must outlive its use by the set.
  void SetOutput(std::ostream* out) { output = out; }

  // One entry per defined flag, in name order:
  //   "  -name value-name" then a tab (after a one-letter entry) or "\n    \t", the usage with
  //   every line end followed by four blanks and a tab, and " (default ...)" unless the default is
  //   the kind's zero text.
  void PrintDefaults() const;
  // "Usage of NAME:\n" ("Usage:\n" for an unnamed set), then PrintDefaults, to Output.
  void defaultUsage() const;

  const std::string& Name() const { return name; }
  bool Parsed() const { return parsed; }
  ErrorHandling errorHandlingMode() const { return errorHandling; }
  const std::vector<std::string>& Args() const { return args; }
  // Argument i after the flags, or empty.
  std::string Arg(size_t i) const { return i < args.size() ? args[i] : std::string(); }
  int NArg() const { return static_cast<int>(args.size()); }
  int NFlag() const { return static_cast<int>(actual.size()); }

  // Prints the set's usage; replaceable.
  std::function<void()> Usage;

 private:
  using FlagMap = std::unordered_map<std::string, std::shared_ptr<Flag>>;

  // Runs Usage, or defaultUsage when Usage is empty.
  void usage() const;
  // Writes the error and the usage, and returns the error.
  template <typename... Ts>
  Error failf(std::string_view format, const Ts&... values);
  // Parses one flag off the front of args; false when the flags are over or on an error.
  Result<bool> parseOne();
  // A variable owned by the set, holding `value`.
  template <typename T>
  T* newVariable(T value);

  std::string name;
  bool parsed = false;
  FlagMap actual;                 // the flags given on the command line
  FlagMap formal;                 // the flags defined
  std::vector<std::string> args;  // what is left after the flags
  ErrorHandling errorHandling;
  std::ostream* output = nullptr;               // null: standard error
  std::vector<std::shared_ptr<void>> storage_;  // the variables of Bool, Int, ...
};

// A set with `name` and `errorHandling`, no flags, no output set, and Usage bound to its own
// defaultUsage.
std::shared_ptr<FlagSet> NewFlagSet(std::string name, ErrorHandling errorHandling);

// The flags of `flags` ordered by Name, byte by byte (upper-case letters before lower-case ones).
std::vector<std::shared_ptr<Flag>> sortFlags(
    const std::unordered_map<std::string, std::shared_ptr<Flag>>& flags);

// The value name and the usage to list for `flag`: a name between the first two back quotes of
// the usage is taken out of them ("listen on `port`" gives "port" and "listen on port");
// otherwise the name of the value's kind ("" for a boolean-style value, "duration", "float",
// "int", "string", "uint", else "value") and the usage unchanged.
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag);

// Whether `value` is what a zero value of the flag's kind renders. A value of a kind not defined
// here counts as zero when `value` is empty.
bool isZeroValue(const Flag& flag, std::string_view value);

// The process-wide set, named after the program as it was started, error handling ExitOnError.
// Made on first use; InitFlagSet makes it during start-up.
FlagSet& DefaultFlagSet();

// The process-wide usage routine: by default "Usage of PROGRAM:\n" and DefaultFlagSet's listing
// to DefaultFlagSet's Output. Replace it to change what DefaultFlagSet's Usage prints.
std::function<void()>& ProgramUsage();

// Runs what ProgramUsage holds at the time of the call.
void commandLineUsage();

// PrintDefaults of DefaultFlagSet.
void PrintDefaults();

// Start-up of the flag set: makes the three parse errors and DefaultFlagSet, then binds
// DefaultFlagSet's Usage to commandLineUsage.
void InitFlagSet();

}  // namespace utils

#endif  // UTILS_TEXT_FLAG_SET_H_
