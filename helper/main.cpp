// platterly-helper: the privileged helper (see server.h).
#include "helper/authorizer.h"
#include "helper/server.h"

int main(int argc, char** argv) {
  using namespace platterly::helper;
  return helperMain(argc, argv, [](Logger& log) -> std::shared_ptr<Authorizer> {
    return std::make_shared<PolkitAuthorizer>(log);
  });
}
