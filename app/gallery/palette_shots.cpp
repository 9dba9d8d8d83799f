// The app's colours, as a swatch: what the health colours look like on the
// running palette.
#include <QHBoxLayout>
#include <QLabel>

#include "gallery/gallery.h"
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

}  // namespace
}  // namespace platterly::app::ui
