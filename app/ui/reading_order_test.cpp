// The app's sentences with a device's name in them, laid out as Qt draws a
// label: a name in Hebrew or Arabic letters, or one whose firmware carries
// bidirectional controls, leaves the words, numbers and punctuation of the
// sentence in their order around it.
#include <gtest/gtest.h>

#include "core/erase.h"
#include "core/locale_test_support.h"
#include "present/erase_views.h"
#include "present/operation_sheet.h"
#include "present/status_menu.h"
#include "present/test_disks.h"
#include "ui/reading_order_test_support.h"
#include "ui/status_menu.h"

namespace platterly::app::ui {
namespace {

using testing_support::ReadsInOrderAround;

class ReadingOrder : public testing_locale::EnglishUSTest {};

TEST_F(ReadingOrder, ASentenceReadsInItsOwnOrderAroundADevicesName) {
  const struct {
    const char* what;
    QString name;  // as the engine lists it
    QString read;  // as a person reads it in the sentence
  } names[] = {
      {"a hostile name", QStringLiteral("abc\u202Edcba xyz\u200F\u202B evil"), QStringLiteral("abcdcba xyz evil")},
      {"Hebrew with a number", QStringLiteral("\u05D3\u05D9\u05E1\u05E7 2"), QStringLiteral("\u05D3\u05D9\u05E1\u05E7 2")},
      {"Arabic ending in a number in brackets", QStringLiteral("\u0642\u0631\u0635 (1)"),
       QStringLiteral("\u0642\u0631\u0635 (1)")},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.what);
    Disk stick = present::testing_disks::sata();
    stick.id = QStringLiteral("sdb");
    stick.model = n.name;
    Disk chosen = present::testing_disks::sata();
    chosen.id = QStringLiteral("sdb");

    const present::EraseConfirmation confirmation =
        present::EraseConfirmationFor(stick, FormatOptions{FileSystemChoice::exfat, QStringLiteral("Untitled")});
    const auto refusal = present::DriveUnderName(present::DriveCheckpoint::confirmation,
                                                 Operation::wipe(chosen, false), std::nullopt, false, {stick},
                                                 {}, std::nullopt);
    ASSERT_FALSE(refusal.has_value());
    Disk withVolumes = chosen;
    Disk::Volume first, second;
    first.id = QStringLiteral("sdb1");
    first.name = n.name;
    second.id = QStringLiteral("sdb2");
    second.name = QStringLiteral("2024");
    withVolumes.volumes = std::vector<Disk::Volume>{first, second};
    DiskStatusRow row;
    present::StatusRowModel rowModel = present::statusRow(stick, nullptr);
    rowModel.temperature = QStringLiteral("41 °C");
    row.set(rowModel);

    const struct {
      const char* where;
      QString text;
    } sentences[] = {
        {"the erase confirmation's question", confirmation.title},
        {"the erase confirmation's text", confirmation.message},
        {"the refusal after another stick took the name", refusal.error().message},
        {"the secure erase's confirmation", WipePlan{withVolumes}.summary()},
        {"a screen reader's name of the tray's row", row.accessibleName()},
    };
    for (const auto& s : sentences) {
      EXPECT_TRUE(ReadsInOrderAround(s.text, n.read)) << s.where << ": " << s.text.toStdString();
    }
  }
}

}  // namespace
}  // namespace platterly::app::ui
