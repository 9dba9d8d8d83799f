// rescue: copies a failing disk into an image file, keeping the rescue map
// beside it so that the same command continues a stopped rescue. The disk
// is only read; only the image and its map are written, and under sudo they
// belong to the invoking user.
#include "cli/rescue.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "api/rescue_build.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/machine.h"
#include "cli/safeguards.h"
#include "report/report.h"

namespace platterly::cli {

namespace {

constexpr std::string_view kRetriesHelp = "extra passes over the unreadable sectors";
constexpr std::string_view kOwnerHelp = "user ID that owns the image and the map";
constexpr std::string_view kFolderFdHelp =
    "open descriptor of the image's folder (given by the privileged helper)";
constexpr std::string_view kRescueJSONUsage =
    "usage: platterly rescue --json <disk> <image file> [-retries N] [-owner UID]";

// Go's strconv.Atoi: an optional sign and decimal digits, within 64 bits.
std::optional<std::int64_t> Atoi(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (negative) {
    if (v > std::uint64_t(INT64_MAX) + 1) return std::nullopt;
    return v == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(v);
  }
  if (v > std::uint64_t(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// lstat, relative to the image's folder, that tells "missing" from other
// failures; errors name the file by its path.
enum class Presence { kMissing, kPresent, kFailed };
struct Looked {
  Presence presence = Presence::kMissing;
  struct stat st {};
  std::optional<base::Error> err;
};
Looked Lookup(int folder, const std::string& name, const std::string& path) {
  Looked l;
  if (::fstatat(folder, name.c_str(), &l.st, AT_SYMLINK_NOFOLLOW) == 0) {
    l.presence = Presence::kPresent;
  } else if (errno == ENOENT) {
    l.presence = Presence::kMissing;
  } else {
    l.presence = Presence::kFailed;
    l.err = base::PathError("lstat", path, errno);
  }
  return l;
}

// filepath.Abs: joined with the working folder when relative, then cleaned
// (no trailing separator, no "." or ".." left where they can be resolved
// lexically).
base::Result<std::string> Absolute(const std::string& path) {
  std::filesystem::path p(path);
  if (p.is_relative()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return base::Fail(base::SystemError(ec.value(), "getwd"));
    p = cwd / p;
  }
  std::string clean = p.lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

double Share(std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return 0;
  return static_cast<double>(part) * 100.0 / static_cast<double>(whole);
}

// The drive being rescued as its map names it: the size, the system's
// model, the drive's own serial (the kernel's record of it, else a USB
// bridge's serial that is the drive's), and only without one the bridge's
// USB identity. Read from what the system already knows: nothing is sent
// to a drive that may be failing.
rescue::Drive SourceOf(system::System& sys, const disk::Disk& d) {
  rescue::Drive s;
  s.Size = d.Size;
  s.Model = rescue::IdentityText(d.Model);
  s.Serial = rescue::IdentityText(sys.DriveSerial(d));
  if (d.USB && s.Serial.empty()) s.Serial = rescue::IdentityText(d.USB->DriveSerial());
  if (d.USB && s.Serial.empty()) {
    s.USB = rescue::IdentityText(
        fmt::format("{:04x}:{:04x} {}", d.USB->VendorID, d.USB->ProductID, d.USB->Serial));
  }
  return s;
}

// A drive as the refusal names it: "PLTR TEST SATA, serial BAD0001",
// "QEMU HARDDISK, USB 46f4:0001 USB0001A"; the size too when asked.
std::string DriveText(const rescue::Drive& d, bool size) {
  std::vector<std::string> parts;
  if (!d.Model.empty()) parts.push_back(d.Model);
  if (size && d.Size > 0) parts.push_back(term::Bytes(static_cast<double>(d.Size)));
  if (!d.Serial.empty()) {
    parts.push_back("serial " + d.Serial);
  } else if (!d.USB.empty()) {
    parts.push_back("USB " + d.USB);
  }
  if (parts.empty()) return "unknown";
  std::string out = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) out += ", " + parts[i];
  return out;
}

// The map's drive, with what it does not name taken from the drive now
// read: what a map once named stays, so a drive seen later through a
// bridge that hides its serial keeps it.
rescue::Drive Merged(rescue::Drive kept, const rescue::Drive& now) {
  if (kept.Size <= 0) kept.Size = now.Size;
  if (kept.Model.empty()) kept.Model = now.Model;
  if (kept.Serial.empty()) kept.Serial = now.Serial;
  if (!kept.Serial.empty()) {
    kept.USB.clear();
  } else if (kept.USB.empty()) {
    kept.USB = now.USB;
  }
  return kept;
}

// The level badge of the summaries: "● LEVEL", bold and in the level's
// colour when colour is on.
std::string Badge(const App& a, health::Level level) {
  std::string code(term::Bold);
  code += report::LevelCode(level);
  return a.paint(code, fmt::format("● {}", level.String()));
}

}  // namespace

folderHandle& folderHandle::operator=(folderHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

folderHandle::~folderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<void> rescueJob::save(const rescue::Map& map) {
  return rescue::SaveMapFileAt(folder.fd(), mapName, mapPath, map, version, img.get(), uid, gid);
}

base::Result<std::pair<std::int64_t, std::int64_t>> App::rescueOwner(const std::string& owner) {
  const std::string sudo_uid = Getenv ? Getenv("SUDO_UID") : "";
  std::string uid_text = owner;
  if (uid_text.empty()) {
    if (!root() || sudo_uid.empty()) return std::pair<std::int64_t, std::int64_t>{-1, -1};
    uid_text = sudo_uid;
  }
  // 4294967295 is chown's "leave unchanged": it is no owner to give a file.
  std::optional<std::int64_t> uid = Atoi(uid_text);
  if (!uid || *uid < 0 || *uid >= 4294967295LL)
    return base::Fail(base::Error(fmt::format("invalid owner {}", base::Quote(uid_text))));

  const std::string sudo_gid = Getenv ? Getenv("SUDO_GID") : "";
  if (!sudo_gid.empty() && sudo_uid == uid_text) {
    if (std::optional<std::int64_t> gid = Atoi(sudo_gid)) return std::pair{*uid, *gid};
  }
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  int rc = ::getpwuid_r(static_cast<uid_t>(*uid), &pw, buf.data(), buf.size(), &found);
  if (found == nullptr) {
    base::Error cause = rc != 0 ? base::SystemError(rc, "user: lookup userid " + uid_text)
                                : base::Error("user: unknown userid " + uid_text);
    return base::Fail(base::Errorf("unknown owner {}: {}", uid_text, cause));
  }
  return std::pair<std::int64_t, std::int64_t>{*uid, static_cast<std::int64_t>(pw.pw_gid)};
}

base::Result<rescueJob> App::prepareRescue(const base::Context& ctx, const disk::Disk& d,
                                           const std::string& image_path,
                                           const std::string& owner, int folder_fd) {
  if (image_path.empty()) return base::Fail(base::Error("an image file is needed"));
  auto abs = Absolute(image_path);
  if (!abs) return base::Fail(abs.error());
  std::filesystem::path as_path(*abs);
  const std::string name = as_path.filename().string();

  rescueJob job;
  // Where Location looks: the folder itself through its descriptor when the
  // helper gave it (its path may name another folder by now), else its
  // resolved path.
  std::string located;
  if (folder_fd >= 0) {
    // A private copy; neither it nor the descriptor given reaches the
    // programs the job starts (mount, for one).
    int own = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (own >= 0) ::fcntl(folder_fd, F_SETFD, FD_CLOEXEC);
    struct stat st {};
    if (own < 0 || ::fstat(own, &st) != 0 || !S_ISDIR(st.st_mode)) {
      if (own >= 0) ::close(own);
      return base::Fail(
          base::Error(fmt::format("invalid -folder-fd {}: not an open folder", folder_fd)));
    }
    job.folder = folderHandle(own);
    job.image = *abs;
    located = fmt::format("/proc/self/fd/{}", own);
  } else {
    const std::string folder = as_path.parent_path().string();
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) {
      return base::Fail(base::Errorf("the folder for the image does not exist: {}",
                                     base::PathError("lstat", folder, errno)));
    }
    std::string real_folder(resolved);
    std::free(resolved);
    int fd = ::open(real_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return base::Fail(base::Errorf("the folder for the image does not exist: {}",
                                     base::PathError("open", real_folder, errno)));
    }
    job.folder = folderHandle(fd);
    job.image = (std::filesystem::path(real_folder) / name).string();
    located = real_folder;
  }
  const std::string shown_folder = std::filesystem::path(job.image).parent_path().string();
  job.disk = d;
  job.mapPath = job.image + ".map";
  job.imageName = name;
  job.mapName = name + ".map";
  job.version = Version;
  auto who = rescueOwner(owner);
  if (!who) return base::Fail(who.error());
  job.uid = who->first;
  job.gid = who->second;

  auto where = Sys->Location(ctx, located);
  if (!where) return base::Fail(where.error());
  if (std::find(where->Disks.begin(), where->Disks.end(), d.ID) != where->Disks.end()) {
    return base::Fail(base::Error(
        fmt::format("{} is on {} itself – the image must go to another disk", shown_folder, d.ID)));
  }

  const int dir = job.folder.fd();
  Looked image = Lookup(dir, job.imageName, job.image);
  Looked map = Lookup(dir, job.mapName, job.mapPath);
  if (image.presence == Presence::kMissing && map.presence == Presence::kPresent) {
    return base::Fail(base::Error(
        fmt::format("the map {} exists, but its image {} is missing", job.mapPath, job.image)));
  }
  if (image.presence == Presence::kFailed) return base::Fail(*image.err);
  if (image.presence == Presence::kPresent && map.presence != Presence::kPresent) {
    return base::Fail(base::Error(fmt::format(
        "{} already exists – choose a new name, or delete it to start over", job.image)));
  }
  if (image.presence == Presence::kMissing && map.presence == Presence::kFailed)
    return base::Fail(*map.err);

  if (image.presence == Presence::kMissing) {
    // A new rescue.
    if (where->Free < d.Size) {
      return base::Fail(
          base::Error(fmt::format("not enough free space for the image: it needs {}, {} is free",
                                  term::Bytes(static_cast<double>(d.Size)),
                                  term::Bytes(static_cast<double>(where->Free)))));
    }
    // Created exclusively: when this fails, nothing here is ours to remove.
    auto fd = rescue::openOwnFileAt(dir, job.imageName, job.image, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (!fd) return base::Fail(fd.error());
    job.img = std::make_unique<rescue::ImageFile>(*fd, job.image);
    job.m = rescue::NewMap(d.Size);
    job.m.Source = SourceOf(*Sys, d);
    std::optional<base::Error> err;
    if (::ftruncate(*fd, d.Size) != 0) err = base::PathError("truncate", job.image, errno);
    if (!err && (job.uid != -1 || job.gid != -1) &&
        ::fchown(*fd, static_cast<uid_t>(job.uid), static_cast<gid_t>(job.gid)) != 0)
      err = base::PathError("chown", job.image, errno);
    if (!err) {
      if (auto saved = job.save(job.m); !saved) err = saved.error();
    }
    if (err) {
      (void)job.img->Close();
      ::unlinkat(dir, job.imageName.c_str(), 0);
      ::unlinkat(dir, job.mapName.c_str(), 0);
      return base::Fail(*err);
    }
    return job;
  }

  // Both exist: continue, when the image is a plain file of the disk's size,
  // or shorter: GNU ddrescue, stopped, leaves an image that ends with the
  // last byte it wrote, and its map covers the whole disk all the same.
  const auto not_image = [&] {
    return base::Error(fmt::format("{} is not an image of {} ({})", job.image, d.ID,
                                   term::Bytes(static_cast<double>(d.Size))));
  };
  if (!S_ISREG(image.st.st_mode) || image.st.st_size > d.Size) return base::Fail(not_image());
  // A folder on a file system mounted read-only (a write-protect switch, a
  // hibernated NTFS, ext4 after an error) lets nothing be written, yet its
  // map still reads: the job goes on without the image, and the run stops
  // where a continued rescue proves its folder, with the map's figures and
  // the folder's way on.
  auto img = rescue::ImageFile::OpenAt(dir, job.imageName, job.image);
  if (img) {
    job.img = std::move(*img);
  } else if (img.error().Is(std::errc::read_only_file_system)) {
    job.unwritable = img.error();
  } else {
    return base::Fail(img.error());
  }
  auto fail = [&](base::Error err) -> base::Result<rescueJob> {
    if (job.img) (void)job.img->Close();
    return base::Fail(std::move(err));
  };
  auto m = rescue::ReadMapFileAt(dir, job.mapName, job.mapPath, d.Size);  // "reading <map>: <cause>"
  if (!m) return fail(m.error());
  job.m = std::move(*m);

  // Linux gives the name of a drive that dropped off the bus to the next
  // one attached: a map of another drive is refused before anything is
  // read or written.
  const rescue::Drive now = SourceOf(*Sys, d);
  if (rescue::OtherDrive(job.m.Source, now)) {
    const bool sizes = job.m.Source.Size > 0 && job.m.Source.Size != now.Size;
    return fail(base::Error(fmt::format(
        "{} was made from another drive ({}) than {} ({}) – connect that drive, or choose a new "
        "name for the image",
        job.mapPath, DriveText(job.m.Source, sizes), d.ID, DriveText(now, sizes))));
  }
  job.m.Source = Merged(std::move(job.m.Source), now);

  struct stat st = image.st;
  if (job.img && ::fstat(job.img->Fd(), &st) != 0) return fail(base::PathError("stat", job.image, errno));
  if (st.st_size < d.Size) {
    // Extended (sparsely) only when the map claims no byte past its end,
    // which the extension would make zeros. The refusal says so: the image
    // is this disk's, cut short (copied in part, or its disk ran full).
    std::int64_t rescued_end = 0;
    for (const rescue::Area& a : job.m.Areas)
      if (char(a.Status) == char(rescue::kRescued)) rescued_end = a.End();
    if (rescued_end > st.st_size) {
      return fail(base::Error(fmt::format(
          "{} is shorter than its map: the map calls bytes up to {} rescued, the image holds {} bytes",
          job.image, term::Thousands(rescued_end), term::Thousands(st.st_size))));
    }
    if (job.img && ::ftruncate(job.img->Fd(), d.Size) != 0)
      return fail(base::PathError("truncate", job.image, errno));
  }
  job.resumed = true;
  return job;
}

std::pair<std::optional<rescue::Result>, std::optional<base::Error>> App::runRescue(
    const base::Context& ctx, rescueJob& job, int retries, const stepFunc& step,
    const rescue::ProgressFunc& progress) {
  const disk::Disk& d = job.disk;
  auto close_image = [&] {
    if (job.img) (void)job.img->Close();  // every byte kept was flushed by the last save
  };
  // Asked without the command's cancellation, so a stop cannot slip past it.
  if (auto refused = refuseOwnDisk(*this, base::Context(), d); !refused) {
    close_image();
    return {std::nullopt, refused.error()};
  }
  // A continued rescue proves that its folder still takes the image and
  // its map before the disk is unmounted or read: while the folder fails,
  // the run stops here with the verdict of a run whose save failed, and
  // no read is thrown away. A new one's first save came before. An image
  // its read-only folder would not open for writing fails the proof as it
  // is.
  if (job.resumed) {
    auto save = [&job](const rescue::Map& m) -> base::Result<void> {
      if (job.unwritable) return base::Fail(*job.unwritable);
      return job.save(m);
    };
    if (auto failed = rescue::Prove(job.m, save)) {
      close_image();
      return {std::move(failed->first), std::move(failed->second)};
    }
  }
  step(fmt::format("Unmounting {} …", d.ID));
  if (auto r = Sys->Volumes().Unmount(d.ID); !r) {
    close_image();
    return {std::nullopt,
            base::Errorf("{} could not be unmounted – quit the apps that use it and try again ({})",
                         d.ID, r.error())};
  }
  auto mount_again = [&] {
    step(fmt::format("Mounting {} again …", d.ID));
    (void)Sys->Volumes().Mount(d.ID);
  };
  auto dev = Sys->OpenRaw(d);
  if (!dev) {
    mount_again();
    close_image();
    return {std::nullopt, rawAccessErr(dev.error())};
  }
  step(fmt::format("Reading {} …", d.ID));
  rescue::Config config;
  config.BlockSize = d.BlockSize;
  config.Retries = retries;
  auto out = rescue::Run(
      ctx, **dev, *job.img, job.m, Now, [&job](const rescue::Map& m) { return job.save(m); },
      progress, config);
  // The imaging only knows that the disk went away; the command says which
  // and what to do (the verdict's sentence, which gives the folder's way on
  // too when a save failed after it), followed by that save's error.
  if (out.first && out.first->Gone && out.second) {
    std::vector<base::Error> parts{base::Error(out.first->Verdict(d.ID).second, {system::ErrGone})};
    for (const base::Error& cause : out.second->Causes())
      if (!cause.Is(system::ErrGone)) parts.push_back(cause);
    out.second = parts.size() == 1 ? parts.front() : base::Join(std::move(parts));
  }
  (void)(*dev)->Close();
  mount_again();
  close_image();
  return out;
}

int App::cmdRescue(const base::Context& ctx, const std::vector<std::string>& args) {
  FlagSet flags = newFlags("rescue", std::string(kRescueUsage));
  std::int64_t* retries = flags.Int("retries", 1, std::string(kRetriesHelp));
  Interspersed parsed = parseInterspersed(flags, args);
  if (parsed.Err) return 2;
  if (parsed.Args.size() != 2 || *retries < 0 || *retries > 100) {
    flags.Usage(flags);
    return 2;
  }
  const std::string& disk_arg = parsed.Args[0];
  const std::string& image_arg = parsed.Args[1];
  if (needRoot("The rescue needs root privileges for raw device access",
               "rescue " + disk_arg + " " + image_arg))
    return 1;

  auto found = Sys->GetDisk(ctx, disk_arg);
  if (!found) return fail(found.error());
  const disk::Disk& d = *found;
  auto prepared = prepareRescue(ctx, d, image_arg, "");
  if (!prepared) return fail(prepared.error());
  rescueJob& job = *prepared;

  report::Printer printer(out(), Style.Color);
  printer.Header(report::Title({"Rescue " + d.ID, d.Model, term::Bytes(static_cast<double>(d.Size))}));
  println(
      paint(term::Dim, "  Only reads " + d.ID +
                           ". Readable data goes to the image, unreadable sectors stay zeros."));
  println(paint(term::Dim, "  Press Ctrl-C to stop – the same command continues later."));
  if (job.resumed) {
    println(paint(term::Dim,
                  fmt::format("  Continuing: {} of {} rescued so far.",
                              term::Bytes(static_cast<double>(job.m.Total({rescue::kRescued}))),
                              term::Bytes(static_cast<double>(d.Size)))));
  }
  println("");
  out().flush();

  progress line(this);
  auto step = [&](const std::string& message) {
    line.clear();
    logf("{}", message);
  };
  auto show = [&](rescue::Event e) {
    std::string remaining;
    if (e.ETA.count() > 0) remaining = "  remaining ≈ " + term::Duration(e.ETA.count());
    line.show(false, "  {} {:5.1f} %  {}  unreadable: {}{}", term::Pad(e.Phase.String(), 8),
              Share(e.Rescued + e.Bad, e.Size), term::MBps(e.Rate),
              term::Bytes(static_cast<double>(e.Bad)), remaining);
  };
  auto [result, err] = runRescue(ctx, job, static_cast<int>(*retries), step, show);
  line.clear();

  if (err) (void)fail(*err);
  if (!result) return 1;
  const rescue::Result& r = *result;

  // After a failed save the same command is no way on: the verdict says
  // what is.
  if (r.Interrupted && !r.SaveFailed)
    println(paint(term::Yellow, "  Stopped – run the same command again to continue."));
  printer.Row("Rescued",
              fmt::format("{} of {} ({:.1f} %) in {}", term::Bytes(static_cast<double>(r.Rescued)),
                          term::Bytes(static_cast<double>(r.Size)), Share(r.Rescued, r.Size),
                          term::Duration(r.Elapsed.count())));
  printer.Row("Unreadable", term::Bytes(static_cast<double>(r.Bad)));
  const std::size_t shown = std::min<std::size_t>(r.BadAreas.size(), 10);
  for (std::size_t i = 0; i < shown; ++i) {
    const rescue::Area& a = r.BadAreas[i];
    printer.Continue(paint(
        term::Red, fmt::format("at {} (byte {}): {}", term::Bytes(static_cast<double>(a.Pos)),
                               term::Thousands(a.Pos), term::Bytes(static_cast<double>(a.Size)))));
  }
  if (r.BadAreas.size() > shown)
    printer.Continue(fmt::format("… and {} more areas", r.BadAreas.size() - shown));
  printer.Row("Image", job.image);
  printer.Row("Map", job.mapPath);
  auto [level, verdict] = r.Verdict(d.ID);
  printer.Row("Result", Badge(*this, level) + "  " + verdict);
  println("");
  out().flush();

  if (err) return 1;
  if (r.Interrupted) return 130;
  return r.Bad == 0 ? 0 : 3;
}

int App::jsonRescue(const base::Context& ctx, const std::vector<std::string>& args) {
  api::Stream s(Stdout);
  FlagSet flags = jsonFlags(*this, "rescue");
  std::int64_t* retries = flags.Int("retries", 1, std::string(kRetriesHelp));
  std::string* owner = flags.String("owner", "", std::string(kOwnerHelp));
  std::int64_t* folder_fd = flags.Int("folder-fd", -1, std::string(kFolderFdHelp));
  streamStart start =
      checkStream(*this, *Sys, s, flags, args,
                  streamChecks{
                      .Word = "rescue",
                      .Usage = std::string(kRescueJSONUsage),
                      .Positional = 2,
                      .Ranges = [&] { return *retries >= 0 && *retries <= 100; },
                      .RootText = "the rescue needs administrator rights for raw device access",
                  });
  if (!start.Disk) return start.Status;
  const disk::Disk& d = *start.Disk;

  if (*folder_fd < -1 || *folder_fd > INT_MAX) {
    return streamFail(s, base::Error(fmt::format("invalid -folder-fd {}", *folder_fd)), 2);
  }
  auto prepared =
      prepareRescue(ctx, d, start.Args[1], *owner, static_cast<int>(*folder_fd));
  if (!prepared) return streamFail(s, prepared.error(), 1);
  rescueJob& job = *prepared;

  eventThrottle throttle(Now);
  std::optional<rescue::Phase> last_phase;
  auto step = [&](const std::string& message) {
    s.Emit(api::Event{.Type = api::kStep, .Message = message});
  };
  auto progress = [&](rescue::Event e) {
    // A new phase always goes out, so the app sees every phase begin.
    const bool changed = !last_phase || *last_phase != e.Phase;
    if (!throttle.Due(changed)) return;
    last_phase = e.Phase;
    s.Emit(api::Event{
        .Type = api::kProgress,
        .Phase = std::string(e.Phase.String()),
        .Done = e.Rescued,
        .Total = e.Size,
        .BytesPerSecond = e.Rate,
        .Percent = Share(e.Rescued + e.Bad, e.Size),
        .EtaSeconds = std::chrono::duration<double>(e.ETA).count(),
        .ReadErrors = e.Errors,
        .BadBytes = e.Bad,
        .Map = e.Map ? e.Map->Overview(320) : std::string(),
        .Position = e.Pos,
    });
  };
  auto [result, err] = runRescue(ctx, job, static_cast<int>(*retries), step, progress);
  if (result) {
    auto [level, verdict] = result->Verdict(d.ID);
    s.Emit(api::Event{
        .Type = api::kResult,
        .Rescue = api::NewRescue(*result, job.image, job.mapPath, job.resumed, level, verdict)});
  }
  if (err) return streamFail(s, *err, 1);
  if (!result) return 1;  // the imaging always gives a result or an error
  if (result->Interrupted) return 130;
  return result->Bad == 0 ? 0 : 3;
}

}  // namespace platterly::cli
