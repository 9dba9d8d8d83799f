// Our map files against GNU ddrescue's own tools: ddrescuelog reads what we
// write with the same meaning, we read what ddrescue writes, and a rescue of
// the same faulty disk by both ends with the same image and map.
// Skipped when ddrescue is not installed, except under CI=true.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stop_token>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/exec.h"
#include "rescue/files.h"
#include "rescue/rescue.h"
#include "testing/faultdisk/faultdisk.h"

namespace platterly::rescue {
namespace {

namespace fs = std::filesystem;
using platterly::testing::FaultDisk;
using platterly::testing::FaultDiskOptions;

bool NeedPeers() {
  if (!base::LookPath("ddrescue").empty() && !base::LookPath("ddrescuelog").empty()) return true;
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string(ci) == "true") {
    ADD_FAILURE() << "ddrescue and ddrescuelog are needed (scripts/setup installs gddrescue)";
  }
  return false;
}

#define REQUIRE_PEERS()                                          \
  do {                                                           \
    if (!NeedPeers()) GTEST_SKIP() << "GNU ddrescue not found"; \
  } while (0)

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "platterly-ddrescue-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (fs::path(path_) / name).string(); }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string Testdata(const std::string& name) {
  return std::string(PLATTERLY_TESTDATA) + "/rescue/" + name;
}

// The 512-byte block numbers that ddrescuelog lists for one status.
std::vector<std::int64_t> PeerBlocks(const std::string& map_path, char status) {
  auto out = base::Output("ddrescuelog", {"-b", "512", std::string("-l") + status, map_path});
  EXPECT_FALSE(out.err) << out.err->Message();
  std::vector<std::int64_t> blocks;
  std::istringstream in(out.out);
  for (std::int64_t b; in >> b;) blocks.push_back(b);
  return blocks;
}

std::vector<std::int64_t> OurBlocks(const Map& m, char status) {
  std::vector<std::int64_t> blocks;
  for (const Area& a : m.Find(status))
    for (std::int64_t p = a.Pos; p < a.End(); p += 512) blocks.push_back(p / 512);
  return blocks;
}

// "in N area(s)" of each type in ddrescuelog's summary, by its name.
std::map<std::string, int> PeerAreaCounts(const std::string& map_path) {
  auto out = base::Output("ddrescuelog", {"-t", map_path});
  EXPECT_FALSE(out.err) << out.err->Message();
  std::map<std::string, int> counts;
  std::istringstream in(out.out);
  for (std::string line; std::getline(in, line);) {
    auto colon = line.find(':');
    auto in_at = line.find(" in ");
    if (colon == std::string::npos || in_at == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    counts[name] = std::atoi(line.c_str() + in_at + 4);
  }
  return counts;
}

// GNU ddrescue's rescue of dir/src.img into the image and map named, with
// the bad areas of testdata/rescue/bad-areas.map in its test mode.
base::RunOutput PeerRescue(const TempDir& dir, const std::string& image, const std::string& map) {
  return base::Output("ddrescue", {"-q", "-b", "512", "--test-mode=" + Testdata("bad-areas.map"), dir / "src.img",
                                   dir / image, dir / map});
}

// The 1 MiB disk with the bad areas of testdata/rescue/bad-areas.map, filled
// from the seed; its bytes in dir/src.img, and GNU ddrescue's own rescue of
// them in dir/peer.img and dir/peer.map. Nothing when either fails.
std::unique_ptr<FaultDisk> SourceAndPeerRescue(const TempDir& dir, std::uint64_t seed) {
  FaultDiskOptions o;
  o.size = 1 << 20;
  o.align = 4096;
  auto src = FaultDisk::FromMap(ReadFile(Testdata("bad-areas.map")), o);
  if (!src) {
    ADD_FAILURE() << src.error().Message();
    return nullptr;
  }
  auto data = (*src)->Fill(seed);
  std::ofstream(dir / "src.img", std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (auto peer = PeerRescue(dir, "peer.img", "peer.map"); peer.err) {
    ADD_FAILURE() << peer.err->Message();
    return nullptr;
  }
  return std::move(*src);
}

TEST(DdrescueTest, DdrescuelogReadsOurMapsAlike) {
  REQUIRE_PEERS();
  TempDir dir;
  struct Case {
    const char* what;
    Map m;
    bool finished;  // what ddrescuelog -D should say
  };
  Map mixed = NewMap(1 << 20);
  mixed.Set(0, 0x20000, '+');
  mixed.Set(0x20000, 0x1000, '*');
  mixed.Set(0x21000, 0x200, '-');
  mixed.Set(0x21200, 0x5E00, '+');
  mixed.Set(0x30000, 0x200, '-');
  mixed.Set(0x30200, 0x600, '/');
  mixed.Set(0x30800, 0x200, '-');
  mixed.Set(0x80000, 0x400, '-');
  mixed.Set(0x80400, 0x400, '+');
  mixed.Pos = 0x80800;
  mixed.Phase = kScrape;
  Map done = NewMap(1 << 20);
  done.Set(0, 1 << 20, '+');
  done.Phase = kFinished;
  Map with_bad = done;
  with_bad.Set(0x1000, 0x200, '-');
  const std::vector<Case> cases = {
      {"mixed, in the scrape, with the inside of a trimmed chunk", mixed, false},
      {"all rescued", done, true},
      {"finished with a bad sector", with_bad, false},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    // With the lines that name the source drive, which the peer skips.
    c.m.Source = {c.m.Size, "PLTR TEST SATA", "BAD0001", ""};
    const std::string path = dir / "a.img.map";
    ASSERT_TRUE(SaveMapFile(path, c.m, "v0.6.1"));
    ASSERT_THAT(ReadFile(path), ::testing::HasSubstr("\n# Source serial: BAD0001\n"));
    for (char s : std::string("?*/-+")) EXPECT_EQ(PeerBlocks(path, s), OurBlocks(c.m, s)) << s;
    auto counts = PeerAreaCounts(path);
    EXPECT_EQ(counts["non-tried"], static_cast<int>(c.m.Find('?').size()));
    EXPECT_EQ(counts["rescued"], static_cast<int>(c.m.Find('+').size()));
    EXPECT_EQ(counts["non-trimmed"], static_cast<int>(c.m.Find('*').size()));
    EXPECT_EQ(counts["non-scraped"], static_cast<int>(c.m.Find('/').size()));
    EXPECT_EQ(counts["bad-sector"], static_cast<int>(c.m.Find('-').size()));
    EXPECT_EQ(counts["mapfile extent"], static_cast<int>(c.m.Areas.size()));
    auto d = base::Output("ddrescuelog", {"-D", path});
    EXPECT_EQ(!d.err, c.finished);
    EXPECT_EQ(c.m.Total({'+'}) == c.m.Size, c.finished);
  }
}

TEST(DdrescueTest, SameRescueAsDdrescue) {
  REQUIRE_PEERS();
  TempDir dir;
  const std::int64_t size = 1 << 20;
  auto src = SourceAndPeerRescue(dir, 2026);
  ASSERT_TRUE(src);
  auto peer_map = ReadMapFile(dir / "peer.map", size);
  ASSERT_TRUE(peer_map) << peer_map.error().Message();

  // Ours over the fault-injecting disk, into a real image file.
  {
    std::ofstream f(dir / "our.img", std::ios::binary);
    f.seekp(size - 1);
    f.put('\0');
  }
  auto img = ImageFile::Open(dir / "our.img");
  ASSERT_TRUE(img);
  Map m = NewMap(size);
  Config cfg;
  cfg.BlockSize = 512;
  auto save = [&](const Map& mm) { return SaveMapFile(dir / "our.img.map", mm, "v0.6.1", img->get()); };
  auto [res, err] = rescue::Run({}, *src, **img, m, nullptr, save, nullptr, cfg);
  ASSERT_FALSE(err) << err->Message();
  ASSERT_TRUE((*img)->Close());

  EXPECT_EQ(m.Areas, peer_map->Areas);
  EXPECT_EQ(res->Bad, 0x1200);
  std::string ours = ReadFile(dir / "our.img"), theirs = ReadFile(dir / "peer.img");
  theirs.resize(static_cast<std::size_t>(size), '\0');  // ddrescue leaves holes unwritten
  EXPECT_TRUE(ours == theirs) << "images differ";
  // The saved map file says the same to ddrescuelog as ddrescue's own.
  for (char s : std::string("?*/-+"))
    EXPECT_EQ(PeerBlocks(dir / "our.img.map", s), PeerBlocks(dir / "peer.map", s)) << s;
}

// GNU ddrescue takes our half-done map, with the lines that name the source
// drive, as its own, and finishes the rescue to the image and map it makes
// in one run of its own: stopped in the copy pass, and stopped in the scrape
// with the edges of one failed chunk read (its inside "/", which ddrescue
// scrapes without trimming again) and not those of the other.
TEST(DdrescueTest, DdrescueContinuesOurMap) {
  REQUIRE_PEERS();
  const std::int64_t size = 1 << 20;
  struct Case {
    const char* what;
    std::function<bool(const Map&, std::int64_t)> stop_at;  // the map and the offset of the read
    std::string holds;                                     // a line of the map we leave
  };
  const std::vector<Case> cases = {
      {"stopped half-way through the copy pass", [&](const Map&, std::int64_t off) { return off >= size / 2; },
       "\n0x00090000     ?               1\n"},
      {"stopped in the scrape after the edges of the first failed chunk",
       [](const Map& m, std::int64_t off) { return m.Phase == kScrape && off >= 0xC0000; },
       "\n0x00040200  0x00000C00  /\n0x00040E00  0x00000200  -\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto src = SourceAndPeerRescue(dir, 7);
    ASSERT_TRUE(src);

    fs::resize_file((std::ofstream(dir / "our.img"), dir / "our.img"), size);
    auto img = ImageFile::Open(dir / "our.img");
    ASSERT_TRUE(img);
    Map m = NewMap(size);
    m.Source = {size, "PLTR TEST SATA", "BAD0001", ""};
    Config cfg;
    cfg.BlockSize = 512;
    cfg.ReadLen = 64 << 10;
    std::stop_source stop;
    src->OnRead([&](std::int64_t off, std::int64_t) {
      if (c.stop_at(m, off)) stop.request_stop();
    });
    auto save = [&](const Map& mm) { return SaveMapFile(dir / "our.img.map", mm, "v0.6.1", img->get()); };
    auto [res, err] = rescue::Run(base::Context(stop.get_token()), *src, **img, m, nullptr, save, nullptr, cfg);
    ASSERT_FALSE(err) << err->Message();
    ASSERT_TRUE(res && res->Interrupted);
    ASSERT_TRUE((*img)->Close());
    const std::string ours_map = ReadFile(dir / "our.img.map");
    ASSERT_THAT(ours_map, ::testing::HasSubstr("\n# Source serial: BAD0001\n"));
    ASSERT_THAT(ours_map, ::testing::HasSubstr(c.holds));

    auto more = PeerRescue(dir, "our.img", "our.img.map");
    ASSERT_FALSE(more.err) << more.err->Message();
    for (char s : std::string("?*/-+"))
      EXPECT_EQ(PeerBlocks(dir / "our.img.map", s), PeerBlocks(dir / "peer.map", s)) << s;
    std::string ours = ReadFile(dir / "our.img"), theirs = ReadFile(dir / "peer.img");
    theirs.resize(static_cast<std::size_t>(size), '\0');
    EXPECT_TRUE(ours == theirs) << "images differ";
  }
}

TEST(DdrescueTest, ReadsMapsDdrescueLeavesUnfinished) {
  REQUIRE_PEERS();
  TempDir dir;
  const std::int64_t size = 1 << 20;
  std::ofstream(dir / "src.img", std::ios::binary) << std::string(size, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    char left;  // the status of what it left undone
  };
  const std::vector<Case> cases = {
      {"no scraping leaves \"/\" areas", {"-n"}, '/'},
      {"no trimming leaves \"*\" areas", {"-n", "-N"}, '*'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-q", "-b", "512", "--test-mode=" + Testdata("bad-areas.map")};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    fs::remove(dir / "out.img");
    fs::remove(dir / "out.map");
    args.insert(args.end(), {dir / "src.img", dir / "out.img", dir / "out.map"});
    auto run = base::Output("ddrescue", args);
    ASSERT_FALSE(run.err) << run.err->Message();
    auto m = ReadMapFile(dir / "out.map", size);
    ASSERT_TRUE(m) << m.error().Message();
    EXPECT_FALSE(PeerBlocks(dir / "out.map", c.left).empty());
    for (char s : std::string("?*/-+")) EXPECT_EQ(OurBlocks(*m, s), PeerBlocks(dir / "out.map", s)) << s;
  }
}

}  // namespace
}  // namespace platterly::rescue
