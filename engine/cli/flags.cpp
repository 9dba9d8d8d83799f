/*
 * Parses command-line words into typed flags by the rules of Go's flag package and prints their
 * help. A definition stores a FlagValue in formal_ under its name, with its starting value kept as
 * text for the help. Parse copies the words to remaining_, and ParseOne takes one flag at a time
 * off the front until it meets an argument, a lone "--" or an error; what is left becomes args_.
 * Flags must be defined before parsing, since an unknown name is an error. parseInterspersed uses
 * the definitions to separate flags from arguments first, so the two may be mixed.
 */
#include "cli/flags.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/text.h"

namespace platterly::cli {

// Returned after the usage was printed, so a caller can tell a request for help from a mistake. A
// command that defines the requested name itself gets an ordinary flag instead.
const base::Error ErrHelp = base::Error::Sentinel("flag: help requested");

namespace {

// Go's flag package reports every unparsable boolean and duration with this
// one reason, whatever strconv or time said.
const base::Error kParseError("parse error");

// A value stored in the flag's own object, or in the caller's variable.
template <typename T>
class stored : public FlagValue {
 public:
  // The default is written at once, also into the caller's variable, whose earlier content is
  // lost. With a null p the value lives in own_, and p_ then points into this same object, so the
  // object must stay where it is; the factories below keep it on the heap.
  explicit stored(T* p, T value) : p_(p != nullptr ? p : &own_) { *p_ = std::move(value); }
  T* Ptr() { return p_; }

 protected:
  T own_{};
  T* p_;
};

class boolValue final : public stored<bool> {
 public:
  using stored::stored;
  // As in the other parsing types here, a text that cannot be read leaves the old value in place.
  base::Result<void> Set(std::string_view text) override {
    auto v = base::ParseBool(text);
    if (!v) return base::Fail(kParseError);
    *p_ = *v;
    return base::Ok();
  }
  std::string String() const override { return *p_ ? "true" : "false"; }
  // Makes the parser take no following word as the value: "-v false" sets v to true and leaves
  // "false" as an argument, while "-v=false" turns it off.
  bool IsBoolFlag() const override { return true; }
  std::string ZeroString() const override { return "false"; }
};

class stringValue final : public stored<std::string> {
 public:
  using stored::stored;
  // Any text is accepted, the empty one included.
  base::Result<void> Set(std::string_view text) override {
    *p_ = std::string(text);
    return base::Ok();
  }
  std::string String() const override { return *p_; }
  std::string TypeName() const override { return "string"; }
  // Quotes around the default in the help keep blanks in it visible.
  bool QuoteDefault() const override { return true; }
};

// Serves both Int and Int64, which hold the same 64-bit type and differ only in the FlagKind
// recorded with the flag.
class intValue final : public stored<std::int64_t> {
 public:
  using stored::stored;
  base::Result<void> Set(std::string_view text) override {
    auto v = base::ParseInt(text);
    // The reason given by ParseInt is passed on, whereas booleans and durations replace theirs
    // with kParseError.
    if (!v) return base::Fail(v.error());
    *p_ = *v;
    return base::Ok();
  }
  std::string String() const override { return fmt::format("{}", *p_); }
  std::string TypeName() const override { return "int"; }
  std::string ZeroString() const override { return "0"; }
};

class uintValue final : public stored<std::uint64_t> {
 public:
  using stored::stored;
  base::Result<void> Set(std::string_view text) override {
    auto v = base::ParseUint(text);
    if (!v) return base::Fail(v.error());
    *p_ = *v;
    return base::Ok();
  }
  std::string String() const override { return fmt::format("{}", *p_); }
  std::string TypeName() const override { return "uint"; }
  std::string ZeroString() const override { return "0"; }
};

class floatValue final : public stored<double> {
 public:
  using stored::stored;
  base::Result<void> Set(std::string_view text) override {
    auto v = base::ParseFloat(text);
    if (!v) return base::Fail(v.error());
    *p_ = *v;
    return base::Ok();
  }
  std::string String() const override { return base::FormatFloat(*p_); }
  std::string TypeName() const override { return "float"; }
  // Must equal what String gives for zero, because PrintDefaults compares the two as text;
  // otherwise a zero default would be printed as if it were worth mentioning.
  std::string ZeroString() const override { return "0"; }
};

class durationValue final : public stored<std::chrono::nanoseconds> {
 public:
  using stored::stored;
  base::Result<void> Set(std::string_view text) override {
    auto v = base::ParseDuration(text);
    if (!v) return base::Fail(kParseError);
    *p_ = *v;
    return base::Ok();
  }
  std::string String() const override { return base::FormatDuration(*p_); }
  std::string TypeName() const override { return "duration"; }
  std::string ZeroString() const override { return "0s"; }
};

}  // namespace

// output is used without a null check and is not owned, so it must be valid for as long as the set
// prints. The default Usage receives the set as a parameter rather than capturing this, so it
// holds no address of the object. A command may replace it.
FlagSet::FlagSet(std::string name, std::ostream* output)
    : name_(std::move(name)), output_(output) {
  Usage = [](const FlagSet& f) {
    if (f.Name().empty())
      f.Output() << "Usage:\n";
    else
      f.Output() << "Usage of " << f.Name() << ":\n";
    f.PrintDefaults();
  };
}

Flag& FlagSet::Define(std::string name, std::string usage, FlagKind kind,
                      std::unique_ptr<FlagValue> value) {
  if (formal_.contains(name)) {
    // Two definitions of one name are a mistake in the command's code.
    std::fprintf(stderr, "%s flag redefined: %s\n", name_.c_str(), name.c_str());
    std::abort();
  }
  // Braced initializers are evaluated from left to right, so the default text is taken before
  // value is moved away. name is copied because it is needed again as the key. Text kept here does
  // not change when parsing later sets the value.
  Flag flag{name, std::move(usage), value->String(), kind, std::move(value)};
  return formal_.emplace(name, std::move(flag)).first->second;
}

// The pointer is taken before the value moves into the set. It stays valid because only ownership
// of the heap object moves, and it must not be freed or used after the set is gone. The other
// functions returning a pointer work the same way.
bool* FlagSet::Bool(std::string name, bool value, std::string usage) {
  auto v = std::make_unique<boolValue>(nullptr, value);
  bool* p = v->Ptr();
  Define(std::move(name), std::move(usage), FlagKind::Bool, std::move(v));
  return p;
}

std::string* FlagSet::String(std::string name, std::string value, std::string usage) {
  auto v = std::make_unique<stringValue>(nullptr, std::move(value));
  std::string* p = v->Ptr();
  Define(std::move(name), std::move(usage), FlagKind::String, std::move(v));
  return p;
}

std::int64_t* FlagSet::Int(std::string name, std::int64_t value, std::string usage) {
  auto v = std::make_unique<intValue>(nullptr, value);
  std::int64_t* p = v->Ptr();
  Define(std::move(name), std::move(usage), FlagKind::Int, std::move(v));
  return p;
}

std::int64_t* FlagSet::Int64(std::string name, std::int64_t value, std::string usage) {
  auto v = std::make_unique<intValue>(nullptr, value);
  std::int64_t* p = v->Ptr();
  Define(std::move(name), std::move(usage), FlagKind::Int64, std::move(v));
  return p;
}

std::uint64_t* FlagSet::Uint(std::string name, std::uint64_t value, std::string usage) {
  auto v = std::make_unique<uintValue>(nullptr, value);
  std::uint64_t* p = v->Ptr();
  Define(std::move(name), std::move(usage), FlagKind::Uint, std::move(v));
  return p;
}

double* FlagSet::Float(std::string name, double value, std::string usage) {
  auto v = std::make_unique<floatValue>(nullptr, value);
  double* p = v->Ptr();
  Define(std::move(name), std::move(usage), FlagKind::Float, std::move(v));
  return p;
}

std::chrono::nanoseconds* FlagSet::Duration(std::string name, std::chrono::nanoseconds value,
                                            std::string usage) {
  auto v = std::make_unique<durationValue>(nullptr, value);
  std::chrono::nanoseconds* p = v->Ptr();
  Define(std::move(name), std::move(usage), FlagKind::Duration, std::move(v));
  return p;
}

// Sets *p to the default right away, and parsing writes to it later, so p must outlive its use by
// the set. A null p makes the value keep its own storage.
void FlagSet::BoolVar(bool* p, std::string name, bool value, std::string usage) {
  Define(std::move(name), std::move(usage), FlagKind::Bool,
         std::make_unique<boolValue>(p, value));
}

void FlagSet::StringVar(std::string* p, std::string name, std::string value, std::string usage) {
  Define(std::move(name), std::move(usage), FlagKind::String,
         std::make_unique<stringValue>(p, std::move(value)));
}

void FlagSet::IntVar(std::int64_t* p, std::string name, std::int64_t value, std::string usage) {
  Define(std::move(name), std::move(usage), FlagKind::Int, std::make_unique<intValue>(p, value));
}

// The default shown in the help is whatever the given value prints at this moment.
void FlagSet::Var(std::unique_ptr<FlagValue> value, std::string name, std::string usage) {
  Define(std::move(name), std::move(usage), FlagKind::Custom, std::move(value));
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

// Tells whether the last Parse met the flag, even if it was given its default value again.
bool FlagSet::IsSet(std::string_view name) const { return actual_.contains(name); }

std::vector<const Flag*> FlagSet::Flags() const {
  std::vector<const Flag*> out;
  out.reserve(formal_.size());
  for (const auto& [name, flag] : formal_) out.push_back(&flag);
  return out;
}

void FlagSet::CallUsage() const {
  if (Usage) Usage(*this);
}

// Message and usage are already printed when the error comes back, so a caller that prints it
// again shows it twice.
base::Error FlagSet::Failf(std::string message) {
  *output_ << message << '\n';
  CallUsage();
  return base::Error(std::move(message));
}

std::optional<base::Error> FlagSet::Parse(const std::vector<std::string>& args) {
  remaining_ = args;
  // Only the marks of an earlier Parse are dropped; the values it stored remain until they are set
  // again.
  actual_.clear();
  for (;;) {
    auto seen = ParseOne();
    if (!seen) {
      // After an error args_ holds the words not yet consumed, and flags read before it keep their
      // new values.
      args_ = std::move(remaining_);
      remaining_.clear();
      return seen.error();
    }
    if (!*seen) break;
  }
  args_ = std::move(remaining_);
  remaining_.clear();
  return std::nullopt;
}

base::Result<bool> FlagSet::ParseOne() {
  if (remaining_.empty()) return false;
  const std::string s = remaining_.front();
  // A lone "-" counts as an argument, as does a word without a leading minus. Either stays at the
  // front of remaining_ and ends the parsing, together with everything behind it.
  if (s.size() < 2 || s[0] != '-') return false;
  std::size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {  // "--" ends the flags
      remaining_.erase(remaining_.begin());
      return false;
    }
  }
  std::string name = s.substr(minuses);
  // Refuses words such as "---x", "-=x" and "--=x". The word has not been removed yet, so it is
  // still the first one in args_ afterwards.
  if (name.empty() || name[0] == '-' || name[0] == '=')
    return base::Fail(Failf("bad flag syntax: " + s));

  remaining_.erase(remaining_.begin());
  bool has_value = false;
  std::string value;
  // An "=" at the very start was refused above; the first later one splits.
  if (auto eq = name.find('=', 1); eq != std::string::npos) {
    // Only the first "=" splits: "-o=a=b" gives the name o and the value "a=b". "-o=" gives an
    // empty value that still counts as given, so no further word is taken for it.
    value = name.substr(eq + 1);
    has_value = true;
    name.resize(eq);
  }

  auto it = formal_.find(name);
  if (it == formal_.end()) {
    // Looked at only when the name is not defined, which lets a command have its own -h.
    if (name == "help" || name == "h") {
      CallUsage();
      return base::Fail(ErrHelp);
    }
    return base::Fail(Failf("flag provided but not defined: -" + name));
  }
  FlagValue& fv = *it->second.Value;
  if (fv.IsBoolFlag()) {
    if (has_value) {
      if (auto r = fv.Set(value); !r)
        return base::Fail(Failf(fmt::format("invalid boolean value {} for -{}: {}",
                                            base::Quote(value), name, r.error().Message())));
    } else if (auto r = fv.Set("true"); !r) {
      return base::Fail(
          Failf(fmt::format("invalid boolean flag {}: {}", name, r.error().Message())));
    }
  } else {
    // The next word is the value whatever it looks like: in "-o -v" the flag o gets "-v", and v is
    // not set.
    if (!has_value && !remaining_.empty()) {
      value = remaining_.front();
      remaining_.erase(remaining_.begin());
      has_value = true;
    }
    if (!has_value) return base::Fail(Failf("flag needs an argument: -" + name));
    if (auto r = fv.Set(value); !r)
      return base::Fail(Failf(fmt::format("invalid value {} for flag -{}: {}", base::Quote(value),
                                          name, r.error().Message())));
  }
  // Reached only after Set succeeded, so a refused value does not count as set. A flag given twice
  // is set twice, and for the value types above the last one wins.
  actual_[name] = true;
  return true;
}

// Splits off the word between the first two backquotes as the name of the value: "write to `file`
// now" gives "file" and "write to file now". There open is 9 and close is 14, so 4 characters are
// taken from position 10.
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag) {
  const std::string& usage = flag.Usage;
  auto open = usage.find('`');
  if (open != std::string::npos) {
    auto close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      return {name, usage.substr(0, open) + name + usage.substr(close + 1)};
    }
    // A lone backquote: the kind's word is used.
  }
  // A boolean takes no separate value, so the help shows no type word for it.
  if (flag.Value->IsBoolFlag()) return {"", usage};
  return {flag.Value->TypeName(), usage};
}

void FlagSet::PrintDefaults() const {
  for (const auto& [name, flag] : formal_) {
    std::string line = "  -" + name;
    auto [type, usage] = UnquoteUsage(flag);
    if (!type.empty()) line += " " + type;
    // A one-letter flag without a type word keeps its help on the same line
    // (the listing of Go's flag package, which users know).
    if (line.size() <= 4)
      line += "\t";
    else
      line += "\n    \t";
    for (char c : usage) {
      if (c == '\n')
        line += "\n    \t";
      else
        line += c;
    }
    // Compares the default recorded at definition, not the current value, so help printed halfway
    // through parsing still shows the true default.
    if (flag.DefValue != flag.Value->ZeroString()) {
      if (flag.Value->QuoteDefault())
        line += " (default " + base::Quote(flag.DefValue) + ")";
      else
        line += " (default " + flag.DefValue + ")";
    }
    *output_ << line << '\n';
  }
}

// With a string flag o and a boolean v, "disk1 -o out.pdf -v disk2" is split into the flag words
// "-o out.pdf -v" and the arguments disk1 and disk2, each in their original order.
Interspersed parseInterspersed(FlagSet& flags, const std::vector<std::string>& args) {
  std::vector<std::string> flag_words;
  Interspersed out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Everything after "--" is an argument, even if it starts with a minus. The "--" itself is
    // dropped.
    if (word == "--") {
      out.Args.insert(out.Args.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      args.end());
      break;
    }
    if (word.size() < 2 || word[0] != '-') {
      out.Args.push_back(word);
      continue;
    }
    flag_words.push_back(word);
    std::string_view name = word;
    name.remove_prefix(word.starts_with("--") ? 2 : 1);
    if (name.find('=') != std::string_view::npos) continue;
    // For an unknown flag it cannot be known whether a value follows, so the next word is judged
    // by itself; Parse then reports the flag.
    const Flag* flag = flags.Lookup(name);
    // Must pair words just as ParseOne does, or a value would end up among the arguments. A value
    // may start with a minus or even be "--". If no word is left, the flag goes alone and Parse
    // reports the missing value.
    if (flag != nullptr && !flag->Value->IsBoolFlag() && i + 1 < args.size()) {
      flag_words.push_back(args[i + 1]);
      ++i;
    }
  }
  // Parse gets only flags and their values, so it stops early only on an error. The arguments are
  // filled in even then.
  out.Err = flags.Parse(flag_words);
  return out;
}

}  // namespace platterly::cli
