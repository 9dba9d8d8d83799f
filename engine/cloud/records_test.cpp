/*
 * Feeds literal JSON texts to DecodeHistory and DecodeErrorText and compares the results with
 * tables. The first test fixes which answers decode and the exact message for those that do not;
 * the second fixes the text taken from an error answer. Rows share no state, so their order does
 * not matter.
 */
#include "cloud/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platterly::cloud {
namespace {

// Decoding follows Go's encoding/json: these rows are the faults a service
// (or something in front of it) can send, and the texts the user then reads
// after "cloud: unexpected response: ".
TEST(CloudRecords, HistoryDecodingFaults) {
  struct Case {
    const char* what;
    const char* json;
    const char* want_error;  // empty: decodes
  };
  // Offsets in the wanted messages count bytes from zero: in "{} x" the x is byte 3. The control
  // character row is an ordinary literal, not a raw one, so that \x01 becomes the byte itself.
  const Case cases[] = {
      {"null is an empty record, as in Go", "null", ""},
      {"an unknown key and a null value are ignored", R"({"count":null,"extra":[1,{"a":2}]})", ""},
      {"null elements of a list are empty entries", R"({"reports":[null,{"flags":null}]})", ""},
      {"a list is not a record", "[]", "json: cannot unmarshal array into value of type History"},
      {"a fraction is not an int", R"({"count":1.5})",
       "json: cannot unmarshal number into field History.count of type int"},
      {"2^63 does not fit an int", R"({"count":9223372036854775808})",
       "json: cannot unmarshal number into field History.count of type int"},
      {"a number as text inside a list entry", R"({"reports":[{"power_on_hours":"12"}]})",
       "json: cannot unmarshal string into field History.reports.power_on_hours of type int"},
      {"an object where a list belongs", R"({"reports":{}})",
       "json: cannot unmarshal object into field History.reports of type []HistoryReport"},
      {"a number among the warning codes", R"({"reports":[{"flags":["a",3]}]})",
       "json: cannot unmarshal number into field History.reports.flags of type string"},
      {"text after the value", R"({} x)", "invalid character 'x' at offset 3"},
      {"a control character inside a text", "{\"model\":\"a\x01\"}",
       "invalid character '\\x01' at offset 11"},
      {"cut in the middle", R"({"model":"a)", "unexpected end of JSON input"},
      {"empty answer", "", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = DecodeHistory(c.json);
    if (*c.want_error == '\0') {
      EXPECT_TRUE(got.has_value()) << got.error().Message();
    } else {
      // ASSERT leaves the test here, since error() is meaningful only after a failed decode.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.want_error);
    }
  }
  // The table checks only that nulls decode. Here the result is checked: a null element still
  // counts as an entry, and a null read_test leaves the optional empty.
  auto nulls = DecodeHistory(R"({"reports":[null,{"flags":null,"read_test":null}]})");
  ASSERT_TRUE(nulls.has_value());
  ASSERT_EQ(nulls->Reports.size(), 2u);
  EXPECT_FALSE(nulls->Reports[1].ReadTest.has_value());
}

TEST(CloudRecords, ErrorTextOfErrorAnswers) {
  struct Case {
    const char* body;
    const char* want;
  };
  // Anything but an object with a string under "error" gives an empty text.
  const Case cases[] = {
      {R"({"error":"report not found"})", "report not found"},
      {R"({"error":5})", ""},
      {R"(["error"])", ""},
      {"<html>Bad Gateway</html>", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeErrorText(c.body), c.want) << c.body;
}

}  // namespace
}  // namespace platterly::cloud
