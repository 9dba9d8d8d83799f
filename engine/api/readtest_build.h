// The read-test wire builder: the `ReadTest` record from the result of a
// surface read test, as the `test` command's result event and the used-drive
// check's `Inspection` carry it.
#pragma once

#include "api/records.h"
#include "readtest/readtest.h"

namespace platterly::api {

// Pure: reads the result and allocates the record. Lists start empty, never
// null. Speed points pair each rate with the offset at the same position;
// speed_dips_evaluated tells a judged empty dip list from none.
ReadTest NewReadTest(const readtest::Result& r);

}  // namespace platterly::api
