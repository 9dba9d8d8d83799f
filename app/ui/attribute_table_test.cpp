/*
 * Builds real AttributeTable widgets from hand-made attributes and checks what they show and how
 * they answer clicks and hover events. Tests of the fold state bind the table to a settings file
 * in a temporary folder, while the others pass an empty binding. Widgets are found by object name
 * and read through their text, fonts, tooltips, accessibility descriptions and dynamic properties,
 * so renaming an object in the table breaks these checks.
 */
#include "ui/attribute_table.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace platterly::app::ui {
namespace {

// Current and worst are fixed at 100, above the default threshold of 36, so these rows differ only
// in id, name, raw value, critical flag and threshold.
Report::Attribute Attr(std::int64_t id, const char* name, std::int64_t raw, bool critical,
                       std::int64_t thresh = 36) {
  Report::Attribute a;
  a.id = id;
  a.name = QString::fromUtf8(name);
  a.value = 100;
  a.worst = 100;
  a.thresh = thresh;
  a.raw = raw;
  a.rawText = QString::number(raw);
  a.critical = critical;
  return a;
}

// Listed in order of id, so finding 5 ahead of 1 shows that the table reordered them. 199 has a
// raw value of 40 but isn't critical, so it must not count as needing attention.
std::vector<Report::Attribute> Attributes() {
  return {Attr(1, "Raw_Read_Error_Rate", 0, false), Attr(5, "Reallocated_Sector_Ct", 8, true),
          Attr(9, "Power_On_Hours", 120, false, 0), Attr(199, "UDMA_CRC_Error_Count", 40, false)};
}

// A missing label gives a marker text with its name instead of a null dereference, so the
// comparison fails and says which label was not found.
QString Text(const QWidget& w, const char* name) {
  auto* label = w.findChild<QLabel*>(QString::fromLatin1(name));
  return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

class AttributeTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    settings_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    defaults_ = std::make_unique<UserDefaults>(*settings_);
  }
  // Members are destroyed in reverse order: the defaults go before the QSettings, which writes its
  // pending changes while the folder still exists.
  QTemporaryDir dir_;
  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<UserDefaults> defaults_;
};

TEST_F(AttributeTableTest, UnfoldedByDefaultWithAttentionRowsFirst) {
  AttributeTable table(Attributes(), ShowsAllAttributes(*defaults_));
  EXPECT_TRUE(table.expanded()) << "the key was never written";
  // The table was never shown, so isVisible() would be false even when unfolded; isHidden() tells
  // only whether it was hidden on purpose.
  EXPECT_FALSE(table.table()->isHidden());
  EXPECT_EQ(Text(*table.header(), "summary"), u"4 attributes · 1 needs attention");
  EXPECT_EQ(table.header()->findChild<QLabel*>(QStringLiteral("summary"))->property("colorRole").toInt(),
            static_cast<int>(present::ColorRole::healthCaution));
  EXPECT_EQ(table.header()->findChild<QLabel*>(QStringLiteral("chevron"))->property("rotation").toDouble(), 90);

  const std::vector<AttributeRow*> rows = table.rows();
  // Fatal, because the checks below index the rows.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(Text(*rows[0], "id"), u"05");
  EXPECT_EQ(Text(*rows[0], "current"), u"100");
  EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("current"))->font().weight(), QFont::DemiBold);
  EXPECT_TRUE(rows[0]->toolTip().contains(u"Needs attention.")) << rows[0]->toolTip().toStdString();
  EXPECT_EQ(rows[0]->accessibleDescription(), u"Needs attention");
  EXPECT_EQ(Text(*rows[1], "id"), u"01");
  EXPECT_EQ(Text(*rows[2], "threshold"), u"–") << "power-on hours have a threshold of 0";
  EXPECT_EQ(rows[2]->accessibleDescription(), u"Key attribute, fine");
  // 199 is 12 * 16 + 7, hence C7.
  EXPECT_EQ(Text(*rows[3], "id"), u"C7");
  EXPECT_EQ(rows[3]->findChild<QWidget*>(QStringLiteral("dot"))->property("colorRole").toInt(), -1)
      << "199 is an ordinary row without a dot";
  EXPECT_EQ(rows[3]->findChild<QLabel*>(QStringLiteral("current"))->font().weight(), QFont::Normal);
  EXPECT_TRUE(rows[1]->findChild<QWidget*>(QStringLiteral("prefail")) == nullptr)
      << "only pre-failure attributes carry the badge";
}

TEST_F(AttributeTableTest, FoldedShowsTheHeaderOnlyAndAClickUnfoldsAndRemembers) {
  // Stored before the table is built, since its fold state is settled at construction.
  defaults_->setValue(QString::fromLatin1(present::kShowsAllAttributesKey), false);
  AttributeTable table(Attributes(), ShowsAllAttributes(*defaults_));
  table.resize(900, 400);
  table.show();
  EXPECT_FALSE(table.expanded());
  EXPECT_FALSE(table.table()->isVisible());
  EXPECT_EQ(table.header()->findChild<QLabel*>(QStringLiteral("chevron"))->property("rotation").toDouble(), 0);
  EXPECT_EQ(table.header()->accessibleDescription(), u"Shows the table");

  QTest::mouseClick(table.header(), Qt::LeftButton);
  EXPECT_TRUE(table.expanded());
  EXPECT_TRUE(table.table()->isVisible());
  EXPECT_EQ(table.header()->accessibleDescription(), u"Hides the table");
  // In the file, as the next launch reads it.
  EXPECT_EQ(UserDefaults(*settings_).value(QString::fromLatin1(present::kShowsAllAttributesKey)).toBool(), true);

  // Another report's table reads the shared setting.
  AttributeTable other(Attributes(), ShowsAllAttributes(*defaults_));
  // Built after the click, while the first table still exists, so the value can only have come
  // through the defaults.
  EXPECT_TRUE(other.expanded());
}

TEST_F(AttributeTableTest, DeviceTextInTooltipsStaysPlain) {
  std::vector<Report::Attribute> attributes = {Attr(170, "<b>Vendor</b>_Thing", 0, false)};
  // Only the text is replaced; the numeric raw value stays 0.
  attributes[0].rawText = QStringLiteral("<img src=x>");
  AttributeTable table(attributes, {});
  AttributeRow* row = table.rows().front();
  EXPECT_TRUE(row->toolTip().contains(u"&lt;b&gt;Vendor&lt;/b&gt;_Thing")) << row->toolTip().toStdString();
  auto* raw = row->findChild<QLabel*>(QStringLiteral("raw"));
  // The label itself shows tags as plain characters, but Qt detects rich text in tooltips by
  // itself, so those need escaping.
  EXPECT_EQ(raw->textFormat(), Qt::PlainText);
  EXPECT_FALSE(raw->toolTip().contains(u"<img")) << raw->toolTip().toStdString();
}

TEST_F(AttributeTableTest, HoverRaisesTheRowTint) {
  AttributeTable table(Attributes(), {});
  // Row 0 is attribute 5, which needs attention; row 1 is the ordinary attribute 1.
  AttributeRow* fine = table.rows()[1];
  EXPECT_FALSE(fine->hovering());
  // Sent straight to the row, so the test needs neither a shown window nor a real pointer.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(fine, &enter);
  EXPECT_TRUE(fine->hovering());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(fine, &leave);
  EXPECT_FALSE(fine->hovering());
}

}  // namespace
}  // namespace platterly::app::ui
