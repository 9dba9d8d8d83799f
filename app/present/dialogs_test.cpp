/*
 * Checks the dialog texts and the rescue plan against the sample disks of test_disks.h. Texts are
 * compared as finished strings, with a platform's text table passed in where the wording depends
 * on it. Rescue plans are tested in two ways: filled in field by field to reach the outcomes of
 * the space check, and made by makeRescuePlan from a temporary folder on the real file system. In
 * the second way only the free space is faked, so the machine's own disk does not decide the
 * result.
 */
#include "present/dialogs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "present/test_disks.h"

namespace platterly::app::present {
namespace {

using namespace testing_disks;

// The expected "1 h 51 min" is 6,660 s; the 6.67 s left over from the estimate do not show. Both
// platform tables are passed explicitly, so the test gives the same result on either host.
TEST(FullScan, TitleAndEstimateAtHardDiskSpeed) {
  Disk disk = sata();
  disk.sizeBytes = 1'000'000'000'000;
  EXPECT_EQ(fullScanTitle(disk), QStringLiteral("Scan all of PLTR TEST SATA?"));
  EXPECT_EQ(fullScanTitle(std::nullopt), QStringLiteral("Scan all of the disk?"));
  // 10^12 bytes at 150 MB/s are 6,666.67 s.
  EXPECT_EQ(fullScanMessage(disk, MacOSPlatformTexts),
            QStringLiteral("Platterly reads all 1 TB once – for a hard disk that takes about "
                           "1 h 51 min. Nothing is written. You can follow the progress in the "
                           "menu bar and stop at any time."));
  EXPECT_TRUE(fullScanMessage(disk, LinuxPlatformTexts).contains(QStringLiteral("in the system tray")));
}

// The space cases below are measured against this size: 20 GB free is too little for 500 GB, and
// 500 GB free is just enough.
Disk big() {
  Disk d = usbStick();
  d.sizeBytes = 500'000'000'000;
  return d;
}

TEST(RescuePlan, ProblemTitleMessageAndStartButton) {
  const QString image = QStringLiteral("/media/backup/QEMU QEMU USB HARDDRIVE sdb rescue.img");
  const struct {
    const char* what;
    std::optional<QString> image;
    bool resumes;
    std::optional<std::int64_t> free;
    const char* title;
    const char* message_start;
    std::optional<QString> button;
  } cases[] = {
      {"folder gone", std::nullopt, false, 1'000'000'000'000, "Choose another folder",
       "The folder could not be found.", std::nullopt},
      {"500 GB disk, 20 GB free", image, false, 20'000'000'000, "Choose another folder",
       "The image of QEMU QEMU USB HARDDRIVE needs up to 500 GB, but only 20 GB are free there.",
       std::nullopt},
      {"nearly full volume, continued rescue", image, true, 1'000, "Continue the rescue of QEMU QEMU USB HARDDRIVE?",
       "Platterly continues the rescue in “QEMU QEMU USB HARDDRIVE sdb rescue.img” where it "
       "stopped. QEMU QEMU USB HARDDRIVE is unmounted while the copy runs.",
       QStringLiteral("Continue rescue")},
      {"free space unknown: no check", image, false, std::nullopt, "Rescue QEMU QEMU USB HARDDRIVE?",
       "Platterly copies everything readable of QEMU QEMU USB HARDDRIVE (500 GB) to “QEMU QEMU "
       "USB HARDDRIVE sdb rescue.img” in backup – the folder must be on another disk.",
       QStringLiteral("Start rescue")},
      {"exactly enough space", image, false, 500'000'000'000, "Rescue QEMU QEMU USB HARDDRIVE?",
       "Platterly copies", QStringLiteral("Start rescue")},
  };
  for (const auto& c : cases) {
    // The values follow the declared order of RescuePlan's fields: disk, image, resumes, free. A
    // field added between them would shift the rest.
    const RescuePlan plan{big(), c.image, c.resumes, c.free};
    EXPECT_EQ(plan.title(), QString::fromUtf8(c.title)) << c.what;
    // Only the beginning is compared, so a row can stop at the words that tell its case apart, as
    // "Platterly copies" does.
    EXPECT_TRUE(plan.message().startsWith(QString::fromUtf8(c.message_start)))
        << c.what << ": " << plan.message().toStdString();
    EXPECT_EQ(plan.startButton(), c.button) << c.what;
  }
}

// The plan is made from a real folder: links resolved, the image named for
// the disk and its serial, resuming only when both the image and its map
// are there.
TEST(RescuePlan, MadeFromTheChosenFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString real = dir.filePath(QStringLiteral("images"));
  ASSERT_TRUE(QDir().mkpath(real));
  const QString link = dir.filePath(QStringLiteral("link"));
  ASSERT_TRUE(QFile::link(real, link));
  Report report = reportOf(usbStick(), HealthLevel::good);
  report.serial = QStringLiteral("SER/1");

  FolderProbe probe = realFolderProbe();
  // The exists probe still looks at the real folder. One free byte is too little for the new
  // image, whatever the machine really has free.
  probe.freeBytes = [](const QString&) { return std::optional<std::int64_t>(1); };

  RescuePlan plan = makeRescuePlan(usbStick(), link, &report, probe);
  // The expected path is made canonical too, because the temporary directory may itself lie behind
  // a link. A slash would split the file name into a folder and a file, so the serial "SER/1"
  // appears as "SER-1".
  const QString image = QDir(real).canonicalPath() + QStringLiteral("/QEMU QEMU USB HARDDRIVE SER-1 rescue.img");
  EXPECT_EQ(plan.image, image);
  EXPECT_FALSE(plan.resumes);
  EXPECT_EQ(plan.free, 1);
  EXPECT_TRUE(plan.problem().has_value()) << "a new image needs space";

  // The image alone is a new rescue; with its map the rescue continues and
  // the space check is skipped.
  QFile(image).open(QIODevice::WriteOnly);
  EXPECT_FALSE(makeRescuePlan(usbStick(), link, &report, probe).resumes);
  QFile(image + QStringLiteral(".map")).open(QIODevice::WriteOnly);
  // A plan holds what the probe saw when it was made, so it has to be made again to notice the new
  // map file.
  plan = makeRescuePlan(usbStick(), link, &report, probe);
  EXPECT_TRUE(plan.resumes);
  EXPECT_EQ(plan.problem(), std::nullopt);

  const RescuePlan gone = makeRescuePlan(usbStick(), dir.filePath(QStringLiteral("missing")), &report, probe);
  EXPECT_EQ(gone.image, std::nullopt);
  EXPECT_FALSE(gone.resumes);
}

TEST(EraseTitles, NameTheDisk) {
  EXPECT_EQ(wipeTitle(usbStick()), QStringLiteral("Erase QEMU QEMU USB HARDDRIVE securely?"));
  EXPECT_EQ(capacityTitle(usbStick()),
            QStringLiteral("Check how much QEMU QEMU USB HARDDRIVE really stores?"));
}

}  // namespace
}  // namespace platterly::app::present
