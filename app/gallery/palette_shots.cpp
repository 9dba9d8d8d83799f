// The app's colours, as a swatch: what the health colours look like on the
// running palette; and every icon of the app at the sizes the screens use.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

#include "gallery/gallery.h"
#include "ui/icons.h"
#include "ui/look.h"
#include "ui/palette.h"

namespace platterly::app::ui {
namespace {

QWidget* Swatches() {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  const struct {
    present::ColorRole role;
    const char* name;
  } roles[] = {{present::ColorRole::healthGood, "HealthGood"},
               {present::ColorRole::healthCaution, "HealthCaution"},
               {present::ColorRole::healthBad, "HealthBad"},
               {present::ColorRole::secondary, "secondary"}};
  for (const auto& r : roles) {
    auto* label = new QLabel(QString::fromLatin1(r.name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumSize(110, 48);
    label->setStyleSheet(QStringLiteral("background:%1;color:white;border-radius:6px;")
                             .arg(color(r.role).name()));
    row->addWidget(label);
  }
  return w;
}

PLATTERLY_GALLERY_SHOT(QStringLiteral("palette"), Swatches);

// Every icon at 16, 22 and 44 pixels beside its id, in the primary colour.
QWidget* Icons() {
  auto* w = new QWidget;
  w->setAutoFillBackground(true);
  auto* grid = new QGridLayout(w);
  grid->setHorizontalSpacing(14);
  constexpr int kCount = static_cast<int>(present::Icon::share) + 1;
  constexpr int kRows = (kCount + 1) / 2;
  for (int i = 0; i < kCount; ++i) {
    const auto icon = static_cast<present::Icon>(i);
    const int row = i % kRows;
    const int column = i / kRows * 4;
    int at = column;
    for (const int size : {16, 22, 44}) {
      auto* label = new QLabel;
      SetIcon(label, icon, color(present::ColorRole::primary), size);
      grid->addWidget(label, row, at++, Qt::AlignCenter);
    }
    grid->addWidget(PlainLabel(present::IconId(icon), TextStyle::caption, present::ColorRole::secondary),
                    row, at);
  }
  return w;
}

PLATTERLY_GALLERY_SHOT(QStringLiteral("icons"), Icons);

}  // namespace
}  // namespace platterly::app::ui
