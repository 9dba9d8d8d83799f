// The helper with a stand-in authorizer, built for the end-to-end tests
// only and never installed: the first argument answers every caller —
// --authorize=allow (everything), --authorize=read (the reading action only,
// not copying or changing) or --authorize=deny (nothing), refusals with
// polkit's "not authorized";
// the rest is the helper's own command line. Everything else is the
// production program.
#include <cstdio>
#include <string_view>

#include "helper/authorizer.h"
#include "helper/server.h"

namespace {

using platterly::helper::Action;

class FixedAuthorizer : public platterly::helper::Authorizer {
 public:
  FixedAuthorizer(bool read, bool change) : read_(read), change_(change) {}
  platterly::helper::Decision Authorize(const platterly::helper::Caller&, Action action, int,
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
      first != "--authorize=deny") {
    std::fputs("usage: helper_fake_authorizer --authorize=allow|read|deny [helper options]\n",
               stderr);
    return 2;
  }
  bool read = first != "--authorize=deny";
  bool change = first == "--authorize=allow";
  argv[1] = argv[0];
  return platterly::helper::helperMain(
      argc - 1, argv + 1,
      [read, change](platterly::helper::Logger&) -> std::shared_ptr<platterly::helper::Authorizer> {
        return std::make_shared<FixedAuthorizer>(read, change);
      });
}
