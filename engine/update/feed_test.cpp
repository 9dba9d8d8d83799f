// The updater against a release feed on the loopback HTTP server.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <thread>

#include "update/feed_test.h"
#include "update/updater.h"

namespace platterly::update {
namespace {

using namespace std::chrono_literals;
using testing::HttpResponse;
using testfeed::Feed;
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A private TMPDIR for the test, so that leftovers can be counted.
class TempDirScope {
 public:
  TempDirScope() {
    char tmpl[] = "/tmp/update-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    old_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  ~TempDirScope() {
    if (old_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", old_.c_str(), 1);
    fs::remove_all(dir_);
  }
  const fs::path& Path() const { return dir_; }
  std::size_t Entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

 private:
  fs::path dir_;
  std::string old_;
};

TEST(FeedTest, GoodReleaseFromManifestToReplacedEngine) {
  Feed feed;
  Updater u = feed.MakeUpdater();
  EXPECT_EQ(u.BaseURL, feed.Base());  // the trailing "/" is dropped

  auto m = u.Latest(base::Context());
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Name, "platterly");
  EXPECT_EQ(m->Version, "v1.5.0");
  EXPECT_EQ(m->ReleasedAt.Date(), "2026-03-04");
  EXPECT_EQ(m->Platforms.size(), 2u);
  EXPECT_EQ(m->base, feed.Base());

  auto bytes = u.Download(base::Context(), *m);
  ASSERT_TRUE(bytes) << bytes.error().Message();
  EXPECT_EQ(*bytes, feed.Program());

  TempDirScope tmp;
  auto checked = u.CheckVersion(base::Context(), *bytes, m->Version);
  EXPECT_TRUE(checked) << checked.error().Message();
  EXPECT_EQ(tmp.Entries(), 0u) << "the checked copy stays behind";

  fs::path folder = tmp.Path() / "bin";
  fs::create_directory(folder);
  std::ofstream(folder / "platterly") << "old engine";
  auto replaced = Replace((folder / "platterly").string(), *bytes, nullptr);
  ASSERT_TRUE(replaced) << replaced.error().Message();
  EXPECT_EQ(ReadFile(folder / "platterly"), feed.Program());
  EXPECT_EQ(fs::status(folder / "platterly").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);

  const std::vector<std::string> want_paths = {
      "/releases/version.json", "/releases/v1.5.0/checksums.txt", "/releases/v1.5.0/checksums.txt.sig",
      "/releases/v1.5.0/platterly_linux_amd64"};
  EXPECT_EQ(feed.Paths(), want_paths);
  for (const auto& r : feed.Server().Requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.Header("User-Agent"), "platterly/v1.4.2");
    // Only the given header and Host: not libcurl's own Accept.
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent"}));
  }
}

// Each row spoils one thing of a good release; the download must fail with
// the row's message and, where the row says so, before the program itself
// was fetched.
TEST(FeedTest, DownloadRefusals) {
  struct Case {
    const char* what;
    std::function<void(Feed&)> spoil;
    std::string want;  // "{base}" and "{folder}" are replaced
    bool program_fetched;
  };
  auto other_sig = [](Feed& f) {
    f.Set(f.Folder() + "checksums.txt.sig",
          HttpResponse::Text(200, testfeed::EncodeBase64(testfeed::KeyPair().Sign(f.Checksums()))));
  };
  const std::string invalid = "signature of checksums.txt is INVALID – refusing to update";
  const Case cases[] = {
      {"signed with another key", other_sig, invalid, false},
      {"one byte of the signature changed",
       [](Feed& f) {
         std::string sig = f.Keys().Sign(f.Checksums());
         sig[0] ^= 0x20;
         f.Set(f.Folder() + "checksums.txt.sig", HttpResponse::Text(200, testfeed::EncodeBase64(sig)));
       },
       invalid, false},
      {"checksums replaced after signing",
       [](Feed& f) {
         f.Set(f.Folder() + "checksums.txt",
               HttpResponse::Text(200, SHA256Hex("evil") + "  platterly_linux_amd64\n"));
       },
       invalid, false},
      {"program changed on the server",
       [](Feed& f) {
         f.Set(f.Folder() + "platterly_linux_amd64",
               HttpResponse::Text(200, testfeed::VersionScript("platterly v1.5.0 # evil")));
       },
       "checksum mismatch for platterly_linux_amd64 – refusing to update", true},
      {"program truncated on the way",
       [](Feed& f) {
         auto r = HttpResponse::Text(200, f.Program().substr(0, 10));
         r.content_length = static_cast<std::int64_t>(f.Program().size());
         f.Set(f.Folder() + "platterly_linux_amd64", r);
       },
       "Get \"{base}/v1.5.0/platterly_linux_amd64\": transfer closed", true},
      {"program missing",
       [](Feed& f) { f.Set(f.Folder() + "platterly_linux_amd64", HttpResponse::Text(404, "gone")); },
       "{base}/v1.5.0/platterly_linux_amd64: HTTP 404", true},
      {"program not listed",
       [](Feed& f) {
         std::string sums = std::string(64, 'a') + "  other\n";
         f.Set(f.Folder() + "checksums.txt", HttpResponse::Text(200, sums));
         f.Set(f.Folder() + "checksums.txt.sig",
               HttpResponse::Text(200, testfeed::EncodeBase64(f.Keys().Sign(sums))));
       },
       "platterly_linux_amd64 is not listed in checksums.txt", false},
      {"signature larger than 4 KiB",
       [](Feed& f) { f.Set(f.Folder() + "checksums.txt.sig", HttpResponse::Text(200, std::string(4097, 'A'))); },
       "{base}/v1.5.0/checksums.txt.sig: response too large", false},
      {"checksums larger than 64 KiB",
       [](Feed& f) { f.Set(f.Folder() + "checksums.txt", HttpResponse::Text(200, std::string(65537, '0'))); },
       "{base}/v1.5.0/checksums.txt: response too large", false},
      {"checksums on another port",
       [](Feed& f) {
         f.Set("/releases/version.json",
               HttpResponse::Text(200, f.ManifestText("", "http://127.0.0.1:1/releases/v1.5.0/checksums.txt")));
       },
       "download URL http://127.0.0.1:1/releases/v1.5.0/checksums.txt is not on http://127.0.0.1:",
       false},
      {"program in a subfolder",
       [](Feed& f) {
         f.Set("/releases/version.json",
               HttpResponse::Text(200, f.ManifestText(f.URL("/releases/v1.5.0/sub/platterly"))));
       },
       "download URL {base}/v1.5.0/sub/platterly is outside /releases/v1.5.0/ – refusing to update", false},
      {"signature in another version's folder",
       [](Feed& f) {
         f.Set("/releases/version.json",
               HttpResponse::Text(200, f.ManifestText("", "", f.URL("/releases/v1.4.0/checksums.txt.sig"))));
       },
       "download URL {base}/v1.4.0/checksums.txt.sig is outside /releases/v1.5.0/ – refusing to update", false},
      {"no program for this platform",
       [](Feed& f) {
         std::string text = f.ManifestText();
         text.replace(text.find("linux/amd64"), 11, "linux/arm64");
         f.Set("/releases/version.json", HttpResponse::Text(200, text));
       },
       "release v1.5.0 has no binary for linux/amd64", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Feed feed;
    c.spoil(feed);
    Updater u = feed.MakeUpdater();
    auto m = u.Latest(base::Context());
    ASSERT_TRUE(m) << m.error().Message();
    auto bytes = u.Download(base::Context(), *m);
    ASSERT_FALSE(bytes);
    std::string want = c.want;
    if (auto i = want.find("{base}"); i != std::string::npos) want.replace(i, 6, feed.Base());
    EXPECT_EQ(bytes.error().Message().substr(0, want.size()), want) << bytes.error().Message();
    auto paths = feed.Paths();
    bool fetched = std::find(paths.begin(), paths.end(), "/releases/v1.5.0/platterly_linux_amd64") != paths.end();
    EXPECT_EQ(fetched, c.program_fetched);
  }
}

TEST(FeedTest, ManifestRefusals) {
  struct Case {
    const char* what;
    HttpResponse answer;
    std::string want;  // prefix; "{base}" replaced
  };
  const Case cases[] = {
      {"not JSON", HttpResponse::Text(200, "<html>"), "version.json: parse error at line 1, column 1"},
      {"another product", HttpResponse::Text(200, R"({"name":"other","version":"v9.0.0"})"),
       "version.json does not describe a platterly release"},
      {"no version", HttpResponse::Text(200, R"({"name":"platterly"})"),
       "version.json does not describe a platterly release"},
      {"null document", HttpResponse::Text(200, "null"), "version.json does not describe a platterly release"},
      {"version without v", HttpResponse::Text(200, R"({"name":"platterly","version":"1.5.0"})"),
       "version.json has an invalid version \"1.5.0\""},
      {"version of two parts", HttpResponse::Text(200, R"({"name":"platterly","version":"v1.5"})"),
       "version.json has an invalid version \"v1.5\""},
      {"version of the wrong type", HttpResponse::Text(200, R"({"name":"platterly","version":150})"),
       "version.json: \"version\" must be a string, not a number"},
      {"bad release date",
       HttpResponse::Text(200, R"({"name":"platterly","version":"v1.5.0","released_at":"yesterday"})"),
       "version.json: cannot parse \"yesterday\" as RFC 3339 time"},
      {"an array", HttpResponse::Text(200, "[]"), "version.json: the document is an array, not an object"},
      {"server error", HttpResponse::Text(500, "oops"), "{base}/version.json: HTTP 500"},
      {"larger than 64 KiB", HttpResponse::Text(200, std::string(65537, ' ')),
       "{base}/version.json: response too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Feed feed;
    feed.Set("/releases/version.json", c.answer);
    auto m = feed.MakeUpdater().Latest(base::Context());
    ASSERT_FALSE(m);
    std::string want = c.want;
    if (auto i = want.find("{base}"); i != std::string::npos) want.replace(i, 6, feed.Base());
    EXPECT_EQ(m.error().Message().substr(0, want.size()), want) << m.error().Message();
  }

  // Credentials written into PLATTERLY_BASE_URL are used but never shown.
  {
    Feed feed;
    feed.Set("/releases/version.json", HttpResponse::Text(503, "down"));
    Updater u = feed.MakeUpdater();
    u.BaseURL = fmt::format("http://alice:s3cret@127.0.0.1:{}/releases", feed.Server().Port());
    auto m = u.Latest(base::Context());
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().Message(),
              fmt::format("http://***@127.0.0.1:{}/releases/version.json: HTTP 503", feed.Server().Port()));
    EXPECT_EQ(feed.Server().Requests().at(0).Header("Authorization"), "Basic YWxpY2U6czNjcmV0");
  }

  // Keys are matched as Go's decoder matches them; exactly 64 KiB is fine.
  Feed feed;
  std::string text = R"({"NAME":"platterly","Version":"v1.5.0"})";
  text.resize(65536, ' ');
  feed.Set("/releases/version.json", HttpResponse::Text(200, text));
  auto m = feed.MakeUpdater().Latest(base::Context());
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Version, "v1.5.0");
  EXPECT_TRUE(m->ReleasedAt.IsZero());

  // A base address that may not be used is refused before any request.
  Updater u = feed.MakeUpdater();
  u.BaseURL = "http://releases.example.com";
  EXPECT_EQ(u.Latest(base::Context()).error().Message(),
            "release URL must use HTTPS: http://releases.example.com");
}

TEST(FeedTest, Redirects) {
  Feed feed;
  // A chain of n redirects on the same host ends at version.json.
  auto chain = [&feed](int n) {
    for (int i = 1; i <= n; ++i) {
      std::string next = i == n ? "/releases/version.json" : fmt::format("/hop{}", i + 1);
      feed.Set(fmt::format("/hop{}", i), HttpResponse::Redirect(i % 2 ? next : feed.URL(next), 301 + i % 2));
    }
  };
  Updater u = feed.MakeUpdater();

  chain(4);
  auto four = u.get(base::Context(), feed.URL("/hop1"), kManifestLimit);
  ASSERT_TRUE(four) << four.error().Message();
  EXPECT_EQ(*four, feed.ManifestText());

  chain(5);
  auto five = u.get(base::Context(), feed.URL("/hop1"), kManifestLimit);
  ASSERT_FALSE(five);
  EXPECT_EQ(five.error().Message(), "Get \"/releases/version.json\": too many redirects");

  // To another host (the same server under another name) or scheme.
  const std::string other = feed.Server().LocalhostURL() + "/releases/version.json";
  feed.Set("/releases/version.json", HttpResponse::Redirect(other));
  auto m = u.Latest(base::Context());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(),
            fmt::format("Get \"{}\": refusing redirect to http://localhost:{}", other, feed.Server().Port()));
  EXPECT_EQ(feed.Server().RequestCount(), 5u + 5u + 1u) << "the other host was asked";

  feed.Set("/releases/version.json",
           HttpResponse::Redirect(fmt::format("https://127.0.0.1:{}/x", feed.Server().Port())));
  EXPECT_EQ(u.Latest(base::Context()).error().Message(),
            fmt::format("Get \"https://127.0.0.1:{0}/x\": refusing redirect to https://127.0.0.1:{0}",
                        feed.Server().Port()));
}

TEST(FeedTest, SlowServers) {
  Feed feed;
  auto slow = HttpResponse::Text(200, feed.ManifestText());
  slow.delay = 10s;
  feed.Set("/releases/version.json", slow);

  // The caller's deadline stops a server that does not answer.
  Updater u = feed.MakeUpdater();
  auto start = std::chrono::steady_clock::now();
  auto m = u.Latest(base::Context().WithTimeout(300ms));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(m);
  EXPECT_TRUE(base::Is(m.error(), base::ErrDeadlineExceeded)) << m.error().Message();
  EXPECT_EQ(m.error().Message(), "Get \"" + feed.Base() + "/version.json\": context deadline exceeded");
  EXPECT_LT(took, 3s);

  // The client's own limit covers the body too.
  auto dribble = HttpResponse::Text(200, feed.ManifestText());
  dribble.body_delay = 10s;
  feed.Set("/releases/version.json", dribble);
  u.HTTP = NewHTTPClient(300ms);
  start = std::chrono::steady_clock::now();
  m = u.Latest(base::Context());
  took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(), "Get \"" + feed.Base() +
                                     "/version.json\": context deadline exceeded (Client.Timeout or "
                                     "context cancellation while reading body)");
  EXPECT_LT(took, 3s);

  // Cancelling (Ctrl-C) stops the current request.
  feed.Set("/releases/version.json", slow);
  u.HTTP = NewHTTPClient();
  std::stop_source stop;
  std::jthread canceller([&stop] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  start = std::chrono::steady_clock::now();
  m = u.Latest(base::Context(stop.get_token()));
  took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(m);
  EXPECT_TRUE(base::Is(m.error(), base::ErrCanceled)) << m.error().Message();
  EXPECT_LT(took, 3s);

  // A server that is not there.
  u.BaseURL = "http://127.0.0.1:1";
  m = u.Latest(base::Context());
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().Message().starts_with("Get \"http://127.0.0.1:1/version.json\": ")) << m.error().Message();
}

// The program's limit is 200 MiB: exactly that much is accepted, one byte
// more is refused. The body is streamed, so the server holds none of it.
TEST(FeedTest, ProgramSizeLimit) {
  const std::string piece(1 << 20, 'x');
  for (std::int64_t size : {kProgramLimit, kProgramLimit + 1}) {
    SCOPED_TRACE(size);
    std::string sum;
    {
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
      for (std::int64_t left = size; left > 0; left -= static_cast<std::int64_t>(piece.size()))
        EVP_DigestUpdate(ctx, piece.data(),
                         static_cast<std::size_t>(std::min<std::int64_t>(left, piece.size())));
      unsigned char d[32];
      EVP_DigestFinal_ex(ctx, d, nullptr);
      EVP_MD_CTX_free(ctx);
      for (unsigned char b : d) sum += fmt::format("{:02x}", b);
    }
    Feed feed;
    const std::string sums = sum + "  platterly_linux_amd64\n";
    feed.Set(feed.Folder() + "checksums.txt", HttpResponse::Text(200, sums));
    feed.Set(feed.Folder() + "checksums.txt.sig",
             HttpResponse::Text(200, testfeed::EncodeBase64(feed.Keys().Sign(sums))));
    HttpResponse big;
    big.content_length = size;
    auto left = std::make_shared<std::int64_t>(size);
    big.body_source = [left, &piece] {
      auto n = std::min<std::int64_t>(*left, static_cast<std::int64_t>(piece.size()));
      *left -= n;
      return piece.substr(0, static_cast<std::size_t>(n));
    };
    feed.Set(feed.Folder() + "platterly_linux_amd64", big);

    Updater u = feed.MakeUpdater();
    auto m = u.Latest(base::Context());
    ASSERT_TRUE(m) << m.error().Message();
    auto bytes = u.Download(base::Context(), *m);
    if (size == kProgramLimit) {
      ASSERT_TRUE(bytes) << bytes.error().Message();
      EXPECT_EQ(static_cast<std::int64_t>(bytes->size()), kProgramLimit);
    } else {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().Message(), m->Platforms["linux/amd64"] + ": response too large");
    }
  }
}

TEST(FeedTest, CheckVersionRunsTheProgram) {
  Updater u = New("", "platterly/v1.4.2", "linux/amd64");
  struct Case {
    const char* what;
    std::string program;
    std::string want;  // "" accepted; else the message's start
  };
  const Case cases[] = {
      {"names itself and the version", testfeed::VersionScript("platterly v1.5.0 (abc, 2026-03-05)"), ""},
      {"only the first line counts",
       "#!/bin/sh\nprintf '  platterly v1.5.0\\nplatterly v0.1.0\\n'\n", ""},
      {"older patch version",
       testfeed::VersionScript("platterly v1.4.9"),
       "the downloaded binary reports \"platterly v1.4.9\" instead of platterly v1.5.0 – refusing to update"},
      {"another program", testfeed::VersionScript("smartctl 7.3"),
       "the downloaded binary reports \"smartctl 7.3\" instead of platterly v1.5.0 – refusing to update"},
      {"name alone", testfeed::VersionScript("platterly"),
       "the downloaded binary reports \"platterly\" instead of platterly v1.5.0 – refusing to update"},
      {"control characters are quoted", "#!/bin/sh\nprintf 'platterly\\033[2J v1.5.0\\n'\n",
       "the downloaded binary reports \"platterly\\x1b[2J v1.5.0\" instead of platterly v1.5.0"},
      {"failure status", testfeed::VersionScript("platterly v1.5.0", 3), "the downloaded binary does not run: "},
      {"not a program", "\x7f" "ELF garbage", "the downloaded binary does not run: "},
  };
  TempDirScope tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = u.CheckVersion(base::Context(), c.program, "v1.5.0");
    EXPECT_EQ(r ? std::string() : r.error().Message().substr(0, c.want.size()), c.want)
        << (r ? "" : r.error().Message());
    EXPECT_EQ(tmp.Entries(), 0u);
  }

  // A program that does not end is stopped at the limit (here the caller's
  // shorter deadline) and counts as not running.
  auto start = std::chrono::steady_clock::now();
  auto r = u.CheckVersion(base::Context().WithTimeout(300ms), "#!/bin/sh\nexec sleep 30\n", "v1.5.0");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("the downloaded binary does not run: ")) << r.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(tmp.Entries(), 0u);

  // The limit stops everything the program started, not only the program:
  // a child it leaves behind with the output still open is stopped too.
  const fs::path pid_file =
      tmp.Path().parent_path() / ("platterly-grandchild-" + std::to_string(::getpid()) + ".pid");
  fs::remove(pid_file);
  start = std::chrono::steady_clock::now();
  r = u.CheckVersion(base::Context().WithTimeout(300ms),
                     "#!/bin/sh\nsleep 30 &\necho $! > " + pid_file.string() + "\nexec sleep 30\n", "v1.5.0");
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  std::ifstream pid_in(pid_file);
  pid_t grandchild = 0;
  ASSERT_TRUE(pid_in >> grandchild) << "the program did not start its child";
  fs::remove(pid_file);
  for (int i = 0; i < 100 && testfeed::Running(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(testfeed::Running(grandchild)) << "the program's child " << grandchild << " still runs";
  if (testfeed::Running(grandchild)) ::kill(grandchild, SIGKILL);
  EXPECT_EQ(tmp.Entries(), 0u);

  // The runner sees an executable file of the downloaded bytes.
  u.RunVersion = [](const base::Context&, const std::string& path) -> base::Result<std::string> {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & 0777) != 0755) return base::Fail(base::Error("bad mode"));
    if (!fs::path(path).filename().string().starts_with("platterly-verify-")) return base::Fail(base::Error("bad name"));
    return std::string("platterly v1.5.0\n");
  };
  EXPECT_TRUE(u.CheckVersion(base::Context(), "bytes", "v1.5.0"));
}

// A program that answers and ends at once may leave children behind: one in
// its process group, a daemon that left its session by a double fork (its
// output closed), and one in a session of its own that keeps the output
// open. None of them outlives the check, and the check ends with the
// program, not at the time limit.
TEST(FeedTest, CheckVersionEndsWhatTheProgramLeftBehind) {
  Updater u = New("", "platterly/v1.4.2", "linux/amd64");
  TempDirScope tmp;
  char pids_tmpl[] = "/tmp/update-pids-XXXXXX";
  const fs::path pids = ::mkdtemp(pids_tmpl);
  const std::string dir = pids.string();
  const std::string program =
      "#!/bin/sh\n"
      "sleep 30 &\n"
      "echo $! > " + dir + "/group\n"
      "setsid sh -c 'sleep 30 & echo $! > " + dir + "/daemon' </dev/null >/dev/null 2>&1 &\n"
      "setsid sleep 30 &\n"
      "echo $! > " + dir + "/open\n"
      "while [ ! -s " + dir + "/daemon ]; do sleep 0.01; done\n"
      "echo platterly v1.5.0\n";
  const auto start = std::chrono::steady_clock::now();
  auto r = u.CheckVersion(base::Context(), program, "v1.5.0");
  EXPECT_TRUE(r) << r.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the check waited for the output a child kept open";

  for (const char* name : {"group", "daemon", "open"}) {
    SCOPED_TRACE(name);
    std::ifstream in(pids / name);
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid) << "the program did not start it";
    for (int i = 0; i < 100 && testfeed::Running(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(testfeed::Running(pid)) << pid << " still runs";
    if (testfeed::Running(pid)) ::kill(pid, SIGKILL);
  }
  fs::remove_all(pids);
  EXPECT_EQ(tmp.Entries(), 0u);
}

}  // namespace
}  // namespace platterly::update
