/*
 * Checks flag sets from definition to parse result, mostly through tables of cases with the
 * expected text spelled out in full. Apart from the last test, output goes to a stream local to
 * the test or to the standard error of a child process, so one case cannot disturb the next. One
 * helper sets a single value kind without a set, and a fixture with six flags serves the parsing
 * tests, which read results through the pointers the definitions returned. The last test changes
 * the process-wide set, so it puts back the usage routine and standard error before it ends.
 */
#include "utils/text/flag_set.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "utils/core/failure.h"

namespace utils {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A value kind this file defines itself: listed as "value", zero when its default is empty.
class listValue : public Value {
 public:
  // Appends instead of replacing, and accepts any text, so a flag of this kind given twice would
  // hold both values.
  Error Set(std::string_view text) override {
    items.emplace_back(text);
    return Error();
  }
  // An empty list renders as "", which isZeroValue takes as zero for a kind it does not know;
  // items "a" and "b" render as "a,b".
  std::string String() const override {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
  }
  std::vector<std::string> items;
};

// A set that writes to `out`.
std::shared_ptr<FlagSet> NewTestSet(std::ostringstream& out, std::string name = "tool",
                                    ErrorHandling mode = ContinueOnError) {
  // NewFlagSet, not the constructor, is what binds Usage, and the tests call set->Usage()
  // directly.
  auto set = NewFlagSet(std::move(name), mode);
  // The set keeps a pointer to the stream, so callers declare `out` before the set and keep it
  // alive while the set is in use.
  set->SetOutput(&out);
  return set;
}

TEST(FlagSetTest, UsageOfASetWithoutFlagsIsItsHeaderOnly) {
  struct Case {
    std::string name;
    std::string want;
  };
  for (const Case& c : {Case{"tool", "Usage of tool:\n"}, Case{"", "Usage:\n"}}) {
    std::ostringstream out;
    auto set = NewTestSet(out, c.name);
    // With no flags defined this writes nothing, so the comparison after Usage sees the header
    // alone.
    set->PrintDefaults();
    EXPECT_EQ(out.str(), "");
    set->Usage();
    EXPECT_EQ(out.str(), c.want);
  }
}

TEST(FlagSetTest, PrintDefaultsLayoutOfOneFlag) {
  struct Case {
    const char* what;
    std::function<void(FlagSet&)> define;
    std::string want;
  };
  // A tab follows directly when the entry is one letter with no value name, as in "-v". A longer
  // name or a value name, as in "-n int", moves the usage to its own line. Each case defines its
  // flag on a new set, so the whole output is that one entry.
  const Case cases[] = {
      {"boolean, zero default", [](FlagSet& s) { s.Bool("v", false, "verbose"); },
       "  -v\tverbose\n"},
      {"boolean, long name", [](FlagSet& s) { s.Bool("verbose", false, "be loud"); },
       "  -verbose\n    \tbe loud\n"},
      {"boolean, default true", [](FlagSet& s) { s.Bool("v", true, "verbose"); },
       "  -v\tverbose (default true)\n"},
      {"value name in back quotes", [](FlagSet& s) { s.Int("port", 0, "listen on `port` here"); },
       "  -port port\n    \tlisten on port here\n"},
      {"one back quote keeps it", [](FlagSet& s) { s.Int("n", 0, "a `quote"); },
       "  -n int\n    \ta `quote\n"},
      {"two-line usage", [](FlagSet& s) { s.Int("n", 0, "first\nsecond"); },
       "  -n int\n    \tfirst\n    \tsecond\n"},
      {"int default", [](FlagSet& s) { s.Int64("n", 8, "count"); },
       "  -n int\n    \tcount (default 8)\n"},
      {"uint", [](FlagSet& s) { s.Uint("u", 3, "u"); }, "  -u uint\n    \tu (default 3)\n"},
      {"uint64 zero", [](FlagSet& s) { s.Uint64("u", 0, "u"); }, "  -u uint\n    \tu\n"},
      {"float", [](FlagSet& s) { s.Float64("f", 2.5, "ratio"); },
       "  -f float\n    \tratio (default 2.5)\n"},
      {"float zero", [](FlagSet& s) { s.Float64("f", 0, "ratio"); }, "  -f float\n    \tratio\n"},
      {"duration", [](FlagSet& s) { s.Duration("d", milliseconds(1500), "delay"); },
       "  -d duration\n    \tdelay (default 1.5s)\n"},
      {"duration zero", [](FlagSet& s) { s.Duration("d", nanoseconds(0), "delay"); },
       "  -d duration\n    \tdelay\n"},
      {"string default quoted", [](FlagSet& s) { s.String("s", "a \"b\"", "greeting"); },
       "  -s string\n    \tgreeting (default \"a \\\"b\\\"\")\n"},
      {"string zero", [](FlagSet& s) { s.String("s", "", "greeting"); },
       "  -s string\n    \tgreeting\n"},
      {"other kind", [](FlagSet& s) { s.Var(std::make_shared<listValue>(), "l", "items"); },
       "  -l value\n    \titems\n"},
      {"other kind, default bare",
       [](FlagSet& s) {
         // The items go in before Var, because Var records the value's current text as the
         // default. It is listed as a,b without quotes, unlike the default of a string flag.
         auto list = std::make_shared<listValue>();
         list->items = {"a", "b"};
         s.Var(list, "l", "items");
       },
       "  -l value\n    \titems (default a,b)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream out;
    auto set = NewTestSet(out);
    c.define(*set);
    set->PrintDefaults();
    EXPECT_EQ(out.str(), c.want);
  }
}

TEST(FlagSetTest, FlagsAreListedInByteOrderOfTheirNames) {
  std::ostringstream out;
  auto set = NewTestSet(out);
  // Defined in neither name order nor its reverse, so a listing in definition order would fail.
  // 'B' comes first because upper-case letters have lower byte values than lower-case ones.
  set->Bool("b", false, "lower b");
  set->Bool("a", false, "lower a");
  set->Bool("B", false, "upper B");
  std::vector<std::string> names;
  set->VisitAll([&](Flag& f) { names.push_back(f.Name); });
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));
  set->Usage();
  EXPECT_EQ(out.str(), "Usage of tool:\n  -B\tupper B\n  -a\tlower a\n  -b\tlower b\n");
}

TEST(FlagSetTest, IsZeroValueComparesWithTheKindsZeroText) {
  std::ostringstream out;
  auto set = NewTestSet(out);
  // The typed flags get non-zero defaults, so a true result below cannot come from a match with
  // the flag's own default.
  set->Bool("b", true, "");
  set->Int("i", 1, "");
  set->Uint64("u", 1, "");
  set->Float64("f", 1, "");
  set->Duration("d", nanoseconds(1), "");
  set->String("s", "x", "");
  set->Var(std::make_shared<listValue>(), "l", "");
  struct Case {
    const char* flag;
    const char* text;
    bool want;
  };
  // Text is compared, not the number it stands for: "00" and "0.0" do not count as zero, and
  // neither does "0" for a duration, whose zero renders as "0s".
  const Case cases[] = {
      {"b", "false", true}, {"b", "true", false}, {"i", "0", true},    {"i", "00", false},
      {"u", "0", true},     {"f", "0", true},     {"f", "0.0", false}, {"d", "0s", true},
      {"d", "0", false},    {"s", "", true},      {"s", "0", false},   {"l", "", true},
      {"l", "0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isZeroValue(*set->Lookup(c.flag), c.text), c.want) << c.flag << " " << c.text;
  }
}

// Sets a fresh value of `kind` from `text`; gives its String afterwards, or the error text.
std::string SetKind(const std::string& kind, const std::string& text) {
  // One variable per kind, declared ahead of `v` because the value object stores a pointer to one
  // of them and must not outlive it.
  bool b = false;
  int i = 0;
  int64_t i64 = 0;
  unsigned u = 0;
  uint64_t u64 = 0;
  double f = 0;
  nanoseconds d{0};
  std::string s;
  // Stays null for a kind that matches none of the names below, so callers must pass one of these
  // eight.
  std::unique_ptr<Value> v;
  if (kind == "bool") v = std::make_unique<boolValue>(&b);
  if (kind == "int") v = std::make_unique<intValue>(&i);
  if (kind == "int64") v = std::make_unique<int64Value>(&i64);
  if (kind == "uint") v = std::make_unique<uintValue>(&u);
  if (kind == "uint64") v = std::make_unique<uint64Value>(&u64);
  if (kind == "float64") v = std::make_unique<float64Value>(&f);
  if (kind == "duration") v = std::make_unique<durationValue>(&d);
  if (kind == "string") v = std::make_unique<stringValue>(&s);
  // An Error tests true when it holds an error. On success the text comes from String, so each
  // case covers reading and rendering together: "+0x1F" is read as hex and comes back as "31".
  if (Error error = v->Set(text)) return "error: " + error.Text();
  return v->String();
}

// Integer cases sit on both sides of each limit, with int taken as 32 bits wide: 2147483647 reads
// and 2147483648 is out of range. A leading 0 means octal, so "017" is 1*8+7 = 15. A prefix
// without digits, such as "0x", is a parse error, and so is a minus sign on an unsigned kind.
TEST(FlagSetTest, ValueKindsReadAndRender) {
  struct Case {
    const char* kind;
    const char* text;
    const char* want;
  };
  // Durations are held as 64-bit nanoseconds. 3000000h would be about 1.08e19 ns, above the limit
  // of about 9.22e18, so it is out of range. The negative limit is one larger in magnitude, so
  // -9223372036854775808ns reads while the same positive number does not. A bare "5" lacks a unit
  // and fails, though "0" is accepted. The Greek letter mu is read as micro, but rendering uses
  // the micro sign.
  const Case cases[] = {
      {"bool", "T", "true"},
      {"bool", "False", "false"},
      {"bool", "yes", "error: parse error"},
      {"int", "-42", "-42"},
      {"int", "+0x1F", "31"},
      {"int", "017", "15"},
      {"int", "0o17", "15"},
      {"int", "0b101", "5"},
      {"int", "0", "0"},
      {"int", "2147483647", "2147483647"},
      {"int", "-2147483648", "-2147483648"},
      {"int", "2147483648", "error: value out of range"},
      {"int", "-2147483649", "error: value out of range"},
      {"int", "", "error: parse error"},
      {"int", "12a", "error: parse error"},
      {"int", "0x", "error: parse error"},
      {"int", "--1", "error: parse error"},
      {"int", "1.0", "error: parse error"},
      {"int64", "-9223372036854775808", "-9223372036854775808"},
      {"int64", "9223372036854775808", "error: value out of range"},
      {"uint", "4294967295", "4294967295"},
      {"uint", "4294967296", "error: value out of range"},
      {"uint", "-1", "error: parse error"},
      {"uint64", "18446744073709551615", "18446744073709551615"},
      {"uint64", "18446744073709551616", "error: value out of range"},
      {"float64", "2.5", "2.5"},
      {"float64", "+1e6", "1e+06"},
      {"float64", "-0.1", "-0.1"},
      {"float64", "1e400", "error: value out of range"},
      {"float64", "1,5", "error: parse error"},
      {"float64", "", "error: parse error"},
      {"duration", "0", "0s"},
      {"duration", "1h30m", "1h30m0s"},
      {"duration", "-1.5s", "-1.5s"},
      {"duration", ".5ms", "500\u00b5s"},
      {"duration", "1500us", "1.5ms"},
      {"duration", "2\u03bcs", "2\u00b5s"},
      {"duration", "999ns", "999ns"},
      {"duration", "61s", "1m1s"},
      {"duration", "3600s", "1h0m0s"},
      {"duration", "+2m0.000000001s", "2m0.000000001s"},
      {"duration", "9223372036854775807ns", "2562047h47m16.854775807s"},
      {"duration", "-9223372036854775808ns", "-2562047h47m16.854775808s"},
      {"duration", "9223372036854775808ns", "error: value out of range"},
      {"duration", "3000000h", "error: value out of range"},
      {"duration", "5", "error: parse error"},
      {"duration", "1x", "error: parse error"},
      {"duration", "", "error: parse error"},
      {"duration", ".s", "error: parse error"},
      {"string", "any text", "any text"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetKind(c.kind, c.text), c.want) << c.kind << " " << c.text;
  }
}

// A set with one flag of most kinds.
struct Parsed {
  // Defines the flags in an order that is not name order, so listings that come out sorted prove
  // the sorting. `out` must outlive the object's use.
  explicit Parsed(std::ostringstream& out, ErrorHandling mode = ContinueOnError)
      : set(NewTestSet(out, "tool", mode)) {
    v = set->Bool("v", false, "verbose");
    n = set->Int("n", 0, "count");
    s = set->String("s", "", "name");
    d = set->Duration("d", nanoseconds(0), "delay");
    f = set->Float64("f", 0, "ratio");
    u = set->Uint64("u", 0, "size");
  }
  // Owns the variables that the pointers below refer to, so they stay valid as long as this set
  // does.
  std::shared_ptr<FlagSet> set;
  bool* v;
  int* n;
  std::string* s;
  nanoseconds* d;
  double* f;
  uint64_t* u;
};

TEST(FlagSetTest, ParseReadsFlagsUntilTheFirstArgument) {
  std::ostringstream out;
  Parsed p(out);
  EXPECT_FALSE(p.set->Parsed());
  // "-v" is boolean and takes nothing from the list, so "-n" is read as the next flag and "7" as
  // its value. "--s=x y" splits at the equals sign and keeps the blank. Parsing stops at "rest",
  // so the later "-n", "9" stays in Args and n remains 7.
  Error error = p.set->Parse(
      {"-v", "-n", "7", "--s=x y", "-d=1h30m", "--f", "2.5", "-u", "0x10", "rest", "-n", "9"});
  EXPECT_FALSE(error) << error.Text();
  EXPECT_TRUE(p.set->Parsed());
  EXPECT_TRUE(*p.v);
  EXPECT_EQ(*p.n, 7);
  EXPECT_EQ(*p.s, "x y");
  EXPECT_EQ(*p.d, std::chrono::minutes(90));
  EXPECT_EQ(*p.f, 2.5);
  EXPECT_EQ(*p.u, 16u);
  EXPECT_EQ(p.set->Args(), (std::vector<std::string>{"rest", "-n", "9"}));
  EXPECT_EQ(p.set->NArg(), 3);
  EXPECT_EQ(p.set->Arg(0), "rest");
  // Index 3 is one past the last of three arguments and gives an empty string.
  EXPECT_EQ(p.set->Arg(3), "");
  EXPECT_EQ(p.set->NFlag(), 6);
  std::vector<std::string> given;
  // Visit reports the flags in name order, not in the order they were given.
  p.set->Visit([&](Flag& f) { given.push_back(f.Name); });
  EXPECT_EQ(given, (std::vector<std::string>{"d", "f", "n", "s", "u", "v"}));
  EXPECT_EQ(p.set->Lookup("n")->DefValue, "0");  // the default text stays
  EXPECT_EQ(out.str(), "");
}

TEST(FlagSetTest, ParseEndsAtDoubleHyphenLoneHyphenOrNonFlag) {
  struct Case {
    std::vector<std::string> args;
    int want_n;
    bool want_v;
    std::vector<std::string> want_args;
  };
  // "--" is consumed, while a lone "-" stays in Args as an ordinary argument. A boolean flag is
  // turned off with "-v=false". A value after the equals sign may itself start with a hyphen, as
  // in "-n=-3".
  const Case cases[] = {
      {{"-n", "1", "--", "-n", "2"}, 1, false, {"-n", "2"}},
      {{"-", "-n", "2"}, 0, false, {"-", "-n", "2"}},
      {{"file", "-v"}, 0, false, {"file", "-v"}},
      {{}, 0, false, {}},
      {{"-v", "false"}, 0, true, {"false"}},  // a boolean flag takes no separate value
      {{"-v=false", "-n=-3"}, -3, false, {}},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    std::ostringstream out;
    Parsed p(out);
    EXPECT_FALSE(p.set->Parse(c.args)) << k;
    EXPECT_EQ(*p.n, c.want_n) << k;
    EXPECT_EQ(*p.v, c.want_v) << k;
    EXPECT_EQ(p.set->Args(), c.want_args) << k;
  }
}

TEST(FlagSetTest, ParseErrorsAreWrittenWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // An undefined flag is reported with one hyphen however it was typed, so "--x=1" gives -x.
  // Malformed arguments such as "---v" are quoted as given.
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"---v"}, "bad flag syntax: ---v"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"-n"}, "flag needs an argument: -n"},
      {{"-n", "abc"}, "invalid value \"abc\" for flag -n: parse error"},
      {{"-n=99999999999"}, "invalid value \"99999999999\" for flag -n: value out of range"},
      {{"-v=maybe"}, "invalid boolean value \"maybe\" for -v: parse error"},
      {{"-d", "5 parsecs"}, "invalid value \"5 parsecs\" for flag -d: parse error"},
  };
  // Captures the usage once from an identical set, so each case can expect its error line followed
  // by this text. The temporary lives until the end of the statement, which is long enough for the
  // call.
  std::ostringstream listing;
  Parsed(listing).set->Usage();
  for (const Case& c : cases) {
    std::ostringstream out;
    Parsed p(out);
    Error error = p.set->Parse(c.args);
    // Stops the test at once when no error comes back, since the text checks below need one.
    ASSERT_TRUE(error) << c.want;
    EXPECT_EQ(error.Text(), c.want);
    EXPECT_EQ(out.str(), c.want + "\n" + listing.str());
  }
}

TEST(FlagSetTest, HelpFlagPrintsTheUsageAndReportsHelpRequested) {
  for (const char* arg : {"-h", "-help", "--help"}) {
    std::ostringstream out;
    Parsed p(out);
    Error error = p.set->Parse({arg, "more"});
    // Errors compare by identity, so this holds for the shared error object and not for another
    // with the same text.
    EXPECT_TRUE(error == errHelpRequested()) << arg;
    EXPECT_EQ(error.Kind(), ErrorKind::kHelpRequested);
    EXPECT_EQ(error.Text(), "flag: help requested");
    // Searching back from position 0 can match only at the start, so the result is 0 when the
    // output begins with the usage. No error line comes before it, unlike for other parse errors.
    EXPECT_EQ(out.str().rfind("Usage of tool:\n  -d duration\n", 0), 0u) << out.str();
  }
  EXPECT_EQ(errParseFailed().Text(), "parse error");
  EXPECT_EQ(errParseFailed().Kind(), ErrorKind::kSyntax);
  EXPECT_EQ(errValueRange().Text(), "value out of range");
  EXPECT_EQ(errValueRange().Kind(), ErrorKind::kRange);

  // A replaced Usage runs instead of the default one; a defined -h is an ordinary flag.
  std::ostringstream out;
  auto set = NewTestSet(out);
  bool* h = set->Bool("h", false, "hosts");
  int calls = 0;
  // Writes nothing to `out`, so the empty output checked at the end shows that the default usage
  // did not run as well.
  set->Usage = [&] { ++calls; };
  EXPECT_FALSE(set->Parse({"-h"}));
  EXPECT_TRUE(*h);
  // Defining -h does not define -help, so this is still a help request and accounts for the single
  // call counted.
  EXPECT_TRUE(set->Parse({"-help"}) == errHelpRequested());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out.str(), "");
}

TEST(FlagSetTest, DefinitionFaultsAreWrittenAndRaised) {
  struct Case {
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"n", "tool flag redefined: n"},
      {"-x", "flag \"-x\" begins with -"},
      {"a=b", "flag \"a=b\" contains ="},
      {"", "flag name is empty"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    auto set = NewTestSet(out);
    // Makes the case named "n" a redefinition; the other names are refused for their form.
    set->Int("n", 0, "count");
    // The message is written to the set's output before Failure is raised, so it can be read after
    // the throw.
    EXPECT_THROW(set->Int(c.name, 1, "again"), Failure) << c.name;
    EXPECT_EQ(out.str(), std::string(c.want) + "\n");
    // The refused definition leaves the first one in place, with its usage text unchanged.
    EXPECT_EQ(set->Lookup("n")->Usage, "count");
  }
}

TEST(FlagSetTest, SetMarksTheFlagAsGiven) {
  std::ostringstream out;
  Parsed p(out);
  EXPECT_FALSE(p.set->Set("n", "5"));
  EXPECT_EQ(*p.n, 5);
  EXPECT_EQ(p.set->NFlag(), 1);
  // Set gives back the bare parse error, so it can be compared by identity. Parse wraps the same
  // fault in a longer text naming the value and the flag.
  EXPECT_EQ(p.set->Set("n", "x"), errParseFailed());
  EXPECT_EQ(p.set->Set("nope", "1").Text(), "no such flag -nope");
  EXPECT_EQ(p.set->Lookup("nope"), nullptr);
}

TEST(FlagSetDeathTest, ExitOnErrorExitsAfterTheUsage) {
  // In this style the child process runs the test again from its beginning, so the set below is
  // built there too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto set = NewFlagSet("tool", ExitOnError);
  set->Int("n", 0, "count");
  // Parse runs in a child process and the text is matched against its standard error, which is why
  // this set gets no output stream. The parent's set is untouched.
  EXPECT_EXIT(set->Parse({"-x"}), testing::ExitedWithCode(2),
              "flag provided but not defined: -x\nUsage of tool:\n  -n int\n    \tcount\n");
  EXPECT_EXIT(set->Parse({"-h"}), testing::ExitedWithCode(0), "Usage of tool:");
  // Without an error the mode has no effect: Parse returns here, in the test's own process.
  EXPECT_FALSE(set->Parse({"-n", "3"}));
}

TEST(FlagSetTest, PanicOnErrorRaisesTheError) {
  std::ostringstream out;
  Parsed p(out, PanicOnError);
  try {
    (void)p.set->Parse({"-n", "x"});  // raises
    // Reached only if Parse returns instead of raising.
    ADD_FAILURE() << "no failure raised";
  } catch (const Failure& f) {
    // The Failure carries the same text that Parse returns under ContinueOnError.
    EXPECT_EQ(f.value().AsError().Text(), "invalid value \"x\" for flag -n: parse error");
  }
}

TEST(DefaultFlagSetTest, UsageRunsTheCurrentProgramUsage) {
  // Binds the default set's Usage to commandLineUsage, which the replacement check below relies
  // on.
  InitFlagSet();
  FlagSet& set = DefaultFlagSet();
  const std::string program = platform::CommandLine().at(0);
  EXPECT_EQ(set.Name(), program);
  EXPECT_EQ(set.errorHandlingMode(), ExitOnError);
  std::ostringstream out;
  // The process-wide set outlives this local stream, so the output must be reset before the test
  // ends.
  set.SetOutput(&out);

  PrintDefaults();  // no flags defined
  EXPECT_EQ(out.str(), "");
  set.Usage();
  EXPECT_EQ(out.str(), "Usage of " + program + ":\n");

  // A replacement made after start-up takes effect, and can be undone.
  const std::function<void()> original = ProgramUsage();
  // Usage looks up the routine when it is called, so the replacement works without binding the set
  // again. It captures the local stream and so must be undone before the test ends.
  ProgramUsage() = [&] { out << "custom\n"; };
  // Empties the stream so that the next comparison sees the new output alone.
  out.str("");
  set.Usage();
  EXPECT_EQ(out.str(), "custom\n");
  ProgramUsage() = original;

  // This flag stays in the process-wide set, so it is defined after the checks that expect an
  // empty listing.
  set.Int("default-set-test", 5, "only in this test");
  out.str("");
  set.Usage();
  EXPECT_EQ(out.str(), "Usage of " + program +
                           ":\n  -default-set-test int\n    \tonly in this test (default 5)\n");
  // Null returns the set to standard error while `out` still exists.
  set.SetOutput(nullptr);
}

}  // namespace
}  // namespace utils
