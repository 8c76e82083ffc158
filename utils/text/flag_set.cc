/*
 * Keeps named flags bound to variables and fills them from command-line arguments. Registering a
 * flag stores the default in its variable, wraps the address in a Value kind and passes that to
 * Var, which enters it in `formal`. Parse then calls parseOne until it takes no further flag; a
 * flag that was set is also entered in `actual`, which Visit walks, while VisitAll walks `formal`.
 * Flags have to be registered before Parse, since an unknown name is an error. Reports and help
 * text go to Output().
 */
#include "utils/text/flag_set.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <system_error>

#include "platform/platform.h"
#include "utils/core/failure.h"
#include "utils/core/format.h"
#include "utils/core/utf8.h"
#include "utils/text/date_text.h"

namespace utils {
namespace {

void write(std::ostream& out, const std::string& text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Reads an unsigned number with an optional base prefix: 0x (hex), 0b (binary), 0o or 0 (octal).
Error readMagnitude(std::string_view s, uint64_t& out) {
  int base = 10;
  // A lone "0" must skip the prefix step, which would leave nothing to read. With a prefix, "0x10"
  // is 16, "0b10" is 2 and "010" is 8.
  if (s.size() > 1 && s[0] == '0') {
    const char c = s[1];
    if (c == 'x' || c == 'X') {
      base = 16;
      s.remove_prefix(2);
    } else if (c == 'b' || c == 'B') {
      base = 2;
      s.remove_prefix(2);
    } else if (c == 'o' || c == 'O') {
      base = 8;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  if (s.empty()) return errParseFailed();
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  // A malformed text is reported ahead of the range: from_chars moves past all the digits even
  // when they overflow, so too many digits followed by "x" is a parse error. It reads no sign for
  // an unsigned type, so the "-5" left of "--5" fails here as well.
  if (ec == std::errc::invalid_argument || ptr != s.data() + s.size()) return errParseFailed();
  if (ec == std::errc::result_out_of_range) return errValueRange();
  return Error();
}

// Reads the digits as an unsigned magnitude and applies the sign afterwards, which lets the most
// negative number be read. `min` must be negative; `out` is set only on success.
Error readSigned(std::string_view s, int64_t min, int64_t max, int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  if (Error error = readMagnitude(s, magnitude)) return error;
  if (negative) {
    // -(min + 1) + 1 is the magnitude of min, computed without overflow.
    if (magnitude > static_cast<uint64_t>(-(min + 1)) + 1) return errValueRange();
    // A magnitude of 2^63 cannot be negated as int64_t, so one is taken off first and subtracted
    // again after negating. Zero is kept apart because 0 - 1 would wrap around.
    out = magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1;
  } else {
    if (magnitude > static_cast<uint64_t>(max)) return errValueRange();
    out = static_cast<int64_t>(magnitude);
  }
  return Error();
}

Error readUnsigned(std::string_view s, uint64_t max, uint64_t& out) {
  uint64_t magnitude = 0;
  if (Error error = readMagnitude(s, magnitude)) return error;
  if (magnitude > max) return errValueRange();
  out = magnitude;
  return Error();
}

// `v` / `unit` with the decimals of the remainder, trailing zeros dropped: 1500, 1000 gives "1.5".
std::string decimalText(uint64_t v, uint64_t unit) {
  std::string text = std::to_string(v / unit);
  uint64_t rest = v % unit;
  if (rest == 0) return text;
  std::string digits;
  // Takes one digit per power of ten in `unit`, which keeps inner zeros: 1050 over 1000 leaves 50,
  // collected as "050" and cut to "05", so the result is "1.05". `unit` must be a power of ten.
  for (uint64_t u = unit; u > 1; u /= 10) {
    digits.insert(digits.begin(), static_cast<char>('0' + rest % 10));
    rest /= 10;
  }
  digits.erase(digits.find_last_not_of('0') + 1);
  return text + "." + digits;
}

// Below a second the text uses a single unit. From one second on it is built from the right: 5400
// s leaves 0 seconds and 90 minutes, giving "0s", then "30m0s", then "1h30m0s".
std::string spanText(int64_t ns) {
  if (ns == 0) return "0s";
  // Negating in unsigned arithmetic also works for the most negative count, whose magnitude 2^63
  // does not fit in int64_t.
  const uint64_t u = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  constexpr uint64_t kSecond = 1000000000;
  constexpr uint64_t kMinute = 60 * kSecond;
  std::string text;
  if (u < 1000) {
    text = std::to_string(u) + "ns";
  } else if (u < 1000000) {
    text = decimalText(u, 1000) + "\u00b5s";
  } else if (u < kSecond) {
    text = decimalText(u, 1000000) + "ms";
  } else {
    text = decimalText(u % kMinute, kSecond) + "s";
    if (const uint64_t minutes = u / kMinute; minutes > 0) {
      text = std::to_string(minutes % 60) + "m" + text;
      if (minutes >= 60) text = std::to_string(minutes / 60) + "h" + text;
    }
  }
  return ns < 0 ? "-" + text : text;
}

// What a zero value of kind `Kind`, pointing at a `T`, renders.
template <typename Kind, typename T>
std::string zeroText() {
  T variable{};
  return Kind(&variable).String();
}

}  // namespace

const Error& errHelpRequested() {
  static const Error error = Error::New("flag: help requested", ErrorKind::kHelpRequested);
  return error;
}

const Error& errParseFailed() {
  static const Error error = Error::New("parse error", ErrorKind::kSyntax);
  return error;
}

const Error& errValueRange() {
  static const Error error = Error::New("value out of range", ErrorKind::kRange);
  return error;
}

Error boolValue::Set(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) {
    *p = true;
  } else if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) {
    *p = false;
  } else {
    return errParseFailed();
  }
  return Error();
}

// Reads into a wider type with the limits of int, so the narrowing below cannot lose anything, and
// a refused text leaves the variable unchanged.
Error intValue::Set(std::string_view text) {
  int64_t v = 0;
  if (Error error =
          readSigned(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v)) {
    return error;
  }
  *p = static_cast<int>(v);
  return Error();
}

std::string intValue::String() const { return std::to_string(*p); }

Error int64Value::Set(std::string_view text) {
  return readSigned(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                    *p);
}

std::string int64Value::String() const { return std::to_string(*p); }

Error uintValue::Set(std::string_view text) {
  uint64_t v = 0;
  if (Error error = readUnsigned(text, std::numeric_limits<unsigned>::max(), v)) return error;
  *p = static_cast<unsigned>(v);
  return Error();
}

std::string uintValue::String() const { return std::to_string(*p); }

Error uint64Value::Set(std::string_view text) {
  return readUnsigned(text, std::numeric_limits<uint64_t>::max(), *p);
}

std::string uint64Value::String() const { return std::to_string(*p); }

Error float64Value::Set(std::string_view text) {
  std::string_view s = text;
  // from_chars accepts a minus but no plus, so the plus is removed here. Without the second check
  // "+-1" would then read as -1.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return errParseFailed();
  }
  double v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::invalid_argument || ptr != s.data() + s.size()) return errParseFailed();
  if (ec == std::errc::result_out_of_range) return errValueRange();
  *p = v;
  return Error();
}

std::string float64Value::String() const { return Sprintf("%v", *p); }

// Takes the span notation alone: "90s" is read, but "90" has no unit and "08:30" is a time of day,
// so both are parse errors.
Error durationValue::Set(std::string_view text) {
  int64_t ns = 0;
  switch (ReadSpan(text, ns)) {
    case SpanRead::kSyntax:
      return errParseFailed();
    case SpanRead::kRange:
      return errValueRange();
    case SpanRead::kOk:
      break;
  }
  *p = std::chrono::nanoseconds(ns);
  return Error();
}

std::string durationValue::String() const { return spanText(p->count()); }

FlagSet::FlagSet(std::string name, ErrorHandling errorHandling)
    : name(std::move(name)), errorHandling(errorHandling) {}

std::shared_ptr<FlagSet> NewFlagSet(std::string name, ErrorHandling errorHandling) {
  auto set = std::make_shared<FlagSet>(std::move(name), errorHandling);
  FlagSet* self = set.get();
  // The routine holds a plain pointer: a shared_ptr stored inside the set it points to would keep
  // the set alive for good. It must not be called after the set is gone.
  set->Usage = [self] { self->defaultUsage(); };
  return set;
}

std::ostream& FlagSet::Output() const { return output != nullptr ? *output : std::cerr; }

// Registers a flag under a name that is not empty, does not start with "-", holds no "=" and is
// still free. parseOne could not find a name with "=", since it splits there. A bad name is
// reported on Output() and then thrown as a Failure, with nothing registered.
void FlagSet::Var(std::shared_ptr<utils::Value> value, std::string_view flagName,
                  std::string_view usage) {
  std::string fault;
  if (flagName.empty()) {
    fault = "flag name is empty";
  } else if (flagName[0] == '-') {
    fault = Sprintf("flag %q begins with -", flagName);
  } else if (flagName.find('=') != std::string_view::npos) {
    fault = Sprintf("flag %q contains =", flagName);
  } else if (formal.count(std::string(flagName)) > 0) {
    fault = name.empty() ? Sprintf("flag redefined: %s", flagName)
                         : Sprintf("%s flag redefined: %s", name, flagName);
  }
  if (!fault.empty()) {
    write(Output(), fault + "\n");
    throw Failure(Any(fault));
  }
  // Taken while the variable still holds its default and before `value` is moved away; parsing
  // changes the variable later but not this text.
  std::string defValue = value->String();
  formal[std::string(flagName)] = std::make_shared<Flag>(
      Flag{std::string(flagName), std::string(usage), std::move(value), std::move(defValue)});
}

// Allocates a variable that `storage_` owns. Its address stays the same when the vector grows,
// because only the shared pointers are moved.
template <typename T>
T* FlagSet::newVariable(T value) {
  auto variable = std::make_shared<T>(std::move(value));
  storage_.push_back(variable);
  return variable.get();
}

// The default goes into the variable first, because Var reads it back through the pointer as the
// flag's default text. The other typed registrations keep the same order. A variable passed in
// from outside is not owned here, so the caller has to keep it alive as long as the flag is used.
void FlagSet::BoolVar(bool* p, std::string_view n, bool value, std::string_view usage) {
  *p = value;
  Var(std::make_shared<boolValue>(p), n, usage);
}
void FlagSet::IntVar(int* p, std::string_view n, int value, std::string_view usage) {
  *p = value;
  Var(std::make_shared<intValue>(p), n, usage);
}
void FlagSet::Int64Var(int64_t* p, std::string_view n, int64_t value, std::string_view usage) {
  *p = value;
  Var(std::make_shared<int64Value>(p), n, usage);
}
void FlagSet::UintVar(unsigned* p, std::string_view n, unsigned value, std::string_view usage) {
  *p = value;
  Var(std::make_shared<uintValue>(p), n, usage);
}
void FlagSet::Uint64Var(uint64_t* p, std::string_view n, uint64_t value, std::string_view usage) {
  *p = value;
  Var(std::make_shared<uint64Value>(p), n, usage);
}
void FlagSet::Float64Var(double* p, std::string_view n, double value, std::string_view usage) {
  *p = value;
  Var(std::make_shared<float64Value>(p), n, usage);
}
void FlagSet::DurationVar(std::chrono::nanoseconds* p, std::string_view n,
                          std::chrono::nanoseconds value, std::string_view usage) {
  *p = value;
  Var(std::make_shared<durationValue>(p), n, usage);
}
void FlagSet::StringVar(std::string* p, std::string_view n, std::string_view value,
                        std::string_view usage) {
  *p = std::string(value);
  Var(std::make_shared<stringValue>(p), n, usage);
}

// Combines newVariable with BoolVar, so the returned pointer is valid as long as `storage_` holds
// the variable. The same goes for the other typed methods that return a pointer.
bool* FlagSet::Bool(std::string_view n, bool value, std::string_view usage) {
  bool* p = newVariable(value);
  BoolVar(p, n, value, usage);
  return p;
}
int* FlagSet::Int(std::string_view n, int value, std::string_view usage) {
  int* p = newVariable(value);
  IntVar(p, n, value, usage);
  return p;
}
int64_t* FlagSet::Int64(std::string_view n, int64_t value, std::string_view usage) {
  int64_t* p = newVariable(value);
  Int64Var(p, n, value, usage);
  return p;
}
unsigned* FlagSet::Uint(std::string_view n, unsigned value, std::string_view usage) {
  unsigned* p = newVariable(value);
  UintVar(p, n, value, usage);
  return p;
}
uint64_t* FlagSet::Uint64(std::string_view n, uint64_t value, std::string_view usage) {
  uint64_t* p = newVariable(value);
  Uint64Var(p, n, value, usage);
  return p;
}
double* FlagSet::Float64(std::string_view n, double value, std::string_view usage) {
  double* p = newVariable(value);
  Float64Var(p, n, value, usage);
  return p;
}
std::chrono::nanoseconds* FlagSet::Duration(std::string_view n, std::chrono::nanoseconds value,
                                            std::string_view usage) {
  std::chrono::nanoseconds* p = newVariable(value);
  DurationVar(p, n, value, usage);
  return p;
}
std::string* FlagSet::String(std::string_view n, std::string_view value, std::string_view usage) {
  std::string* p = newVariable(std::string(value));
  StringVar(p, n, value, usage);
  return p;
}

Flag* FlagSet::Lookup(std::string_view flagName) const {
  auto it = formal.find(std::string(flagName));
  return it == formal.end() ? nullptr : it->second.get();
}

Error FlagSet::Set(std::string_view flagName, std::string_view value) {
  auto it = formal.find(std::string(flagName));
  if (it == formal.end()) return Errorf("no such flag -%s", flagName);
  if (Error error = it->second->Value->Set(value)) return error;
  actual[it->first] = it->second;
  return Error();
}

void FlagSet::usage() const {
  if (Usage) {
    Usage();
  } else {
    defaultUsage();
  }
}

template <typename... Ts>
Error FlagSet::failf(std::string_view format, const Ts&... values) {
  Error error = Errorf(format, values...);
  write(Output(), error.Text() + "\n");
  usage();
  return error;
}

// Takes one flag from the front of `args`. True asks Parse to call again; false without an error
// means the flags have ended and `args` holds the remaining arguments; false with an error stops
// parsing.
Result<bool> FlagSet::parseOne() {
  if (args.empty()) return {false, Error()};
  const std::string arg = args.front();
  if (arg.size() < 2 || arg[0] != '-') return {false, Error()};
  size_t minuses = 1;
  if (arg[1] == '-') {
    ++minuses;
    if (arg.size() == 2) {  // "--" ends the flags and is dropped
      args.erase(args.begin());
      return {false, Error()};
    }
  }
  std::string flagName = arg.substr(minuses);
  if (flagName.empty() || flagName[0] == '-' || flagName[0] == '=') {
    return {false, failf("bad flag syntax: %s", arg)};
  }
  args.erase(args.begin());

  bool hasValue = false;
  std::string value;
  // Splits at the first "=", so "-d=a=b" gives the value "a=b". For "-d=" the value is empty, yet
  // hasValue is true and no further argument is taken.
  if (const size_t eq = flagName.find('='); eq != std::string::npos) {
    value = flagName.substr(eq + 1);
    hasValue = true;
    flagName.resize(eq);
  }
  auto it = formal.find(flagName);
  if (it == formal.end()) {
    // Reached only when no flag of that name is registered, so a set may define its own "help" or
    // "h".
    if (flagName == "help" || flagName == "h") {
      usage();
      return {false, errHelpRequested()};
    }
    return {false, failf("flag provided but not defined: -%s", flagName)};
  }

  Flag& flag = *it->second;
  // A boolean flag never takes the next argument: in "-v false" the flag becomes true and "false"
  // ends the flags. Switching it off needs "-v=false".
  const auto* boolean = dynamic_cast<const boolFlag*>(flag.Value.get());
  if (boolean != nullptr && boolean->IsBoolFlag()) {
    if (hasValue) {
      if (Error e = flag.Value->Set(value)) {
        return {false, failf("invalid boolean value %q for -%s: %v", value, flagName, e)};
      }
    } else if (Error e = flag.Value->Set("true")) {
      return {false, failf("invalid boolean flag %s: %v", flagName, e)};
    }
  } else {
    // The next argument is taken whatever it looks like, so "-n -5" gives "-5".
    if (!hasValue && !args.empty()) {
      value = args.front();
      args.erase(args.begin());
      hasValue = true;
    }
    if (!hasValue) {
      return {false, failf("flag needs an argument: -%s", flagName)};
    }
    if (Error e = flag.Value->Set(value)) {
      return {false, failf("invalid value %q for flag -%s: %v", value, flagName, e)};
    }
  }
  // Entered only after Set succeeded. A repeated flag runs Set again and lands in the same entry.
  actual[flagName] = it->second;
  return {true, Error()};
}

// Afterwards `args` holds what follows the flags. `parsed` becomes true even when an error
// follows, and flags read before the faulty one keep their new values.
Error FlagSet::Parse(const std::vector<std::string>& arguments) {
  parsed = true;
  args = arguments;
  Result<bool> one;
  do {
    one = parseOne();
  } while (one.value);
  const Error error = one.err;
  if (!error) return Error();
  switch (errorHandling) {
    case ExitOnError:
      std::exit(error.Kind() == ErrorKind::kHelpRequested ? 0 : 2);
    case PanicOnError:
      throw Failure(Any(error));
    default:
      return error;
  }
}

// An unordered_map has no fixed order, so the flags are listed by name in byte order, "Z" before
// "a". The list holds its own shared pointers, so a visitor may register flags while it runs; they
// show up on the next walk.
std::vector<std::shared_ptr<Flag>> sortFlags(
    const std::unordered_map<std::string, std::shared_ptr<Flag>>& flags) {
  std::vector<std::shared_ptr<Flag>> list;
  list.reserve(flags.size());
  for (const auto& [key, flag] : flags) list.push_back(flag);
  std::sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return a->Name < b->Name; });
  return list;
}

void FlagSet::VisitAll(const std::function<void(Flag&)>& visitor) const {
  for (const std::shared_ptr<Flag>& flag : sortFlags(formal)) visitor(*flag);
}

void FlagSet::Visit(const std::function<void(Flag&)>& visitor) const {
  for (const std::shared_ptr<Flag>& flag : sortFlags(actual)) visitor(*flag);
}

// The first pair of back quotes names the value: "write to `file` now" gives "file" and "write to
// file now". With fewer than two back quotes the text stays as it is and the name follows from the
// value kind, or is "value" for a kind not listed.
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag) {
  const std::string& usage = flag.Usage;
  if (const size_t first = usage.find('`'); first != std::string::npos) {
    if (const size_t second = usage.find('`', first + 1); second != std::string::npos) {
      std::string valueName = usage.substr(first + 1, second - first - 1);
      return {valueName, usage.substr(0, first) + valueName + usage.substr(second + 1)};
    }
  }
  const utils::Value* v = flag.Value.get();
  std::string valueName = "value";
  if (dynamic_cast<const boolFlag*>(v) != nullptr) {
    valueName = "";
  } else if (dynamic_cast<const durationValue*>(v) != nullptr) {
    valueName = "duration";
  } else if (dynamic_cast<const float64Value*>(v) != nullptr) {
    valueName = "float";
  } else if (dynamic_cast<const intValue*>(v) != nullptr ||
             dynamic_cast<const int64Value*>(v) != nullptr) {
    valueName = "int";
  } else if (dynamic_cast<const stringValue*>(v) != nullptr) {
    valueName = "string";
  } else if (dynamic_cast<const uintValue*>(v) != nullptr ||
             dynamic_cast<const uint64Value*>(v) != nullptr) {
    valueName = "uint";
  }
  return {valueName, usage};
}

// Compares texts, not the variable, which parsing may have changed since. For a kind not listed
// `zero` stays empty, so only an empty default counts as zero.
bool isZeroValue(const Flag& flag, std::string_view value) {
  const utils::Value* v = flag.Value.get();
  std::string zero;
  if (dynamic_cast<const boolValue*>(v) != nullptr) {
    zero = zeroText<boolValue, bool>();
  } else if (dynamic_cast<const intValue*>(v) != nullptr) {
    zero = zeroText<intValue, int>();
  } else if (dynamic_cast<const int64Value*>(v) != nullptr) {
    zero = zeroText<int64Value, int64_t>();
  } else if (dynamic_cast<const uintValue*>(v) != nullptr) {
    zero = zeroText<uintValue, unsigned>();
  } else if (dynamic_cast<const uint64Value*>(v) != nullptr) {
    zero = zeroText<uint64Value, uint64_t>();
  } else if (dynamic_cast<const float64Value*>(v) != nullptr) {
    zero = zeroText<float64Value, double>();
  } else if (dynamic_cast<const durationValue*>(v) != nullptr) {
    zero = zeroText<durationValue, std::chrono::nanoseconds>();
  } else if (dynamic_cast<const stringValue*>(v) != nullptr) {
    zero = zeroText<stringValue, std::string>();
  }
  return value == zero;
}

void FlagSet::PrintDefaults() const {
  VisitAll([this](Flag& flag) {
    std::string entry = Sprintf("  -%s", flag.Name);
    auto [valueName, usage] = UnquoteUsage(flag);
    if (!valueName.empty()) entry += " " + valueName;
    // A one-letter flag without a value name keeps its usage on the same line.
    entry += Utf8LeadCount(entry) <= 4 ? "\t" : "\n    \t";
    for (char c : usage) {
      if (c == '\n') {
        entry += "\n    \t";
      } else {
        entry += c;
      }
    }
    if (!isZeroValue(flag, flag.DefValue)) {
      if (dynamic_cast<const stringValue*>(flag.Value.get()) != nullptr) {
        entry += Sprintf(" (default %q)", flag.DefValue);
      } else {
        entry += Sprintf(" (default %v)", flag.DefValue);
      }
    }
    entry += "\n";
    write(Output(), entry);
  });
}

void FlagSet::defaultUsage() const {
  write(Output(), name.empty() ? std::string("Usage:\n") : Sprintf("Usage of %s:\n", name));
  PrintDefaults();
}

FlagSet& DefaultFlagSet() {
  static const std::shared_ptr<FlagSet> set = [] {
    const std::vector<std::string> command = platform::CommandLine();
    return NewFlagSet(command.empty() ? std::string() : command[0], ExitOnError);
  }();
  return *set;
}

std::function<void()>& ProgramUsage() {
  static std::function<void()> routine = [] {
    const std::vector<std::string> command = platform::CommandLine();
    FlagSet& set = DefaultFlagSet();
    write(set.Output(), Sprintf("Usage of %s:\n", command.empty() ? "" : command[0]));
    set.PrintDefaults();
  };
  return routine;
}

void commandLineUsage() {
  // Looks the routine up at each call, so one assigned after InitFlagSet still takes effect. An
  // empty routine prints nothing.
  if (const std::function<void()>& routine = ProgramUsage()) routine();
}

void PrintDefaults() { DefaultFlagSet().PrintDefaults(); }

void InitFlagSet() {
  errHelpRequested();
  errParseFailed();
  errValueRange();
  // Replaces the routine that NewFlagSet installed, so help for the default set goes through
  // ProgramUsage(). Before this call an assignment to ProgramUsage() does not change what that set
  // prints.
  DefaultFlagSet().Usage = commandLineUsage;
}

}  // namespace utils
