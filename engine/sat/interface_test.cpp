/*
 * Checks FindBOTInterface against configurations assembled from small descriptor builders. One
 * table holds layouts that must yield an interface, a second holds layouts that must be refused
 * with a particular error, and the last test feeds in truncated data and false length bytes. The
 * tables vary the order of settings and endpoints, because the function keeps state from one
 * descriptor to the next.
 */
#include "sat/interface.h"

#include <gtest/gtest.h>

#include "sat/config_builder.h"

namespace platterly::sat {
namespace {

using namespace testing;

// The whole Interface is compared, so a case that leaves UAS out of its expectation also requires
// the flag to be false. In the case with interfaces 2 and 3, number 3 enters the UAS set but 2 is
// chosen, and the flag stays off.
TEST(FindBOTInterface, ChoosesTheBulkOnlyInterface) {
  struct Case {
    const char* what;
    Descriptor config;
    Interface want;
  };
  const Case cases[] = {
      {"plain Bulk-Only stick",
       Concat({ConfigHeader(), BOT(0), Endpoint(0x81), Endpoint(0x02)}),
       {.Number = 0, .In = 0x81, .Out = 0x02}},
      {"UAS adapter with a Bulk-Only alternate setting 0",
       Concat({ConfigHeader(), BOT(0), Endpoint(0x81), Endpoint(0x02), UAS(0, 1), Endpoint(0x83),
               Endpoint(0x04), Endpoint(0x85), Endpoint(0x06)}),
       {.Number = 0, .In = 0x81, .Out = 0x02, .UAS = true}},
      {"UAS setting listed before the Bulk-Only one still marks it",
       Concat({ConfigHeader(), UAS(1, 1), Endpoint(0x83), BOT(1), Endpoint(0x84), Endpoint(0x05)}),
       {.Number = 1, .In = 0x84, .Out = 0x05, .UAS = true}},
      {"interrupt endpoint ignored",
       Concat({ConfigHeader(), BOT(0), Endpoint(0x83, 3), Endpoint(0x81), Endpoint(0x02)}),
       {.Number = 0, .In = 0x81, .Out = 0x02}},
      {"a later endpoint of the same direction replaces the earlier",
       Concat({ConfigHeader(), BOT(0), Endpoint(0x81), Endpoint(0x83), Endpoint(0x02)}),
       {.Number = 0, .In = 0x83, .Out = 0x02}},
      {"first complete interface wins; UAS of another number does not mark it",
       Concat({ConfigHeader(), BOT(2), Endpoint(0x81), Endpoint(0x02), BOT(3), Endpoint(0x83),
               Endpoint(0x04), UAS(3, 1)}),
       {.Number = 2, .In = 0x81, .Out = 0x02}},
      {"a HID interface before it is skipped",
       Concat({ConfigHeader(), Iface(0, 0, 3, 0, 0, 1), Endpoint(0x81, 3), BOT(1), Endpoint(0x82),
               Endpoint(0x03)}),
       {.Number = 1, .In = 0x82, .Out = 0x03}},
  };
  for (const auto& c : cases) {
    auto got = FindBOTInterface(c.config);
    ASSERT_TRUE(got) << c.what << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

// What separates the two errors is whether a UAS interface turned up during the walk. A Bulk-Only
// interface that stays incomplete, or sits at alternate setting 1, counts as not found and gives
// ErrNoBulkOnly.
TEST(FindBOTInterface, RefusesAdaptersWithoutBulkOnly) {
  struct Case {
    const char* what;
    Descriptor config;
    const base::Error& want;
  };
  const Case cases[] = {
      {"UAS only", Concat({ConfigHeader(), UAS(0, 0), Endpoint(0x81), Endpoint(0x02)}), ErrUASOnly},
      {"no mass storage", Concat({ConfigHeader(), Iface(0, 0, 3, 1, 1), Endpoint(0x81, 3)}),
       ErrNoBulkOnly},
      {"Bulk-Only with only a bulk-in endpoint",
       Concat({ConfigHeader(), BOT(0), Endpoint(0x81)}), ErrNoBulkOnly},
      {"Bulk-Only only as alternate setting 1",
       Concat({ConfigHeader(), BOT(0, 1), Endpoint(0x81), Endpoint(0x02)}), ErrNoBulkOnly},
      {"endpoints of a Bulk-Only interface behind another interface do not count",
       Concat({ConfigHeader(), BOT(0), Endpoint(0x81), Iface(1, 0, 3, 0, 0), Endpoint(0x02)}),
       ErrNoBulkOnly},
      {"empty", {}, ErrNoBulkOnly},
  };
  for (const auto& c : cases) {
    auto got = FindBOTInterface(c.config);
    ASSERT_FALSE(got) << c.what;
    EXPECT_TRUE(base::Is(got.error(), c.want)) << c.what << ": " << got.error().Message();
  }
  EXPECT_EQ(ErrUASOnly.Message(), "adapter only supports UAS, not Bulk-Only – not supported yet");
  EXPECT_EQ(ErrNoBulkOnly.Message(), "no USB mass-storage (Bulk-Only) interface found");
}

// Hostile lengths: the walk stops and never reads past the data.
TEST(FindBOTInterface, StopsAtBrokenDescriptors) {
  // The bulk-out endpoint comes last on purpose: cutting off even one byte breaks that descriptor
  // and leaves the candidate without its out address, so only the full length succeeds.
  auto good = Concat({ConfigHeader(), BOT(0), Endpoint(0x81), Endpoint(0x02)});
  // Every truncation of a valid configuration either finds the interface or
  // fails cleanly.
  for (std::size_t n = 0; n <= good.size(); ++n) {
    auto got = FindBOTInterface(std::span(good).first(n));
    EXPECT_EQ(got.has_value(), n == good.size()) << "truncated to " << n;
  }
  // A zero length would loop forever; a length past the end must not be read.
  auto zero = Concat({ConfigHeader(), {0, 4}, BOT(0), Endpoint(0x81), Endpoint(0x02)});
  // The walk ends at the zero length, before it reaches the valid interface behind it.
  EXPECT_FALSE(FindBOTInterface(zero));
  auto overlong = Concat({ConfigHeader(), BOT(0), Endpoint(0x81), {200, 5, 0x02, 2}});
  // The descriptor claims 200 bytes where 4 remain. The walk ends with the bulk-in address alone,
  // which is not a complete candidate.
  EXPECT_FALSE(FindBOTInterface(overlong));
  // A short endpoint descriptor (below 7 bytes) is no endpoint.
  auto short_ep = Concat({ConfigHeader(), BOT(0), Endpoint(0x81), {4, 5, 0x02, 2}});
  // The four bytes do hold address 02h and the bulk type, so without the minimum of 7 this would
  // complete the candidate.
  EXPECT_FALSE(FindBOTInterface(short_ep));
}

}  // namespace
}  // namespace platterly::sat
