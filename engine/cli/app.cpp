#include "cli/app.h"

#include <array>

#include "base/text.h"
#include "disk/disk.h"

namespace platterly::cli {

namespace {

using Handler = int (App::*)(const base::Context&, const std::vector<std::string>&);

struct Command {
  std::string_view word;
  Handler run;
};

// The terminal forms by command word (exact, case-sensitive). A command joins
// this table when it is built; until then its word is unknown.
constexpr std::array kCommands{
    Command{"list", &App::cmdList},       Command{"ls", &App::cmdList},
    Command{"info", &App::cmdInfo},       Command{"usb", &App::cmdUSB},
    Command{"check", &App::cmdCheck},     Command{"watch", &App::cmdWatch},
    Command{"about", &App::cmdAbout},
    Command{"test", &App::cmdTest},       Command{"inspect", &App::cmdInspect},
    Command{"selftest", &App::cmdSelftest},
    Command{"format", &App::cmdFormat},   Command{"capacity", &App::cmdCapacity},
    Command{"wipe", &App::cmdWipe},
    Command{"rescue", &App::cmdRescue},   Command{"repair", &App::cmdRepair},
    Command{"bench", &App::cmdBench},     Command{"update", &App::cmdUpdate},
    Command{"upload", &App::cmdUpload},   Command{"lookup", &App::cmdLookup},
    Command{"pdf", &App::cmdPDF},
    Command{"--info", &App::cmdAbout},    Command{"-i", &App::cmdAbout},
    Command{"help", &App::cmdHelp},       Command{"--help", &App::cmdHelp},
    Command{"-h", &App::cmdHelp},         Command{"version", &App::cmdVersion},
    Command{"--version", &App::cmdVersion}, Command{"-v", &App::cmdVersion},
};

// The machine forms by command word (exact). Every other word has none.
constexpr std::array kMachineCommands{
    Command{"list", &App::jsonList},
    Command{"ls", &App::jsonList},
    Command{"info", &App::jsonInfo},
    Command{"test", &App::jsonTest},
    Command{"inspect", &App::jsonInspect},
    Command{"selftest", &App::jsonSelftest},
    Command{"format", &App::jsonFormat},
    Command{"capacity", &App::jsonCapacity},
    Command{"wipe", &App::jsonWipe},
    Command{"rescue", &App::jsonRescue},
    Command{"repair", &App::jsonRepair},
    Command{"bench", &App::jsonBench},
    Command{"upload", &App::jsonUpload},
};

// "--json" or "-json" among the words before the first "--".
bool WantsJSON(std::vector<std::string>::const_iterator begin,
               std::vector<std::string>::const_iterator end) {
  for (auto it = begin; it != end; ++it) {
    if (*it == "--") return false;
    if (*it == "--json" || *it == "-json") return true;
  }
  return false;
}

}  // namespace

bool hintAllowed(const std::vector<std::string>& args) {
  if (args.empty()) return true;
  const std::string& first = args.front();
  if (first == "update" || first == "--version" || first == "-v" || first == "version")
    return false;
  return !WantsJSON(args.begin() + 1, args.end());
}

int App::Main(const base::Context& ctx, const std::vector<std::string>& args) {
  int status = Dispatch(ctx, args);
  if (hintAllowed(args)) updateHint(ctx);
  return status;
}

std::optional<int> App::dispatchJSON(const base::Context& ctx, std::string_view word,
                                     const std::vector<std::string>& args) {
  // The USB reading does not watch a cancellation: each command ends at its
  // time-out, and the disk is always handed back.
  if (word == "usb") return jsonUSB(args);
  for (const Command& c : kMachineCommands)
    if (c.word == word) return (this->*c.run)(ctx, args);
  return std::nullopt;
}

int App::Dispatch(const base::Context& ctx, const std::vector<std::string>& args) {
  // No arguments: the disk picker on a terminal, else a report of all disks.
  if (args.empty()) return cmdInfo(ctx, {});
  const std::string& word = args.front();
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (WantsJSON(rest.begin(), rest.end())) {
    if (auto status = dispatchJSON(ctx, word, rest)) return *status;
  }
  // install gets no cancellation: apt-get shares the terminal and is
  // stopped by the same Ctrl-C itself.
  if (word == "install") return cmdInstall(rest);
  for (const Command& c : kCommands)
    if (c.word == word) return (this->*c.run)(ctx, rest);

  // A bare disk identifier names the disks to report: every word is a disk
  // name, so "sdb --json" fails on its second name.
  if (disk::IsID(word)) return cmdInfo(ctx, args);
  errorf("Unknown command {}.\n\n", base::Quote(word));
  usage();
  return 2;
}

int App::cmdHelp(const base::Context&, const std::vector<std::string>&) {
  usage();
  return 0;
}

int App::cmdVersion(const base::Context&, const std::vector<std::string>&) {
  printf("platterly {}\n{}\n", VersionString(), kCopyright);
  return 0;
}

std::string App::VersionString() const {
  if (Commit.empty()) return Version;
  std::string s = Version + " (" + Commit;
  if (!Date.empty()) s += ", " + Date;
  return s + ")";
}

void App::usage() { *Stderr << UsageText(Version, Texts); }

FlagSet App::newFlags(std::string command, std::string usage_line) {
  FlagSet flags(std::move(command), Stderr);
  flags.Usage = [this, usage_line = std::move(usage_line)](const FlagSet& f) {
    errorln(usage_line);
    f.PrintDefaults();
  };
  return flags;
}

int App::fail(const base::Error& err) {
  errorln("Error:", err.Message());
  return 1;
}

const drivedb::DB& App::drivedb() {
  if (!db) db = DB ? DB() : drivedb::New("");
  return *db;
}

base::Result<void> App::wait(const base::Context& ctx, std::chrono::nanoseconds d) {
  return pause(ctx, d);
}

base::Result<void> App::pause(const base::Context& ctx, std::chrono::nanoseconds d) {
  if (Wait) return Wait(ctx, d);
  return ctx.Sleep(d);
}

}  // namespace platterly::cli
