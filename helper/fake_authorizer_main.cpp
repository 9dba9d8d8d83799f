// The helper with a stand-in authorizer, built for the end-to-end tests
// only and never installed: the first argument answers every caller —
// --authorize=allow (everything), --authorize=read (the reading action only,
// not copying or changing) or --authorize=deny (nothing), refusals with
// polkit's "not authorized"; or --authorize=unanswered, where every question,
// root's too, waits as pkcheck does while an authentication dialog is left
// open (the polkit authorizer with a program that never ends in place of
// pkcheck), until the caller hangs up or the question's time limit
// (--authorization-timeout) ends it;
// the rest is the helper's own command line. Everything else is the
// production program.
#include <cstdio>
#include <string_view>

#include "helper/authorizer.h"
#include "helper/server.h"

namespace {

using platterly::helper::Action;

namespace helper = platterly::helper;

// The polkit authorizer asking a program that never ends. Root is asked
// about as a user would be: the tests that use it run as root.
class UnansweredAuthorizer : public helper::Authorizer {
 public:
  explicit UnansweredAuthorizer(helper::Logger& log)
      : polkit_(log, [](const std::vector<std::string>&, const std::vector<std::string>& environment,
                        int hangup_fd, std::chrono::nanoseconds time_limit) {
          return helper::RunCommand({"/bin/sleep", "infinity"}, environment, hangup_fd, time_limit);
        }) {}
  helper::Decision Authorize(const helper::Caller& caller, Action action, int hangup_fd,
                             std::chrono::nanoseconds time_limit,
                             const helper::HeldBack& held_back) override {
    helper::Caller asked = caller;
    if (asked.uid == 0) asked.uid = 65534;
    return polkit_.Authorize(asked, action, hangup_fd, time_limit, held_back);
  }

 private:
  helper::PolkitAuthorizer polkit_;
};

class FixedAuthorizer : public platterly::helper::Authorizer {
 public:
  FixedAuthorizer(bool read, bool change) : read_(read), change_(change) {}
  platterly::helper::Decision Authorize(const platterly::helper::Caller&, Action action, int,
                                        std::chrono::nanoseconds,
                                        const platterly::helper::HeldBack&) override {
    bool allowed = action == Action::kRead ? read_ : change_;
    if (allowed) return {true, {}};
    return {false, std::string(platterly::helper::kNotAuthorized)};
  }

 private:
  bool read_;
  bool change_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string_view first = argc > 1 ? argv[1] : "";
  if (first != "--authorize=allow" && first != "--authorize=read" &&
      first != "--authorize=deny" && first != "--authorize=unanswered") {
    std::fputs(
        "usage: helper_fake_authorizer --authorize=allow|read|deny|unanswered [helper options]\n",
        stderr);
    return 2;
  }
  bool unanswered = first == "--authorize=unanswered";
  bool read = first != "--authorize=deny";
  bool change = first == "--authorize=allow";
  argv[1] = argv[0];
  return platterly::helper::helperMain(
      argc - 1, argv + 1,
      [read, change, unanswered](
          platterly::helper::Logger& log) -> std::shared_ptr<platterly::helper::Authorizer> {
        if (unanswered) return std::make_shared<UnansweredAuthorizer>(log);
        return std::make_shared<FixedAuthorizer>(read, change);
      });
}
