// The panel the operation sheet shows until the helper is ready: why the
// helper is needed and the one step that moves it on from its state —
// install it, wait for an administrator's approval (and check again), or
// the reason it cannot be used. Redrawn whenever the helper's state changes.
#pragma once

#include <QWidget>

#include "core/helper_manager.h"
#include "core/platform_texts.h"

class QLabel;
class QPushButton;

namespace platterly::app::ui {

class HelperPanel : public QWidget {
  Q_OBJECT

 public:
  // The helper manager is not owned and outlives the panel.
  explicit HelperPanel(HelperManager& helper, const PlatformTexts& texts = hostPlatformTexts(),
                       QWidget* parent = nullptr);

  // Opens the place where the platform approves the helper; set where the
  // platform has one (none on Linux).
  std::function<void()> openApproval;

 private:
  void Update();

  HelperManager& helper_;
  const PlatformTexts& texts_;
  QLabel* explanation_;
  QPushButton* install_;
  QWidget* approval_;
  QPushButton* approve_;
  QPushButton* checkAgain_;
  QWidget* unavailable_;
  QLabel* reason_;
};

}  // namespace platterly::app::ui
