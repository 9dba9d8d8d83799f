// A fake base::Runner for the macOS tool tests: answers each command line
// from a table (fixture files or inline text) and records every call with its
// arguments and whether it was given a cancellable context.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/exec.h"

namespace platterly::macos::testing {

inline std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(PLATTERLY_TESTDATA) + "/macos/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Call {
  std::string program;
  std::vector<std::string> args;
  bool cancellable = false;  // the context could be stopped

  std::string Line() const {
    std::string s = program;
    for (const auto& a : args) s += " " + a;
    return s;
  }
};

class FakeTools {
 public:
  // Answers a command line ("diskutil info -plist disk4") with the text.
  void Answer(const std::string& line, std::string out) {
    answers_[line] = base::RunOutput{std::move(out), std::nullopt};
  }
  void AnswerFile(const std::string& line, const std::string& fixture) {
    Answer(line, ReadFixture(fixture));
  }
  void Fail(const std::string& line, const std::string& message) {
    answers_[line] = base::RunOutput{"", base::Error(message)};
  }

  base::Runner Runner() {
    return [this](const base::Context& ctx, const std::string& program,
                  const std::vector<std::string>& args) {
      Call call{program, args, ctx.Token().stop_possible()};
      calls_.push_back(call);
      auto it = answers_.find(call.Line());
      if (it == answers_.end()) {
        return base::RunOutput{"", base::Error(program + ": no answer for " + call.Line())};
      }
      return it->second;
    };
  }

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& c : calls_) out.push_back(c.Line());
    return out;
  }

 private:
  std::map<std::string, base::RunOutput> answers_;
  std::vector<Call> calls_;
};

// A minimal `diskutil info -plist` answer.
inline std::string InfoPlist(const std::string& id, const std::string& parent,
                             const std::string& extra = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
         "<key>DeviceIdentifier</key><string>" + id + "</string>"
         "<key>ParentWholeDisk</key><string>" + parent + "</string>" + extra +
         "</dict></plist>";
}

}  // namespace platterly::macos::testing
