// Fuzzes the command-line flag set in the continue mode.
//
// The input is an argument list, one argument per line. A set with a flag of every kind (and a
// boolean-style flag of its own that refuses to be given alone) parses it. An error is one of the
// documented ones and is written to the set's output with the usage; without an error the
// remaining arguments are the tail of the list, every flag set by the command line renders a
// text that sets it back to the same text, and the listing of the defaults still prints.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "utils/core/format.h"
#include "utils/text/flag_set.h"

namespace {

// A boolean-style value that must always be given with "=": IsBoolFlag is false.
class levelValue : public utils::boolFlag {
 public:
  utils::Error Set(std::string_view text) override {
    if (text != "low" && text != "high") return utils::Errorf("bad level %q", text);
    level = std::string(text);
    return utils::Error();
  }
  std::string String() const override { return level; }
  bool IsBoolFlag() const override { return false; }
  std::string level = "low";
};

bool startsWithOneOf(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

// The variables of a set's flags.
struct Variables {
  bool v = false;
  int n = 0;
  int64_t big = -1;
  unsigned u = 7;
  uint64_t ubig = 0;
  double f = 0.5;
  std::chrono::nanoseconds d{1500};
  std::string s = "default";
};

// A set with a flag of every kind.
std::shared_ptr<utils::FlagSet> define(Variables& x) {
  auto set = utils::NewFlagSet("fuzz", utils::ContinueOnError);
  set->BoolVar(&x.v, "v", false, "verbose");
  set->IntVar(&x.n, "n", 0, "a `count`");
  set->Int64Var(&x.big, "int64", -1, "a big number");
  set->UintVar(&x.u, "u", 7, "unsigned");
  set->Uint64Var(&x.ubig, "uint64", 0, "big unsigned");
  set->Float64Var(&x.f, "f", 0.5, "a float\nover two lines");
  set->DurationVar(&x.d, "d", std::chrono::nanoseconds(1500), "a span");
  set->StringVar(&x.s, "s", "default", "a text");
  set->Bool("b2", true, "owned by the set");
  set->Var(std::make_shared<levelValue>(), "level", "low or high");
  return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    args.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }

  Variables vars;
  auto set = define(vars);
  std::ostringstream out;
  set->SetOutput(&out);

  const utils::Error err = set->Parse(args);
  check(set->Parsed());
  if (err) {
    const std::string what = err.Text();
    check(err.Kind() == utils::ErrorKind::kHelpRequested ||
          startsWithOneOf(what, {"bad flag syntax: ", "flag provided but not defined: -",
                                 "invalid boolean value ", "invalid boolean flag ",
                                 "flag needs an argument: -", "invalid value "}));
    check(out.str().find("Usage of fuzz:\n") != std::string::npos);
    if (err.Kind() != utils::ErrorKind::kHelpRequested) check(out.str().starts_with(what));
  } else {
    const auto& rest = set->Args();
    check(rest.size() <= args.size());
    check(std::equal(rest.begin(), rest.end(), args.end() - static_cast<ptrdiff_t>(rest.size())));
    check(set->NArg() == static_cast<int>(rest.size()));
    for (size_t i = 0; i < rest.size(); ++i) check(set->Arg(i) == rest[i]);
    check(set->Arg(rest.size()).empty());
    // What is left does not start with a flag, unless "--" ended the flags.
    const size_t taken = args.size() - rest.size();
    if (!rest.empty() && rest[0].size() >= 2 && rest[0][0] == '-') {
      check(taken > 0 && args[taken - 1] == "--");
    }
    check(set->NFlag() <= static_cast<int>(args.size() - rest.size()));
    int visited = 0;
    set->Visit([&](utils::Flag& flag) {
      ++visited;
      check(set->Lookup(flag.Name) == &flag);
      const std::string shown = flag.Value->String();
      check(!set->Set(flag.Name, shown));
      check(flag.Value->String() == shown);
    });
    check(visited == set->NFlag());

    // The arguments the flags took, read plainly: the last value given to each flag, set on a
    // fresh set with Set, renders as the parsed flag does.
    std::vector<std::pair<std::string, std::string>> given;
    for (size_t i = 0; i < taken; ++i) {
      std::string_view a = args[i];
      if (a == "--") {  // the terminator is the last argument the flags take
        check(i + 1 == taken);
        break;
      }
      a.remove_prefix(a.starts_with("--") ? 2 : 1);
      const size_t eq = a.find('=');
      if (eq != std::string_view::npos) {
        given.emplace_back(a.substr(0, eq), a.substr(eq + 1));
      } else if (a == "v" || a == "b2") {
        given.emplace_back(a, "true");
      } else {
        check(i + 1 < taken);
        given.emplace_back(a, args[++i]);
      }
    }
    Variables fresh_vars;
    auto fresh = define(fresh_vars);
    for (const auto& [name, value] : given) check(!fresh->Set(name, value));
    set->VisitAll([&](utils::Flag& flag) {
      check(fresh->Lookup(flag.Name)->Value->String() == flag.Value->String());
    });
  }
  int all = 0;
  std::string last;
  set->VisitAll([&](utils::Flag& flag) {
    check(all == 0 || last < flag.Name);
    last = flag.Name;
    ++all;
  });
  check(all == 10);
  std::ostringstream listing;
  set->SetOutput(&listing);
  set->PrintDefaults();
  check(listing.str().starts_with("  -b2\n"));
  return 0;
}
