// The helper with a stand-in authorizer, built for the end-to-end tests
// only and never installed: the first argument, --authorize=allow or
// --authorize=deny, answers every caller; the rest is the helper's own
// command line. Everything else is the production program.
#include <cstdio>
#include <string_view>

#include "helper/authorizer.h"
#include "helper/server.h"

namespace {

class FixedAuthorizer : public platterly::helper::Authorizer {
 public:
  explicit FixedAuthorizer(bool allow) : allow_(allow) {}
  bool Authorize(const platterly::helper::Caller&) override { return allow_; }

 private:
  bool allow_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string_view first = argc > 1 ? argv[1] : "";
  if (first != "--authorize=allow" && first != "--authorize=deny") {
    std::fputs("usage: helper_fake_authorizer --authorize=allow|deny [helper options]\n", stderr);
    return 2;
  }
  bool allow = first == "--authorize=allow";
  argv[1] = argv[0];
  return platterly::helper::helperMain(
      argc - 1, argv + 1,
      [allow](platterly::helper::Logger&) -> std::shared_ptr<platterly::helper::Authorizer> {
        return std::make_shared<FixedAuthorizer>(allow);
      });
}
