/*
 * Writes the titles, messages and button texts for confirming a full scan, a rescue, a secure
 * erase and a capacity check. For a rescue, makeRescuePlan first gathers the facts: the image
 * path, whether an earlier rescue can continue, and the free space. The plan's methods then derive
 * their texts from those fields, each asking problem() first, so title, message and button agree.
 * File system questions about existence and free space go through a FolderProbe, which lets a
 * caller supply other answers.
 */
#include "present/dialogs.h"

#include <QFileInfo>
#include <QStorageInfo>
#include <QUrl>

#include "core/formatters.h"
#include "core/rescue_session.h"
#include "present/text.h"

namespace platterly::app::present {
namespace {

QString nameOf(const Disk& disk) { return diskName(disk); }

}  // namespace

// Without a candidate the question reads "Scan all of the disk?".
QString fullScanTitle(const std::optional<Disk>& candidate) {
  return QStringLiteral("Scan all of ") +
         (candidate ? nameOf(*candidate) : QStringLiteral("the disk")) + u'?';
}

QString fullScanMessage(const Disk& disk, const PlatformTexts& texts) {
  // The estimate assumes a hard disk reading 150 MB/s.
  const double seconds = static_cast<double>(disk.sizeBytes) / 150'000'000.0;
  // The duration is size divided by speed: 3,000,000,000,000 bytes give 20,000 seconds for
  // formatDuration to write out.
  return QStringLiteral("Platterly reads all ") + FormatByteCount(disk.sizeBytes) +
         QStringLiteral(" once – for a hard disk that takes about ") + formatDuration(seconds) +
         QStringLiteral(". Nothing is written. You can follow the progress ") +
         PlatformText(texts.progressPlace) + QStringLiteral(" and stop at any time.");
}

std::optional<QString> RescuePlan::problem() const {
  if (!image) return QStringLiteral("The folder could not be found.");
  // The space test applies only to a new rescue, since a resumed one may already have part of its
  // image on the disk. Unknown free space raises no problem, and free space exactly equal to the
  // disk's size is enough.
  if (!resumes && free && *free < disk.sizeBytes) {
    return QStringLiteral("The image of ") + nameOf(disk) + QStringLiteral(" needs up to ") +
           FormatByteCount(disk.sizeBytes) + QStringLiteral(", but only ") +
           FormatByteCount(*free) + QStringLiteral(" are free there.");
  }
  return std::nullopt;
}

QString RescuePlan::title() const {
  if (problem()) return QStringLiteral("Choose another folder");
  if (resumes) return QStringLiteral("Continue the rescue of ") + nameOf(disk) + u'?';
  return QStringLiteral("Rescue ") + nameOf(disk) + u'?';
}

QString RescuePlan::message() const {
  // A missing image counts as a problem, so past this line dereferencing image is valid.
  if (auto p = problem()) return *p;
  // The image is named after the disk and lies in a folder of the person's
  // naming: both are set apart as the disk's name is.
  const QFileInfo info(*image);
  const QString file = Isolated(info.fileName());
  const QString folder = Isolated(info.dir().dirName());
  const QString name = nameOf(disk);
  if (resumes) {
    return QStringLiteral("Platterly continues the rescue in “") + file +
           QStringLiteral("” where it stopped. ") + name +
           QStringLiteral(" is unmounted while the copy runs.");
  }
  return QStringLiteral("Platterly copies everything readable of ") + name + QStringLiteral(" (") +
         FormatByteCount(disk.sizeBytes) + QStringLiteral(") to “") + file +
         QStringLiteral("” in ") + folder +
         QStringLiteral(" – the folder must be on another disk. Nothing is written to ") + name +
         QStringLiteral(
             "; its volumes are unmounted while the copy runs. You can stop at any time and "
             "continue later with the same folder.");
}

std::optional<QString> RescuePlan::startButton() const {
  // No text means the rescue can't be started with the chosen folder.
  if (!image || problem()) return std::nullopt;
  return resumes ? QStringLiteral("Continue rescue") : QStringLiteral("Start rescue");
}

FolderProbe realFolderProbe() {
  return FolderProbe{
      [](const QString& path) { return QFileInfo::exists(path); },
      [](const QString& path) -> std::optional<std::int64_t> {
        const QStorageInfo storage(path);
        // Storage that can't be queried gives no value rather than 0, because problem() would read
        // 0 as a full disk and refuse the folder.
        if (!storage.isValid() || !storage.isReady()) return std::nullopt;
        const qint64 available = storage.bytesAvailable();
        if (available < 0) return std::nullopt;
        return available;
      },
  };
}

RescuePlan makeRescuePlan(const Disk& disk, const QString& chosenFolder, const Report* report,
                          const FolderProbe& probe) {
  RescuePlan plan;
  plan.disk = disk;
  // If the folder can't be resolved, image stays empty and problem() reports that the folder could
  // not be found.
  if (auto folder = resolvedFolder(QUrl::fromLocalFile(chosenFolder))) {
    plan.image = rescueImageURL(*folder, disk, report).toLocalFile();
  }
  // Resuming needs both the image and its ".map" file beside it; an image alone is treated as a
  // new rescue. The test of plan.image must come first, as the later operands dereference it.
  plan.resumes = plan.image && probe.exists(*plan.image) &&
                 probe.exists(*plan.image + QStringLiteral(".map"));
  // Free space is asked for the folder as chosen, even when it could not be resolved; problem()
  // checks the missing image before it looks at this value.
  plan.free = probe.freeBytes(chosenFolder);
  return plan;
}

QString wipeTitle(const Disk& disk) {
  return QStringLiteral("Erase ") + nameOf(disk) + QStringLiteral(" securely?");
}

QString capacityTitle(const Disk& disk) {
  return QStringLiteral("Check how much ") + nameOf(disk) + QStringLiteral(" really stores?");
}

}  // namespace platterly::app::present
