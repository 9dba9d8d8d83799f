// The loop device of the test rigs (testing/blockdev/loopdev.h) under the
// name the command tests use.
#pragma once

#include "testing/blockdev/loopdev.h"

namespace platterly::capacity::testing {

using platterly::testing::HaveRoot;
using platterly::testing::InCI;
using platterly::testing::LoopDevice;

}  // namespace platterly::capacity::testing
