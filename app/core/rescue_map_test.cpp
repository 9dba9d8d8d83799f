#include "core/rescue_map.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platterly::app {
namespace {

// Cells as their map characters, for readable failures.
std::string Text(const std::vector<Cell>& cells) {
  std::string out;
  for (Cell c : cells) {
    switch (c) {
      case Cell::rescued: out += '+'; break;
      case Cell::partial: out += '~'; break;
      case Cell::untried: out += '?'; break;
      case Cell::damaged: out += '*'; break;
      case Cell::bad: out += '-'; break;
    }
  }
  return out;
}

// A map file of a 4,096-byte disk as the engine writes it, with the areas
// given.
QByteArray Map(const char* areas) {
  return QByteArray(
             "# Mapfile. Created by platterly v1\n"
             "# Source size:   4096\n"
             "# Source serial: BAD0001\n"
             "# current_pos  current_status  current_pass\n"
             "0x00000400     ?               1\n"
             "#      pos        size  status\n") +
         areas;
}

// The overview follows the engine's: a cell is bad when any byte is, else
// damaged when any failed, else partial where rescued and untried meet.
TEST(SavedMapCells, DrawsTheMapAsTheEngineDoesInItsProgress) {
  const struct {
    const char* what;
    QByteArray text;
    std::int64_t disk;
    int cells;
    const char* want;
  } cases[] = {
      {"nothing saved", Map("0x00000000  0x00001000  ?\n"), 4096, 8, "????????"},
      {"the first half rescued", Map("0x00000000  0x00000800  +\n0x00000800  0x00000800  ?\n"), 4096, 8,
       "++++????"},
      {"an area ending inside a cell makes it partial",
       Map("0x00000000  0x00000300  +\n0x00000300  0x00000D00  ?\n"), 4096, 8, "+~??????"},
      {"a bad byte outweighs everything else in its cell",
       Map("0x00000000  0x00000201  +\n0x00000201  0x00000001  -\n0x00000202  0x00000DFE  *\n"), 4096, 8,
       "+-******"},
      {"ddrescue's trimmed areas count as failed", Map("0x00000000  0x00001000  /\n"), 4096, 4, "****"},
      {"decimal numbers, blank lines and no pass",
       "# Mapfile\n\n0 ?\n0 2048 +\n\n2048 2048 -\n", 4096, 4, "++--"},
      {"a disk smaller than the map has cells: cells that cover no byte stay untried",
       Map("").replace("0x00000400", "0") + "0 2 +\n2 1 -\n", 3, 6, "?+?+?-"},
  };
  for (const auto& c : cases) {
    auto cells = SavedMapCells(c.text, c.disk, c.cells);
    ASSERT_TRUE(cells.has_value()) << c.what << ": " << cells.error().toStdString();
    EXPECT_EQ(Text(*cells), c.want) << c.what;
  }
}

// Only a whole map of this disk is drawn: anything else is a problem with
// the line it was found on, and never a partial picture.
TEST(SavedMapCells, RefusesWhatIsNoMapOfTheDisk) {
  const struct {
    const char* what;
    QByteArray text;
    const char* problem;
  } cases[] = {
      {"empty", "", "the map has no areas"},
      {"a status line and no areas", "0 ?\n", "the map has no areas"},
      {"no status line", "zero ?\n", "line 1: invalid status line"},
      {"two fields", Map("0x0 +\n"), "line 7: expected \"pos size status\""},
      {"an unknown status", Map("0x00000000  0x00001000  x\n"), "line 7: invalid area"},
      {"a size of 0", Map("0x00000000  0x00000000  +\n0x0 0x1000 +\n"), "line 7: invalid area"},
      {"a negative size", Map("0 -4096 +\n"), "line 7: invalid area"},
      {"a number past 64 bits", Map("0 0x10000000000000000 +\n"), "line 7: invalid area"},
      {"a gap", Map("0 2048 +\n2049 2047 ?\n"), "line 8: the area does not follow the one before"},
      {"the map of a smaller disk", Map("0 2048 +\n"), "the map covers 2048 bytes, the disk has 4096"},
      {"the map of a larger disk", Map("0 8192 +\n"), "the map is of a larger disk than 4096 bytes"},
      {"an area whose end passes 64 bits",
       Map("0 4096 +\n").replace("0 4096 +", "0 2048 +\n2048 9223372036854775807 +"),
       "the map is of a larger disk than 4096 bytes"},
  };
  for (const auto& c : cases) {
    auto cells = SavedMapCells(c.text, 4096, 8);
    ASSERT_FALSE(cells.has_value()) << c.what << ": " << Text(*cells);
    EXPECT_EQ(cells.error().toStdString(), c.problem) << c.what;
  }
  EXPECT_FALSE(SavedMapCells(Map("0 4096 +\n"), 0, 8).has_value()) << "a disk of no size";
}

// What a map holds is counted from its areas: the bytes rescued and the
// bytes bad, in decimal or hexadecimal, whatever cells they share.
TEST(SavedMapOf, CountsTheBytesRescuedAndBad) {
  const struct {
    const char* what;
    QByteArray text;
    std::int64_t rescued;
    std::int64_t bad;
  } cases[] = {
      {"nothing tried yet", Map("0 4096 ?\n"), 0, 0},
      {"rescued around a failed and a bad area", Map("0 1000 +\n1000 24 *\n1024 0x200 -\n0x600 2560 +\n"),
       3560, 512},
      {"trimmed and scraped areas are neither", Map("0 0x800 /\n0x800 0x800 +\n"), 2048, 0},
  };
  for (const auto& c : cases) {
    auto map = SavedMapOf(c.text, 4096, 8);
    ASSERT_TRUE(map.has_value()) << c.what;
    EXPECT_EQ(map->rescued, c.rescued) << c.what;
    EXPECT_EQ(map->bad, c.bad) << c.what;
    EXPECT_TRUE(map->found) << c.what;
    EXPECT_EQ(map->cells.size(), 8u) << c.what;
  }
}

// Waits for readSavedMap's answer.
std::optional<SavedRescueMap> Read(const QString& path, std::int64_t disk) {
  QObject context;
  std::optional<SavedRescueMap> got;
  readSavedMap(path, disk, &context, [&](SavedRescueMap map) { got = std::move(map); });
  EXPECT_FALSE(got) << "answered before the call returned";
  EXPECT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 10000));
  return got;
}

// The map the engine saved in the test guest while the image's folder (a
// 100 MiB file system) filled under a rescue of a 256 MiB disk
// (testdata/app/sessions/rescue-folder-full.map): what it holds agrees with
// the result's figures, which come from the same map.
TEST(ReadSavedMap, ReadsTheFileBesideTheImage) {
  const QString recorded = QStringLiteral(PLATTERLY_TESTDATA "/app/sessions/rescue-folder-full.map");
  auto map = Read(recorded, 268'435'456);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->problem, std::nullopt);
  ASSERT_EQ(map->cells.size(), 320u);
  EXPECT_EQ(Text(map->cells), std::string(320, '?')) << "nothing of the run was saved";
  EXPECT_TRUE(map->found) << "a map that holds nothing is there all the same";

  // The map of a first run stopped after 19 MiB, left in a folder that was
  // then mounted read-only (recorded in the test guest): its figures are
  // the result's of that run.
  map = Read(QStringLiteral(PLATTERLY_TESTDATA "/app/sessions/rescue-continue-read-only.map"), 67'108'864);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->problem, std::nullopt);
  EXPECT_EQ(map->rescued, 19'922'944);
  EXPECT_EQ(map->bad, 0);

  QTemporaryDir dir;
  // No map was ever saved: nothing is, and the next run starts anew.
  map = Read(dir.filePath(QStringLiteral("disk.img.map")), 4096);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->problem, std::nullopt);
  EXPECT_EQ(Text(map->cells), std::string(320, '?'));
  EXPECT_FALSE(map->found);

  // A map that cannot be read, or is not of this disk: the problem, no
  // cells.
  QFile file(dir.filePath(QStringLiteral("other.img.map")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(Map("0 2048 +\n"));
  file.close();
  map = Read(file.fileName(), 4096);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->problem, QStringLiteral("the map covers 2048 bytes, the disk has 4096"));
  EXPECT_TRUE(map->cells.empty());

  // A map that cannot even be looked at (as on a disk that stopped
  // answering) says nothing of what was saved.
  map = Read(file.fileName() + QStringLiteral("/inside.img.map"), 4096);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->problem, QStringLiteral("Not a directory"));
  EXPECT_TRUE(map->cells.empty());
  EXPECT_FALSE(map->found) << "whether a map is there is not known";

  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.img.map")));
  map = Read(dir.filePath(QStringLiteral("folder.img.map")), 4096);
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->problem.has_value()) << "a folder is no map";
  EXPECT_TRUE(map->cells.empty());

  // The context gone before the answer: no answer.
  bool answered = false;
  {
    QObject context;
    readSavedMap(recorded, 268'435'456, &context, [&](SavedRescueMap) { answered = true; });
  }
  QTest::qWait(200);
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace platterly::app
