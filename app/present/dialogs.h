// The texts and choices of the main window's operation dialogs: the full-scan
// confirmation, the rescue plan made from the chosen image folder with its
// confirmation, and the titles of the secure-erase and capacity
// confirmations. (The repair confirmation's texts are RepairPlan's, the
// secure erase's message WipePlan's and the capacity test's CapacityPlan's,
// all in app/core.)
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "core/platform_texts.h"
#include "core/records.h"

namespace platterly::app::present {

// "Scan all of <name>?"; "the disk" stands for the name while there is no
// candidate.
QString fullScanTitle(const std::optional<Disk>& candidate);
// What the full scan reads and about how long it takes on a hard disk
// (150,000,000 bytes per second).
// Where the progress shows is the platform's (the menu bar, the tray).
QString fullScanMessage(const Disk& disk, const PlatformTexts& texts = hostPlatformTexts());

// A rescue the user is about to confirm.
struct RescuePlan {
  Disk disk;
  // The image file to write; none when the chosen folder could not be
  // resolved.
  std::optional<QString> image;
  // The image and its ".map" file both exist: the rescue continues.
  bool resumes = false;
  // The space available on the chosen folder's volume; none when it could
  // not be read.
  std::optional<std::int64_t> free;

  // Why the rescue cannot start here: the folder is gone, or a new image
  // does not fit. A continued rescue never gets the space problem.
  std::optional<QString> problem() const;
  // "Choose another folder" with a problem, else "Continue the rescue of
  // <name>?" or "Rescue <name>?".
  QString title() const;
  QString message() const;
  // The start button's title: "Continue rescue" or "Start rescue"; none when
  // the plan cannot start (no image, or a problem).
  std::optional<QString> startButton() const;
};

// What the rescue plan needs of the file system; the defaults look at the
// real one.
struct FolderProbe {
  // An item exists at the path.
  std::function<bool(const QString& path)> exists;
  // The bytes available to the user on the volume of the path; none when
  // they cannot be read.
  std::function<std::optional<std::int64_t>(const QString& path)> freeBytes;
};
FolderProbe realFolderProbe();

// The plan for rescuing disk into the folder the user chose (as the chooser
// gave it): the folder with its links resolved, the image named for the disk
// and its report (rescueImageURL) inside it, whether that image and its map
// exist, and the free space read from the chosen folder as given.
RescuePlan makeRescuePlan(const Disk& disk, const QString& chosenFolder, const Report* report,
                          const FolderProbe& probe = realFolderProbe());

// "Erase <name> securely?" and "Check how much <name> really stores?".
QString wipeTitle(const Disk& disk);
QString capacityTitle(const Disk& disk);

}  // namespace platterly::app::present
