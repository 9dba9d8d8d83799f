/*
 * Feeds sequences of transfer outcomes to Presence and checks both the last answer and how often
 * the device was asked. The fake device counts questions, which separates an answer drawn from the
 * error code alone from one the device gave. A second test covers the remembered "gone" state.
 */
#include "system/presence.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platterly::system {
namespace {

// A device that only answers whether it is gone, and counts the questions.
class Device : public RawDevice {
 public:
  base::Result<void> Close() override { return base::Ok(); }
  IOResult ReadAt(std::span<std::uint8_t>, std::int64_t) override { return {}; }
  bool Gone() override {
    ++asked;
    return gone;
  }
  bool gone = false;
  int asked = 0;
};

using Answer = Presence::Answer;

// One step: a read that worked (no error, ok), or one that failed with err,
// told to Failed or, with now, to FailedNow.
struct Step {
  // ok wins over the other two fields: such a step calls Worked and err is not looked at.
  bool ok = false;
  std::optional<base::Error> err;
  bool now = false;
};

Step Worked() { return Step{true, std::nullopt}; }
Step Failed(int errnum) { return Step{false, base::PathError("read", "/dev/sdb", errnum)}; }
Step EndOfData() { return Step{false, ErrEOF}; }
// No error and not ok stands for a transfer that came back short, which Failed treats like the end
// of the data.
Step Short() { return Step{false, std::nullopt}; }
Step WriteFailed(int errnum) { return Step{false, base::PathError("write", "/dev/sdb", errnum), true}; }

TEST(Presence, AsksWhenTheFailuresSayTheDiskMayHaveLeft) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    // Set to true in cases that expect kFailed, it shows that the device really was not consulted,
    // since a question would have given kGone.
    bool gone;            // what the device answers when asked
    Answer last;          // the answer to the last failed read
    int asked;            // questions the device got
  };
  const std::vector<Step> seven_eio(7, Failed(EIO));
  // Takes both lists by value, so seven_eio can be reused and calls can be nested to chain runs.
  auto plus = [](std::vector<Step> a, std::vector<Step> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The run counter is traced by the longer cases. Seven failures, a success and seven more make
  // fourteen, but the count restarts at the success and never reaches 8, so nothing is asked.
  // Eight and another eight give two questions, as each question sets the count back to 0. A
  // FailedNow between two sevens asks once itself and also resets, leaving the last answer at
  // kFailed.
  const std::vector<Case> cases = {
      {"ENODEV says so without a question", {Failed(ENODEV)}, false, Answer::kGone, 0},
      {"ENXIO too", {Failed(ENXIO)}, false, Answer::kGone, 0},
      {"ENOMEDIUM: the card left the reader", {Failed(ENOMEDIUM)}, false, Answer::kGone, 0},
      {"the end of the data is asked at once", {EndOfData()}, true, Answer::kGone, 1},
      {"a short read without an error too, and the disk is there", {Short()}, false, Answer::kThere, 1},
      {"seven EIO in a row: not yet asked", seven_eio, true, Answer::kFailed, 0},
      {"the eighth EIO in a row is asked", plus(seven_eio, {Failed(EIO)}), true, Answer::kGone, 1},
      {"ENODATA is a medium error like EIO", plus(seven_eio, {Failed(ENODATA)}), false, Answer::kThere, 1},
      {"a read that works ends the run",
       plus(plus(seven_eio, {Worked()}), seven_eio), true, Answer::kFailed, 0},
      {"after a question the run starts anew",
       plus(plus(plus(seven_eio, {Failed(EIO)}), seven_eio), {Failed(EIO)}), false, Answer::kThere, 2},
      {"FailedNow asks at the first EIO", {WriteFailed(EIO)}, true, Answer::kGone, 1},
      {"and at ENOSPC, a write to a deleted disk", {WriteFailed(ENOSPC)}, true, Answer::kGone, 1},
      {"and answers there for a disk that is", {WriteFailed(EIO)}, false, Answer::kThere, 1},
      {"FailedNow takes ENODEV without a question", {WriteFailed(ENODEV)}, false, Answer::kGone, 0},
      {"FailedNow's question starts the run of failed reads anew",
       plus(plus(seven_eio, {WriteFailed(EIO)}), seven_eio), false, Answer::kFailed, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Device dev;
    dev.gone = c.gone;
    Presence p(dev);
    // Stays empty if a case has no failing step, which the assertion after the loop catches before
    // the value is read.
    std::optional<Answer> last;
    for (const Step& s : c.steps) {
      if (s.ok) {
        p.Worked();
        continue;
      }
      last = s.now ? p.FailedNow(s.err) : p.Failed(s.err);
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, c.last);
    EXPECT_EQ(dev.asked, c.asked);
  }
}

TEST(Presence, OnceGoneAlwaysGone) {
  Device dev;
  Presence p(dev);
  dev.gone = true;
  EXPECT_TRUE(p.Gone());
  dev.gone = false;  // a disk that came back is another descriptor's
  EXPECT_TRUE(p.Gone());
  // A first EIO would normally give kFailed; the remembered state answers before the error is
  // examined, and the count of one question shows that only the first Gone reached the device.
  EXPECT_EQ(p.Failed(Failed(EIO).err), Answer::kGone);
  EXPECT_EQ(dev.asked, 1);
}

}  // namespace
}  // namespace platterly::system
