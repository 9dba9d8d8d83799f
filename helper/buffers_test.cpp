/*
 * Tests both buffers by feeding them chunks and comparing what comes out. The line cases run from
 * a table, each with a fresh buffer. The tail is driven past its limit in small steps and in one
 * go, then given a broken character.
 */
#include "helper/buffers.h"

#include <gtest/gtest.h>

namespace platterly::helper {
namespace {

using Lines = std::vector<std::string>;

TEST(LineBuffer, CutsLinesAcrossChunks) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    Lines lines;
    Lines rest;
  };
  const Case cases[] = {
      {"empty lines are dropped", {"a\n\nb\n"}, {"a", "b"}, {}},
      {"a line split over chunks", {"ab", "c\nd", "e\n"}, {"abc", "de"}, {}},
      {"carriage return stays", {"a\r\n"}, {"a\r"}, {}},
      {"unterminated rest", {"a\nrest"}, {"a"}, {"rest"}},
      {"only line feeds", {"\n", "\n\n"}, {}, {}},
      {"nothing", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LineBuffer buffer;
    Lines got;
    for (const auto& chunk : c.chunks) {
      for (auto& line : buffer.append(chunk)) got.push_back(line);
    }
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(buffer.flush(), c.rest);
    // The first flush must leave nothing behind, even when it returned a rest.
    EXPECT_EQ(buffer.flush(), Lines{});
  }
}

TEST(LineBuffer, ALongLineHasNoLimit) {
  LineBuffer buffer;
  std::string piece(4096, 'x');
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(buffer.append(piece).empty());
  auto lines = buffer.append("\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 4096u * 1024u);
}

TEST(TailBuffer, KeepsTheLast8192Bytes) {
  TailBuffer tail;
  tail.append("123456789");
  tail.append(std::string(8185, 'a'));
  // 9 + 8185 + 3 = 8197 bytes in all, 5 over the limit, so "12345" is gone: 2 bytes at the second
  // append, 3 here.
  tail.append("xyz");
  std::string text = tail.text();
  EXPECT_EQ(text.size(), 8192u);
  EXPECT_TRUE(text.starts_with("6789a"));
  EXPECT_TRUE(text.ends_with("axyz"));

  TailBuffer big;
  // 10003 bytes in one chunk replace the content outright: 8189 + 3 = 8192 remain.
  big.append(std::string(10000, 'b') + "end");
  EXPECT_EQ(big.text(), std::string(8189, 'b') + "end");
}

TEST(TailBuffer, TextReplacesInvalidUtf8) {
  TailBuffer tail;
  // A cut through a character leaves an invalid first byte.
  tail.append("\xbc ok \xc3\xa9");
  EXPECT_EQ(tail.text(), "\xef\xbf\xbd ok \xc3\xa9");
}

}  // namespace
}  // namespace platterly::helper
