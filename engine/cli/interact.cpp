#include <cctype>
#include <string>
#include <system_error>

#include "base/input.h"
#include "base/text.h"
#include "cli/app.h"

namespace platterly::cli {

const base::Error ErrEOF = base::Error::Sentinel("EOF");

namespace {

// Redraws closer together than this only when forced.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

// Carriage return and erase-line: the next text starts on a clean line.
constexpr std::string_view kEraseLine = "\r\x1b[K";

}  // namespace

base::Result<std::string> App::readLine() {
  // The stream keeps what it read ahead, so a second question still sees an
  // answer typed (or piped) together with the first.
  std::string line;
  const bool got = static_cast<bool>(std::getline(*Stdin, line));
  // A Ctrl-C ends the input: what was typed before it, without its line
  // break, is no answer (a "y" must not turn into a yes).
  if (auto* input = dynamic_cast<base::CancelableInput*>(Stdin->rdbuf()); input && input->Canceled())
    return base::Fail(ErrEOF);
  if (!got) {
    if (Stdin->bad()) return base::Fail(base::Error("read error"));
    if (line.empty()) return base::Fail(ErrEOF);
  }
  return std::string(base::TrimSpace(line));
}

bool App::ask(std::string_view question, bool default_yes) {
  *Stdout << question << std::flush;
  auto answer = readLine();
  if (!answer) return false;
  std::string a = *answer;
  for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (default_yes) return !(a == "n" || a == "no");
  return a == "y" || a == "yes";
}

bool App::needRoot(std::string_view reason, std::string_view command_line) {
  if (root()) return false;
  errorf("{}:\n  sudo {} {}\n", reason, Prog, base::TrimSpace(command_line));
  return true;
}

bool App::rawAccessHint(const base::Error& err) const {
  if (!err.Is(std::errc::permission_denied) && !err.Is(std::errc::operation_not_permitted))
    return false;
  return Texts.GOOS == system::MacOSTexts.GOOS || !root();
}

base::Error App::rawAccessErr(base::Error err) const {
  if (!rawAccessHint(err)) return err;
  std::string message = err.Message() + std::string(Texts.RawAccessHint);
  return base::Error(std::move(message), {std::move(err)});
}

std::optional<base::Error> App::rawAccessErr(std::optional<base::Error> err) const {
  if (!err) return err;
  return rawAccessErr(std::move(*err));
}

bool progress::Due(bool force) {
  if (!a->StderrTTY) return false;
  Clock::time_point now = a->Now();
  if (!force && last && now - *last < kRedrawInterval) return false;
  last = now;
  return true;
}

void progress::Draw(const std::string& text) { *a->Stderr << kEraseLine << text << std::flush; }

void progress::clear() {
  if (a->StderrTTY) *a->Stderr << kEraseLine << std::flush;
}

}  // namespace platterly::cli
