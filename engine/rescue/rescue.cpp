#include "rescue/rescue.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "rescue/files.h"
#include "rescue/stores.h"
#include "system/presence.h"
#include "term/term.h"

namespace platterly::rescue {

const base::Error ErrWriteImage = base::Error::Sentinel("writing the image");

base::Error errWrite(const base::Error& cause) {
  return base::Error(fmt::format("writing the image: {}", cause.Message()), {cause, ErrWriteImage});
}

base::Result<void> Config::Validate(std::int64_t size) const {
  if (BlockSize < 1 || (BlockSize & (BlockSize - 1)) != 0)
    return base::Fail(base::Error(fmt::format("invalid block size {}", BlockSize)));
  if (size < BlockSize || size % BlockSize != 0)
    return base::Fail(base::Error(
        fmt::format("the disk size {} is not a multiple of the block size {}", size, BlockSize)));
  if (ReadLen < 0 || (ReadLen > 0 && ReadLen % BlockSize != 0))
    return base::Fail(
        base::Error(fmt::format("read length {} is not a multiple of the block size", ReadLen)));
  if (Retries < 0 || Retries > 100)
    return base::Fail(base::Error("retries must be between 0 and 100"));
  if (MaxSkip < 0) return base::Fail(base::Error("the maximum skip must not be negative"));
  return base::Ok();
}

bool Result::Complete() const { return Pending == 0 && !SaveFailed && !Gone; }

FolderTrouble FolderTroubleOf(const base::Error& err) {
  const std::error_code code = err.FindCode();
  if (code == std::errc::no_space_on_device || code == std::error_code(EDQUOT, std::generic_category()))
    return FolderTrouble::kFull;
  if (code == std::errc::read_only_file_system) return FolderTrouble::kReadOnly;
  return FolderTrouble::kOther;
}

std::string WentAway(std::string_view disk_id) {
  return fmt::format("{} went away during the rescue – reconnect it and run the same command to continue",
                     disk_id);
}

namespace {

// What a folder did when a store or save failed, and the way on from the
// image and map as last saved. With gone the way on follows "reconnect
// it", which names the disk: the folder is named where "it" stood.
struct FolderWayOn {
  std::string what, way;
};
FolderWayOn WayOn(FolderTrouble folder, bool kept, bool gone) {
  switch (folder) {
    case FolderTrouble::kFull:
      return {"the folder's disk is full", std::string("make room on ") + (gone ? "the folder's disk" : "it") +
                                               " and run the same command to continue"};
    case FolderTrouble::kReadOnly:
      // A file system turns read-only under a file open for writing only
      // by itself, after an error (ext4 after a failing disk's): the way
      // on may well be another disk.
      return {"the folder has become read-only",
              std::string("make ") + (gone ? "the folder" : "it") +
                  " writable again and run the same command to continue, or " +
                  (kept ? "copy the image and its map together to a folder on a healthy disk and continue the "
                          "rescue there"
                        : "run the rescue again into a folder on a healthy disk")};
    case FolderTrouble::kNone:
    case FolderTrouble::kOther:
      break;
  }
  if (!kept) return {"the image and map could not be saved", "run the rescue again into a folder on a healthy disk"};
  return {"the folder failed to take the image and its map",
          "copy both together to a folder on a healthy disk and continue the rescue there"};
}

// The counts of a result: those of the map as last saved.
Result Counted(const Map& saved) {
  Result r;
  r.Size = saved.Size;
  r.Rescued = saved.Total({kRescued});
  r.Bad = saved.Total({kBad});
  r.Pending = saved.Total({kUntried, kFailed, kTrimmed});
  r.BadAreas = saved.Find(kBad);
  return r;
}

}  // namespace

std::pair<health::Level, std::string> Result::Verdict(std::string_view disk_id) const {
  // The folder filled or failed. The map in it is the one last saved, and
  // the image was flushed before it was saved: the same command continues
  // from them, in that folder once it takes them again, or from a copy of
  // both on another disk. A disk that went away too must be back for
  // either.
  const FolderTrouble folder = SaveFailed && Folder == FolderTrouble::kNone ? FolderTrouble::kOther : Folder;
  if (folder != FolderTrouble::kNone) {
    const FolderWayOn w = WayOn(folder, Kept(), Gone);
    if (Gone)
      return {health::BAD,
              fmt::format("{} went away during the rescue and {} – reconnect it, then {}", disk_id, w.what, w.way)};
    return {health::BAD, w.what + " – " + w.way};
  }
  // Whatever the map says is pending or bad, the disk is not there to
  // finish it: what to do is bring it back.
  if (Gone) return {health::UNKNOWN, WentAway(disk_id)};
  if (Pending > 0) return {health::UNKNOWN, "not finished – run the same command again to continue"};
  if (Bad > 0)
    return {health::BAD, term::Bytes(static_cast<double>(Bad)) +
                             " could not be read – those sectors are zeros in the image"};
  return {health::GOOD, "everything was rescued"};
}

std::optional<std::pair<Result, base::Error>> Prove(const Map& m, const SaveFunc& save) {
  auto saved = save(m);
  if (saved) return std::nullopt;
  // The map on disk is the one the run was given, or this very map (a save
  // whose only failure was the folder's flush): the counts are the same.
  Result r = Counted(m);
  r.SaveFailed = true;
  r.Folder = FolderTroubleOf(saved.error());
  return std::pair{std::move(r), saved.error()};
}

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Memory for chunks read and not yet stored in the image: four chunks of the
// default read length (and at most that many chunks of a shorter one), so
// that neither reading nor storing waits for the other after every chunk.
// More did not help, but cost: at the speed of memory the chunks no longer
// stayed in the processor's cache between the read that fills them and the
// store that copies them, and the reads alone went a fifth slower with 16.
constexpr std::int64_t kStoreBytes = 4 * kDefaultReadLen;
constexpr int kMaxStores = 4;

// A sector read of the scrape that turns slow: one that took longer than
// kSlowFactor times the device's ordinary sector read in this run (the
// median of its last kOrdinaryReads sector reads that worked and were not
// slow), and never less than kSlowFloor. The floor lies well above a slow
// disk's turn (11 ms at 5400 rpm) and far below the seconds a failing
// drive spends on its own retries. A healthy read on a busy machine can
// pass it, so it takes kSlowInARow slow reads in a row: in a guest on a
// loaded machine, 67 of 99,000 healthy sector reads (1.4 ms as a rule)
// took 50 to 170 ms, at most three of them in a row. A read that is slow
// never counts towards the ordinary time, so a run that begins in a slow
// area (a continued one) judges it against the floor, not against itself;
// a device whose every sector read is slower than the floor then only has
// each edge and inside put off after its first kSlowInARow reads, and
// reads no sector more.
constexpr Duration kSlowFloor = std::chrono::milliseconds(50);
constexpr std::int64_t kSlowFactor = 10;
constexpr int kSlowInARow = 6;
constexpr std::size_t kOrdinaryReads = 32;

// Tells the slow sector reads from the ordinary ones.
class SlowReads {
 public:
  // Whether a sector read that worked and took `took` was slow; one that
  // was not counts towards the ordinary time.
  bool Slow(Duration took) {
    if (took > Limit()) return true;
    ordinary_[static_cast<std::size_t>(count_ % kOrdinaryReads)] = took;
    ++count_;
    return false;
  }

 private:
  Duration Limit() const {
    if (count_ == 0) return kSlowFloor;
    std::array<Duration, kOrdinaryReads> v = ordinary_;
    const auto n = static_cast<std::ptrdiff_t>(std::min<std::int64_t>(count_, kOrdinaryReads));
    std::nth_element(v.begin(), v.begin() + n / 2, v.begin() + n);
    const Duration median = v[static_cast<std::size_t>(n / 2)];
    // A clock that jumped can make a read look as long as a duration holds.
    if (median > Duration::max() / kSlowFactor) return Duration::max();
    return std::max(kSlowFloor, median * kSlowFactor);
  }

  std::array<Duration, kOrdinaryReads> ordinary_{};
  std::int64_t count_ = 0;  // sector reads counted so far
};

// How a walk over sectors ended.
enum class Walked { kAll, kFailed, kSlow };

// Why a pass stopped early.
struct Stop {
  enum Kind { kCanceled, kWrite, kSave, kGone } kind;
  base::Error err;
};

class runner {
 public:
  runner(const base::Context& ctx, system::RawDevice& source, system::RawWritable& dest, Map& m,
         std::function<Clock::time_point()> now, SaveFunc save, ProgressFunc progress,
         Config config, int slots)
      : ctx_(ctx),
        source_(source),
        m_(m),
        now_(std::move(now)),
        save_(std::move(save)),
        progress_(std::move(progress)),
        cfg_(config),
        start_(now_()),
        last_save_(start_),
        saved_(m),
        pending_(static_cast<std::size_t>(slots)),
        presence_(source),
        stores_(dest, cfg_.ReadLen, slots) {
    tally_ = m_.Count();
  }

  // The memory for the chunks could be had.
  bool ok() const { return stores_.ok(); }

  // Runs the passes from the map's phase on; what stopped them, if anything.
  std::optional<Stop> passes() {
    for (std::int64_t p = std::max<std::int64_t>(m_.Phase.Value(), 0); p <= kRetry.Value(); ++p) {
      m_.Phase = Phase(p);
      std::optional<Stop> stop;
      switch (p) {
        case 0: stop = copyForward(); break;
        case 1: stop = copyBackward(); break;
        case 2: stop = scrape(); break;
        default: stop = retry(); break;
      }
      // A failed store of the image happened before whatever stopped the
      // pass afterwards.
      if (auto failed = settle()) stop = failed;
      if (stop) return stop;
      if (auto r = save(); !r) return Stop{Stop::kSave, r.error()};
      last_save_ = now_();
    }
    // A disk that left during the last reads may not have failed enough of
    // them to be asked.
    if (!unsure_.empty() && presence_.Gone()) return left();
    return std::nullopt;
  }

  // Saves the map through the callback; a save that holds becomes the map
  // the result counts, and so does one that failed only to flush the
  // folder after the new map took the old one's place.
  base::Result<void> save() {
    auto r = save_(m_);
    save_failed_ = !r;
    if (r || r.error().Is(ErrMapReplaced)) saved_ = m_;
    if (!r) failedAt(r.error());
    return r;
  }

  // A store or save that failed: the first says what the folder did.
  void failedAt(const base::Error& err) {
    if (folder_ == FolderTrouble::kNone) folder_ = FolderTroubleOf(err);
  }

  // From the map as last saved, which is the map itself unless the last
  // save failed.
  Result result() const {
    Result r = Counted(saved_);
    r.Errors = errors_;
    r.Elapsed = now_() - start_;
    r.SaveFailed = save_failed_;
    r.Folder = folder_;
    return r;
  }

 private:
  // One read of n bytes at p, whose range has the status before, and on
  // success the same bytes into the image. Yields whether it read, or why
  // the pass must stop.
  //
  // The image is written by the writer thread while this thread goes on:
  // the caller marks the range rescued and reports it, and the next reads
  // run while the bytes are stored. Before anything more is counted, no
  // store may have failed; one that did takes back the ranges of itself and
  // of every store after it, and the position before it (settle), so the
  // map never holds more than the image. Before the map is saved, every
  // store has ended. The source is read on this thread, where the reads
  // start as they did when every store came before the next read.
  std::expected<bool, Stop> read(std::int64_t n, std::int64_t p, Status before) {
    if (auto err = ctx_.Err()) return std::unexpected(Stop{Stop::kCanceled, *err});
    std::span<std::uint8_t> buf = stores_.Next().first(static_cast<std::size_t>(n));
    if (stores_.Failed()) return std::unexpected(*settle());
    const Clock::time_point began = now_();
    auto r = source_.ReadAt(buf, p);
    took_ = now_() - began;
    if (stores_.Failed()) return std::unexpected(*settle());
    // The end of the data after all n bytes counts as success; a short read
    // is a failure even without an error.
    if (r.n != n || (r.err && !r.err->Is(system::ErrEOF))) {
      switch (presence_.Failed(r.err)) {
        case system::Presence::Answer::kGone:
          return std::unexpected(left());
        case system::Presence::Answer::kThere:
          unsure_.clear();
          break;
        case system::Presence::Answer::kFailed:
          unsure_.push_back(Store{p, n, before, m_.Pos});
          break;
      }
      ++errors_;
      return false;
    }
    presence_.Worked();
    unsure_.clear();
    pending_[static_cast<std::size_t>(stores_.Pushed()) % pending_.size()] = Store{p, n, before, m_.Pos};
    stores_.Push(p, n);
    read_bytes_ += n;
    return true;
  }

  // Waits for every store; when one failed, takes back what the map said of
  // its range and of the ranges stored after it, and the position, and
  // yields the stop (the same one again on later calls).
  std::optional<Stop> settle() {
    if (write_failed_) return write_failed_;
    auto failed = stores_.Drain();
    if (!failed) return std::nullopt;
    // A store's record is kept until a later one takes its place, which
    // needs a free slot: every store from the failed one on still has its.
    for (std::int64_t i = stores_.Pushed() - 1; i >= failed->store; --i) {
      const Store& s = pending_[static_cast<std::size_t>(i) % pending_.size()];
      m_.Set(s.pos, s.len, s.before, &tally_);
      read_bytes_ -= s.len;
    }
    m_.Pos = pending_[static_cast<std::size_t>(failed->store) % pending_.size()].pos_before;
    write_failed_ = Stop{Stop::kWrite, errWrite(failed->err)};
    failedAt(write_failed_->err);
    return write_failed_;
  }

  // The source went away. The reads that failed since the last one that
  // worked, or since the source last said it was there, may have failed
  // because it was leaving: a good sector recorded bad stays out of the
  // image for good (and one recorded "*" is read sector by sector, twice,
  // on the next run), while a bad one put back costs one read more. So
  // they are taken back, latest first, so that a range read twice gets
  // the status it had before the first; the position goes back to where
  // the first of them began. A read that told it is never recorded.
  Stop left() {
    for (auto it = unsure_.rbegin(); it != unsure_.rend(); ++it) m_.Set(it->pos, it->len, it->before, &tally_);
    if (!unsure_.empty()) m_.Pos = unsure_.front().pos_before;
    errors_ -= static_cast<std::int64_t>(unsure_.size());
    unsure_.clear();
    return Stop{Stop::kGone, system::ErrGone};
  }

  // Progress at position x, and a save when SaveEvery has passed.
  std::optional<Stop> tick(std::int64_t x) {
    m_.Pos = x;
    const Clock::time_point now = now_();
    if (progress_) {
      Event ev;
      ev.Phase = m_.Phase;
      ev.Pos = x;
      ev.Rescued = tally_.Of(kRescued);
      ev.Bad = tally_.Of(kBad);
      ev.Pending = tally_.Of(kUntried) + tally_.Of(kFailed) + tally_.Of(kTrimmed);
      ev.Size = m_.Size;
      const double secs = std::chrono::duration<double>(now - start_).count();
      ev.Rate = secs > 0 ? static_cast<double>(read_bytes_) / secs : 0;
      if ((m_.Phase == kCopy || m_.Phase == kReverse) && ev.Rate > 0) {
        const double ns = static_cast<double>(tally_.Of(kUntried)) / ev.Rate * 1e9;
        // A crawling disk can take longer than a duration holds: saturate.
        ev.ETA = ns >= 9.2e18 ? Duration::max() : Duration(static_cast<std::int64_t>(ns));
      }
      ev.Errors = errors_;
      ev.Map = &m_;
      progress_(ev);
    }
    if (now - last_save_ >= cfg_.SaveEvery) {
      last_save_ = now;
      if (auto failed = settle()) return failed;
      if (auto r = save(); !r) return Stop{Stop::kSave, r.error()};
    }
    return std::nullopt;
  }

  // Forward over the untried areas from the position on, in ReadLen-aligned
  // reads, jumping ahead further after each failure in a row.
  std::optional<Stop> copyForward() {
    std::int64_t skip = 0;
    for (;;) {
      // The first untried area that ends after the position: the search
      // starts at the area holding it.
      const Area* area = nullptr;
      for (auto it = std::partition_point(m_.Areas.begin(), m_.Areas.end(),
                                          [&](const Area& a) { return a.End() <= m_.Pos; });
           it != m_.Areas.end(); ++it)
        if (char(it->Status) == '?') {
          area = &*it;
          break;
        }
      if (area == nullptr) return std::nullopt;
      const std::int64_t start = std::max(area->Pos, m_.Pos);
      const std::int64_t len = std::min(area->End() - start, cfg_.ReadLen - start % cfg_.ReadLen);
      auto ok = read(len, start, kUntried);
      if (!ok) return ok.error();
      std::int64_t next = start + len;
      if (*ok) {
        m_.Set(start, len, kRescued, &tally_);
        skip = 0;
      } else {
        m_.Set(start, len, kFailed, &tally_);
        const std::int64_t doubled = skip > kMax / 2 ? kMax : 2 * skip;
        skip = std::min(cfg_.MaxSkip, std::max(doubled, cfg_.ReadLen));
        next = skip > kMax - next ? kMax : next + skip;
        next = std::min(next - next % cfg_.BlockSize, m_.Size);
      }
      if (auto stop = tick(next)) return stop;
    }
  }

  // Backward over what the forward pass left untried, last chunk first.
  std::optional<Stop> copyBackward() {
    // No untried byte lies at or after it: each read takes the end of the
    // last untried area, and the pass makes no area untried.
    std::int64_t below = m_.Size;
    for (;;) {
      const Area* area = nullptr;
      for (auto it = std::partition_point(m_.Areas.begin(), m_.Areas.end(),
                                          [&](const Area& a) { return a.Pos < below; });
           it != m_.Areas.begin();) {
        --it;
        if (char(it->Status) == '?') {
          area = &*it;
          break;
        }
      }
      if (area == nullptr) return std::nullopt;
      const std::int64_t last = area->End() - 1;
      const std::int64_t start = std::max(area->Pos, last - last % cfg_.ReadLen);
      const std::int64_t len = area->End() - start;
      auto ok = read(len, start, kUntried);
      if (!ok) return ok.error();
      m_.Set(start, len, *ok ? kRescued : kFailed, &tally_);
      below = start;
      if (auto stop = tick(start)) return stop;
    }
  }

  // The failed chunks of the copy passes, sector by sector: the edges of
  // every one first, then the insides in disk order. The readable sectors
  // beside and behind a bad cluster mostly lie at those edges; read in disk
  // order they came only after every slow failing read before them (on a
  // drive that takes seconds per failure, hours behind one large bad
  // region).
  //
  // An edge or inside whose reads turn slow is put off when it has read
  // kSlowInARow slow sectors in a row, and goes on after every other edge
  // and inside: on a failing drive the bad sectors sit in weak areas that
  // read slowly, and read one by one where they lie, two such chunks held up
  // everything after them for minutes (0.3 s a sector, 800 sectors a chunk).
  // What was put off keeps its status ("*" beside a "+" for an edge, "/"
  // for an inside), so a continued run takes it up in the same order.
  //
  // Each sector is still read once, so the failures are as many as before,
  // only later.
  std::optional<Stop> scrape() {
    for (const bool pace : {true, false}) {
      for (const Area& a : m_.Find(kFailed))
        if (auto stop = trim(a, pace)) return stop;
      if (auto stop = sectors(kTrimmed, pace)) return stop;
    }
    return std::nullopt;
  }

  // The edges of one failed area, as GNU ddrescue trims: block by block
  // forward from its start until a block fails, then backward from its end
  // until a block fails; with pace, an edge also stops where it turns slow.
  // When both edges stopped at a failure, the failed blocks are "-" and what
  // lies between them "/", which says in the map file that the area's edges
  // are done, so that a continued run goes on with its inside; an edge that
  // stopped where it turned slow leaves the rest "*". An edge next to a "-"
  // is taken as done (a run stopped between the two edges left it so). The
  // blocks are those that a read in disk order from the area's start takes.
  std::optional<Stop> trim(const Area& a, bool pace) {
    const std::int64_t bs = cfg_.BlockSize;
    // The blocks from lo to hi (the start of the last) are not read yet.
    std::int64_t lo = a.Pos;
    std::int64_t hi = a.Pos + (a.Size - 1) / bs * bs;
    Walked forward = Walked::kFailed, backward = Walked::kFailed;
    if (!bad(a.Pos - 1)) {
      auto w = walk(lo, hi, bs, kFailed, true, pace);
      if (!w) return w.error();
      forward = *w;
    }
    if (!bad(a.End())) {
      auto w = walk(hi, lo, -bs, kFailed, true, pace);
      if (!w) return w.error();
      backward = *w;
    }
    if (lo <= hi && forward != Walked::kSlow && backward != Walked::kSlow)
      m_.Set(lo, std::min(a.End() - lo, hi - lo + bs), kTrimmed, &tally_);
    return std::nullopt;
  }

  // Reads the blocks of status s from the one at `at` to the one at `last`
  // (step bytes apart: BlockSize forward, its negative backward), each
  // becoming "+" or "-"; stops after the first failure with until_failure,
  // and after kSlowInARow slow reads in a row with pace. `at` ends at the
  // first block not read.
  std::expected<Walked, Stop> walk(std::int64_t& at, std::int64_t last, std::int64_t step, Status s,
                                   bool until_failure, bool pace) {
    int slow = 0;
    while (step > 0 ? at <= last : at >= last) {
      auto ok = read(cfg_.BlockSize, at, s);
      if (!ok) return std::unexpected(ok.error());
      m_.Set(at, cfg_.BlockSize, *ok ? kRescued : kBad, &tally_);
      // Forward, the position is the block's end; backward, its start.
      const std::int64_t here = at;
      at = step < 0 ? at + step : at > kMax - step ? kMax : at + step;
      if (auto stop = tick(step > 0 ? at : here)) return std::unexpected(*stop);
      if (!*ok) {
        if (until_failure) return Walked::kFailed;
        continue;  // a failure says nothing of the pace of the reads that work
      }
      if (!pace) continue;
      slow = slow_.Slow(took_) ? slow + 1 : 0;
      if (slow == kSlowInARow) return Walked::kSlow;
    }
    return Walked::kAll;
  }

  // Whether byte x lies in a bad area; false outside the disk.
  bool bad(std::int64_t x) const {
    auto it = std::partition_point(m_.Areas.begin(), m_.Areas.end(),
                                   [&](const Area& a) { return a.End() <= x; });
    return x >= 0 && it != m_.Areas.end() && it->Pos <= x && char(it->Status) == '-';
  }

  // Retries passes over the bad sectors, each over the list as it is then.
  std::optional<Stop> retry() {
    for (int i = 0; i < cfg_.Retries; ++i)
      if (auto stop = sectors(kBad, false)) return stop;
    return std::nullopt;
  }

  // One block at a time over the areas that have status s when it begins;
  // with pace, an area's reads stop where they turn slow and leave its rest.
  std::optional<Stop> sectors(Status s, bool pace) {
    for (const Area& a : m_.Find(s)) {
      std::int64_t at = a.Pos;
      auto w = walk(at, a.Pos + (a.Size - 1) / cfg_.BlockSize * cfg_.BlockSize, cfg_.BlockSize, s, false, pace);
      if (!w) return w.error();
    }
    return std::nullopt;
  }

  const base::Context& ctx_;
  system::RawDevice& source_;
  Map& m_;
  std::function<Clock::time_point()> now_;
  SaveFunc save_;
  ProgressFunc progress_;
  Config cfg_;  // defaults applied
  Clock::time_point start_;
  Clock::time_point last_save_;
  // The map as last saved (the map as given before the first save; a copy
  // per save, which writes every area anyway), and whether a later save
  // failed.
  Map saved_;
  bool save_failed_ = false;
  FolderTrouble folder_ = FolderTrouble::kNone;  // of the first store or save that failed
  std::int64_t read_bytes_ = 0;  // read successfully in this run
  std::int64_t errors_ = 0;      // failed reads in this run
  Duration took_{};              // the last read of the source
  SlowReads slow_;               // of the scrape's sector reads
  Tally tally_;                  // the map's bytes per status, kept by every Set
  // Each store not known to have ended, by its number modulo the slots: the
  // range, the status it had and the position before it was reported.
  struct Store {
    std::int64_t pos = 0, len = 0;
    Status before;
    std::int64_t pos_before = 0;
  };
  std::vector<Store> pending_;
  system::Presence presence_;
  // The reads that failed since the last one that worked or since the
  // source last said it was there (at most Presence::kAskEvery of them):
  // the range, its status before and the position before it.
  std::vector<Store> unsure_;
  std::optional<Stop> write_failed_;  // once a store failed and settle took it back
  Stores stores_;  // last: destroyed (and waited for) first
};

}  // namespace

std::pair<std::optional<Result>, std::optional<base::Error>> Run(
    const base::Context& ctx, system::RawDevice& source, system::RawWritable& dest, Map& m,
    const std::function<Clock::time_point()>& now, const SaveFunc& save,
    const ProgressFunc& progress, const Config& config) {
  if (auto v = config.Validate(m.Size); !v) return {std::nullopt, v.error()};

  Config cfg = config;
  // Block sizes above 1 MiB get a read length (and buffer) of one block.
  if (cfg.ReadLen == 0) cfg.ReadLen = std::max(kDefaultReadLen, cfg.BlockSize);
  if (cfg.MaxSkip == 0) cfg.MaxSkip = std::max(m.Size / 100, cfg.ReadLen);
  if (cfg.SaveEvery == Duration::zero()) cfg.SaveEvery = kDefaultSaveEvery;

  auto clock = now ? now : [] { return Clock::now(); };
  SaveFunc save_fn = save ? save : [](const Map&) { return base::Ok(); };
  const int slots = static_cast<int>(std::clamp<std::int64_t>(kStoreBytes / cfg.ReadLen, 2, kMaxStores));
  runner r(ctx, source, dest, m, clock, save_fn, progress, cfg, slots);
  if (!r.ok())
    return {std::nullopt,
            base::Error(fmt::format("no memory for {} read buffers of {} bytes", slots, cfg.ReadLen))};

  std::optional<Stop> stop = r.passes();
  if (!stop) {
    m.Phase = kFinished;
    m.Pos = 0;
  }
  // Saved once more, unless a save is what stopped the run. After a failed
  // store the map still fits the image: only areas whose bytes reached it
  // are "+".
  std::optional<base::Error> save_err;
  if (!stop || stop->kind != Stop::kSave)
    if (auto s = r.save(); !s) save_err = s.error();
  Result res = r.result();
  res.Interrupted = stop && stop->kind == Stop::kCanceled;
  res.Gone = stop && stop->kind == Stop::kGone;
  if (!stop || stop->kind == Stop::kCanceled) return {res, save_err};
  // A store that failed, or a source that went away, and a save after it
  // that failed too, are both said: the second is why the map on disk is
  // older than the result.
  if ((stop->kind == Stop::kWrite || stop->kind == Stop::kGone) && save_err)
    return {res, base::Join({stop->err, *save_err})};
  return {res, stop->err};
}

}  // namespace platterly::rescue
