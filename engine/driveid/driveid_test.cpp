#include "driveid/driveid.h"

#include <string>

#include <gtest/gtest.h>

namespace platterly::driveid {
namespace {

// Expected IDs were computed outside this code: the digest with
//   printf 'platterly-drive-v1\0%s\0%s' MODEL SERIAL | sha256sum
// and the first ten digest bytes mapped by hand (low five bits into
// 0123456789ABCDEFGHJKMNPQRSTVWXYZ). For the first row the digest starts
// 84 13 8d 49 19 95 5f 60 a1 51 -> 4 19 13 9 25 21 31 0 1 17 -> 4KD9S NZ01H.
TEST(IDTest, KnownValues) {
  struct Case {
    std::string model;
    std::string serial;
    const char* want;
  };
  const Case cases[] = {
      {"SAMSUNG SSD 870 EVO 1TB", "S6PXNF0R123456X", "DR-4KD9S-NZ01H"},
      {"WDC WD40EFRX-68N32N0", "WD-WCC7K1234567", "DR-VGB8M-DABAS"},
      {"A", "B", "DR-8H8NQ-ARQWK"},
      {"B", "A", "DR-5V5T5-YSRKM"},  // swapped fields: a different ID
      {"X\x01Y", "Z9", "DR-KFYN3-3VYAB"},  // controls below 32 are kept
      // Normalisation happens before hashing.
      {"  samsung  ssd 870\tevo 1tb ", "s6pxnf0r123456x\n", "DR-4KD9S-NZ01H"},
      {"WDC\u00a0WD40EFRX-68N32N0", "WD-WCC7K1234567", "DR-VGB8M-DABAS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ID(c.model, c.serial), c.want) << c.model << " / " << c.serial;
  }
}

TEST(IDTest, NoUsableIdentity) {
  struct Case {
    std::string model;
    std::string serial;
    const char* why;
  };
  const Case cases[] = {
      {"", "S1", "empty model"},
      {"M", "", "empty serial"},
      {"   ", "S1", "model of only spaces"},
      {"M", " \t\n", "serial of only white space"},
      {"M", "S\u00e9RIAL", "character above 126"},
      {"M", "S\xffRIAL", "invalid byte counts as above 126"},
      {"M\x7f", "S1", "DEL is 127"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ID(c.model, c.serial), "") << c.why;
  }
}

// "DR-", five characters, "-", five characters: 14 in all (indices 3-7 and
// 9-13 from the alphabet).
TEST(IDTest, Shape) {
  const std::string alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  for (int i = 0; i < 200; ++i) {
    std::string id = ID("MODEL " + std::to_string(i), "SN" + std::to_string(i * 7919));
    ASSERT_EQ(id.size(), 14u) << id;
    EXPECT_EQ(id.substr(0, 3), "DR-");
    EXPECT_EQ(id[8], '-');
    for (std::size_t k : {3, 4, 5, 6, 7, 9, 10, 11, 12, 13}) {
      EXPECT_NE(alphabet.find(id[k]), std::string::npos) << id;
    }
  }
}

TEST(NormalizeKeyTest, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"  samsung   ssd\t870 ", "SAMSUNG SSD 870"},
      {"", ""},
      {" \r\n ", ""},
      {"a\u2003b", "A B"},           // Unicode white space splits too
      {"caf\u00e9", "CAF\u00c9"},    // non-ASCII letters upper-cased
      {"x\xff", "X\uFFFD"},          // invalid byte becomes U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeKey(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace platterly::driveid
