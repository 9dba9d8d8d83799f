// Command-line flags in the manner of Go's flag package, whose messages and
// usage listing users of the engine see: a FlagSet holds its flags as data
// (name, help, default, kind, value), parses one- or two-dash names with a
// value after "=" or as the next word (booleans only after "="), stops at the
// first word that is not a flag, and prints the listing of
// flag.PrintDefaults. Errors go to the set's output followed by its usage.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platterly::cli {

// "-h" or "-help" given and not defined: the usage was printed, nothing else.
extern const base::Error ErrHelp;  // "flag: help requested"

// A flag's value. Custom kinds (such as a repeatable -range) implement it.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  // Parses and stores the text; the error's message is the reason printed in
  // "invalid value %q for flag -%s: %v".
  virtual base::Result<void> Set(std::string_view text) = 0;
  // The current value as text (the default's text when nothing was set).
  virtual std::string String() const = 0;
  // A boolean flag takes no separate value word ("-x" means "-x=true").
  virtual bool IsBoolFlag() const { return false; }
  // The type word of the listing when the help has no `backquoted` word.
  virtual std::string TypeName() const { return "value"; }
  // String() of this kind's zero value: a default equal to it is not listed.
  virtual std::string ZeroString() const { return ""; }
  // The default is listed quoted, as Go does for string flags.
  virtual bool QuoteDefault() const { return false; }
};

enum class FlagKind { Bool, String, Int, Int64, Uint, Float, Duration, Custom };

struct Flag {
  std::string Name;
  std::string Usage;     // help text; a `word` in it names the value in the listing
  std::string DefValue;  // the default as text
  FlagKind Kind = FlagKind::Custom;
  std::unique_ptr<FlagValue> Value;
};

class FlagSet {
 public:
  // name: the command word; output: where errors and the listing go.
  FlagSet(std::string name, std::ostream* output);
  FlagSet(FlagSet&&) = default;
  FlagSet& operator=(FlagSet&&) = default;

  // Define a flag; the returned pointer stays valid for the set's lifetime
  // (also across moves). Defining a name twice aborts (a programming error).
  bool* Bool(std::string name, bool value, std::string usage);
  std::string* String(std::string name, std::string value, std::string usage);
  std::int64_t* Int(std::string name, std::int64_t value, std::string usage);
  std::int64_t* Int64(std::string name, std::int64_t value, std::string usage);
  std::uint64_t* Uint(std::string name, std::uint64_t value, std::string usage);
  double* Float(std::string name, double value, std::string usage);
  std::chrono::nanoseconds* Duration(std::string name, std::chrono::nanoseconds value,
                                     std::string usage);
  // Variants that store into the caller's variable (which must outlive the set).
  void BoolVar(bool* p, std::string name, bool value, std::string usage);
  void StringVar(std::string* p, std::string name, std::string value, std::string usage);
  void IntVar(std::int64_t* p, std::string name, std::int64_t value, std::string usage);
  // A custom value kind; its current String() is the default.
  void Var(std::unique_ptr<FlagValue> value, std::string name, std::string usage);

  // Parses flags from the start of args up to the first non-flag word or
  // "--" (dropped); the rest is Args(). On an error the message is written to
  // the output as one line and Usage is called; "-h"/"-help" (not defined)
  // call Usage only and give ErrHelp.
  std::optional<base::Error> Parse(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return args_; }

  // The flag of that name, or nullptr.
  const Flag* Lookup(std::string_view name) const;
  // Whether the flag was given on the command line.
  bool IsSet(std::string_view name) const;
  // Every flag in name order.
  std::vector<const Flag*> Flags() const;

  // The listing of flag.PrintDefaults, to the output.
  void PrintDefaults() const;

  const std::string& Name() const { return name_; }
  std::ostream& Output() const { return *output_; }

  // Called on a parse error; defaults to "Usage of <name>:" and the listing.
  std::function<void(const FlagSet&)> Usage;

 private:
  Flag& Define(std::string name, std::string usage, FlagKind kind,
               std::unique_ptr<FlagValue> value);
  // One flag from the front of remaining_: false when flags end here.
  base::Result<bool> ParseOne();
  base::Error Failf(std::string message);
  void CallUsage() const;

  std::string name_;
  std::ostream* output_;
  std::map<std::string, Flag, std::less<>> formal_;
  std::map<std::string, bool, std::less<>> actual_;
  std::vector<std::string> args_;
  std::vector<std::string> remaining_;
};

// The type word and the help text of a flag's listing: a `word` in the help
// is the type word (and loses its backquotes); otherwise the kind's word
// ("" for booleans).
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag);

// Flags may follow positional words: splits args in one pass into flags
// (with the values of flags that take one) and positional words, "--" ending
// the flags, and parses the flags with the set.
struct Interspersed {
  std::vector<std::string> Args;   // positional words, in order
  std::optional<base::Error> Err;  // the parser's error
};
Interspersed parseInterspersed(FlagSet& flags, const std::vector<std::string>& args);

}  // namespace platterly::cli
