/*
 * Runs command lines through a flag set and compares the parsed values, the leftover words, the
 * error and the printed text with exact expectations. The ParseInterspersed tests go through
 * ParseArgs, which builds a fresh set per call, so no value carries over from one case to the
 * next. Tests of Parse, the default usage and the listing build their own set and call it
 * directly. Each set writes to a local string stream, which has to outlive it because the set
 * keeps a plain pointer to its output.
 */
#include "cli/flags.h"

#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"

namespace platterly::cli {
namespace {

using ::testing::ElementsAreArray;

// A repeatable START:END value, the kind a command adds for -range.
class rangeList final : public FlagValue {
 public:
  // Looks for the colon alone: "10:x" is stored although x is no number, while "nocolon" is
  // refused. The error's text ends up as the reason in the parser's "invalid value" message, which
  // ReportsErrorsWithGoMessages compares word for word.
  base::Result<void> Set(std::string_view text) override {
    auto colon = text.find(':');
    if (colon == std::string_view::npos)
      return base::Fail(base::Error(base::Quote(text) + " is not START:END in bytes"));
    items.emplace_back(text);
    return base::Ok();
  }
  // Equals the inherited ZeroString(), also empty, so PrintDefaults lists a flag of this kind
  // without a default.
  std::string String() const override { return ""; }
  // Grows with each accepted Set, so a repeated -range adds a value where a repeated -samples
  // overwrites its own.
  std::vector<std::string> items;
};

// Holds copies, since the flag set and the storage behind its flag pointers are gone once
// ParseArgs returns.
struct Parsed {
  std::vector<std::string> args;
  std::string error;  // "" when none
  std::string output;
  bool full = false;
  std::int64_t samples = 0;
  std::string confirm;
  std::chrono::nanoseconds every{};
  std::vector<std::string> ranges;
};

Parsed ParseArgs(const std::vector<std::string>& argv) {
  std::ostringstream out;
  FlagSet fs("test", &out);
  // A fixed word replaces the default listing, so the expected output does not change when a flag
  // is added below.
  fs.Usage = [](const FlagSet& f) { f.Output() << "USAGE\n"; };
  bool* full = fs.Bool("full", false, "read every sector");
  std::int64_t* samples = fs.Int("samples", 1000, "random samples");
  std::string* confirm = fs.String("confirm", "", "the disk ID again");
  auto* every = fs.Duration("every", std::chrono::minutes(30), "time between checks");
  auto ranges = std::make_unique<rangeList>();
  // Taken before the move: fs owns the list from the next line on, and the items are read through
  // this pointer while fs is still alive.
  rangeList* r = ranges.get();
  fs.Var(std::move(ranges), "range", "check only START:END");
  // The returned pointers of -n and -rate are dropped because the cases give these flags only
  // values that are refused.
  fs.Uint("n", 0, "count");
  fs.Float("rate", 0, "rate");

  Interspersed got = parseInterspersed(fs, argv);
  Parsed p;
  p.args = got.Args;
  if (got.Err) p.error = got.Err->Message();
  p.output = out.str();
  p.full = *full;
  p.samples = *samples;
  p.confirm = *confirm;
  p.every = *every;
  p.ranges = r->items;
  return p;
}

TEST(ParseInterspersed, SplitsFlagsAndPositionalWords) {
  // Fields a case does not touch keep the defaults of ParseArgs: full false, samples 1000, confirm
  // empty. In {"-confirm", "-full", "a"} the string flag takes the next word whatever it looks
  // like, so confirm becomes "-full", full stays false and "a" is left over. "0x1_0" is
  // hexadecimal 10, which is 16.
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::vector<std::string> args;
    bool full;
    std::int64_t samples;
    std::string confirm;
  } cases[] = {
      {"flag after the disk", {"disk4", "-full"}, {"disk4"}, true, 1000, ""},
      {"flag before the disk", {"-full", "disk4"}, {"disk4"}, true, 1000, ""},
      {"two dashes", {"--full", "--samples", "5", "a"}, {"a"}, true, 5, ""},
      {"value after =", {"-samples=7", "a", "b"}, {"a", "b"}, false, 7, ""},
      {"-- ends flags", {"--", "-full"}, {"-full"}, false, 1000, ""},
      {"-- dropped after a disk", {"a", "--", "b", "--"}, {"a", "b", "--"}, false, 1000, ""},
      {"lone dash and empty word are positional", {"-", "", "x"}, {"-", "", "x"}, false, 1000, ""},
      {"value word that starts with a dash", {"-confirm", "-full", "a"}, {"a"}, false, 1000,
       "-full"},
      {"value word -- is a value", {"-confirm", "--", "a"}, {"a"}, false, 1000, "--"},
      {"boolean takes no separate value", {"-full", "false"}, {"false"}, true, 1000, ""},
      {"boolean with = value", {"-full=false", "x"}, {"x"}, false, 1000, ""},
      {"hex and underscores like Go", {"-samples", "0x1_0"}, {}, false, 16, ""},
      {"later value wins", {"-samples", "1", "-samples", "2"}, {}, false, 2, ""},
      {"empty inline value", {"-confirm="}, {}, false, 1000, ""},
      {"value containing =", {"-confirm=a=b"}, {}, false, 1000, "a=b"},
  };
  for (const auto& c : cases) {
    Parsed p = ParseArgs(c.argv);
    EXPECT_EQ(p.error, "") << c.what;
    EXPECT_EQ(p.output, "") << c.what;
    EXPECT_THAT(p.args, ElementsAreArray(c.args)) << c.what;
    EXPECT_EQ(p.full, c.full) << c.what;
    EXPECT_EQ(p.samples, c.samples) << c.what;
    EXPECT_EQ(p.confirm, c.confirm) << c.what;
  }
}

TEST(ParseInterspersed, ReportsErrorsWithGoMessages) {
  // 99999999999999999999 is above the int64 maximum of 9223372036854775807, hence "value out of
  // range" and not "parse error". "-1" is taken as the value of -n despite its dash and then fails
  // as an unsigned number. "30" fails for -every because a duration needs a unit. In the -range
  // case the first value is accepted and the second ends the parse. Names are reported with one
  // dash even when typed with two.
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"disk4", "--json"}, "flag provided but not defined: -json"},
      {{"-x=1"}, "flag provided but not defined: -x"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-samples"}, "flag needs an argument: -samples"},
      {{"disk4", "-confirm"}, "flag needs an argument: -confirm"},
      {{"-samples", "ten"}, "invalid value \"ten\" for flag -samples: parse error"},
      {{"-samples=99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -samples: value out of range"},
      {{"-n", "-1"}, "invalid value \"-1\" for flag -n: parse error"},
      {{"-rate", "x"}, "invalid value \"x\" for flag -rate: parse error"},
      {{"-every", "30"}, "invalid value \"30\" for flag -every: parse error"},
      {{"-full=maybe"}, "invalid boolean value \"maybe\" for -full: parse error"},
      {{"-range", "10:x", "-range", "nocolon"},
       "invalid value \"nocolon\" for flag -range: \"nocolon\" is not START:END in bytes"},
  };
  for (const auto& c : cases) {
    Parsed p = ParseArgs(c.argv);
    EXPECT_EQ(p.error, c.error);
    // The message as one line, then the usage.
    EXPECT_EQ(p.output, c.error + "\nUSAGE\n");
  }
}

TEST(ParseInterspersed, HelpPrintsOnlyTheUsage) {
  // The disk in front shows that help is also recognised after a positional word.
  for (std::string word : {"-h", "-help", "--h", "--help"}) {
    Parsed p = ParseArgs({"disk4", word});
    EXPECT_EQ(p.error, ErrHelp.Message()) << word;
    EXPECT_EQ(p.output, "USAGE\n") << word;
  }
  // A set that defines -h parses it like any flag.
  std::ostringstream out;
  FlagSet fs("x", &out);
  bool* h = fs.Bool("h", false, "human");
  auto got = parseInterspersed(fs, {"-h"});
  EXPECT_FALSE(got.Err);
  EXPECT_TRUE(*h);
}

TEST(ParseInterspersed, CustomValuesAndDurations) {
  // Mixes both spellings of -range with another flag in between; the list keeps the order given.
  // 1h30m is 60 + 30 = 90 minutes.
  Parsed p = ParseArgs({"a", "-range", "0:512", "-every=1h30m", "-range=1024:2048"});
  EXPECT_EQ(p.error, "");
  EXPECT_THAT(p.ranges, ElementsAreArray({"0:512", "1024:2048"}));
  EXPECT_EQ(p.every, std::chrono::minutes(90));
  EXPECT_THAT(p.args, ElementsAreArray({"a"}));
}

TEST(FlagSet, ParseStopsAtTheFirstPositionalWord) {
  std::ostringstream out;
  FlagSet fs("x", &out);
  bool* q = fs.Bool("q", false, "quiet");
  // An empty optional means success. The undefined -z causes no error because parsing has already
  // stopped at disk4, which leaves -z unread in Args().
  EXPECT_FALSE(fs.Parse({"-q", "disk4", "-z"}));
  EXPECT_TRUE(*q);
  EXPECT_TRUE(fs.IsSet("q"));
  EXPECT_THAT(fs.Args(), ElementsAreArray({"disk4", "-z"}));
}

TEST(FlagSet, DefaultUsageNamesTheSet) {
  std::ostringstream out;
  FlagSet fs("check", &out);
  fs.Bool("q", false, "quiet");
  // True here means that an error came back. Usage is not replaced in this test, so the built-in
  // text follows the message.
  EXPECT_TRUE(fs.Parse({"-z"}));
  EXPECT_EQ(out.str(), "flag provided but not defined: -z\nUsage of check:\n  -q\tquiet\n");
}

// Flags come out sorted by name, whatever the order of definition. A one-letter boolean such as -q
// keeps its help on the same line after a tab; a longer name or a type word, as in -yy and "-x
// string", moves it to the next line. Zero defaults are left out, and string defaults are quoted
// with inner quotes escaped. A single backquote names no type, so -lone keeps "string". A newline
// in the help is indented like the line before it.
TEST(PrintDefaults, MatchesGoListing) {
  std::ostringstream out;
  FlagSet fs("demo", &out);
  fs.Bool("q", false, "print only disks that are not GOOD");
  fs.Bool("usb", false, "read USB disks over USB");
  fs.Bool("json", true, "machine-readable output");
  fs.Duration("every", std::chrono::minutes(30), "time between checks (at least 1m)");
  fs.Duration("wait", std::chrono::nanoseconds(0), "zero duration");
  fs.String("exec", "", "run this with sh");
  fs.String("fs", "exfat", "file system: `exfat|apfs|hfs|fat32`");
  fs.String("o", "", "write the PDF to `file`");
  fs.String("x", "", "one letter with a type");
  fs.Int("samples", 1000, "random samples\nsecond line");
  fs.Int("retries", 0, "extra passes");
  fs.Float("ratio", 0.5, "a ratio");
  fs.Uint("owner", 0, "a `uid` with a lone ` backquote");
  fs.Var(std::make_unique<rangeList>(), "range", "repeatable; no default shown");
  fs.String("name", "My \"Disk\"", "volume name");
  fs.String("lone", "", "a lone ` backquote");
  fs.Bool("yy", false, "two letters");
  fs.PrintDefaults();
  EXPECT_EQ(out.str(),
            "  -every duration\n"
            "    \ttime between checks (at least 1m) (default 30m0s)\n"
            "  -exec string\n"
            "    \trun this with sh\n"
            "  -fs exfat|apfs|hfs|fat32\n"
            "    \tfile system: exfat|apfs|hfs|fat32 (default \"exfat\")\n"
            "  -json\n"
            "    \tmachine-readable output (default true)\n"
            "  -lone string\n"
            "    \ta lone ` backquote\n"
            "  -name string\n"
            "    \tvolume name (default \"My \\\"Disk\\\"\")\n"
            "  -o file\n"
            "    \twrite the PDF to file\n"
            "  -owner uid\n"
            "    \ta uid with a lone ` backquote\n"
            "  -q\tprint only disks that are not GOOD\n"
            "  -range value\n"
            "    \trepeatable; no default shown\n"
            "  -ratio float\n"
            "    \ta ratio (default 0.5)\n"
            "  -retries int\n"
            "    \textra passes\n"
            "  -samples int\n"
            "    \trandom samples\n"
            "    \tsecond line (default 1000)\n"
            "  -usb\n"
            "    \tread USB disks over USB\n"
            "  -wait duration\n"
            "    \tzero duration\n"
            "  -x string\n"
            "    \tone letter with a type\n"
            "  -yy\n"
            "    \ttwo letters\n");
}

}  // namespace
}  // namespace platterly::cli
