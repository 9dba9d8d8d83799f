/*
 * Shows the app's settings and carries each change straight to where it lives: the user defaults,
 * the login item or the updater. The other direction runs through Reload(), at construction and at
 * each show, and RenderUpdater(), which also answers the updater's signals. Both block the
 * switches' signals while they set them, so that showing a value does not store it again.
 * FitHeight() comes after changes to the notes, since their visibility decides the height needed.
 */
#include "ui/settings_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "present/settings.h"
#include "ui/look.h"
#include "ui/widgets.h"

namespace platterly::app::ui {
namespace {

// The handlers write under these keys and Reload() reads under the same ones; a changed string
// leaves values stored earlier unread.
const QString kMenuBarMode = QStringLiteral("menuBarMode");
const QString kMonitoring = QStringLiteral("monitoring");
const QString kInterval = QStringLiteral("monitorInterval");
const QString kNotifications = QStringLiteral("notifications");

QCheckBox* Switch(const QString& text, const char* name) {
  auto* box = new QCheckBox(text);
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

QLabel* Caption(const QString& text, const char* name = "caption") {
  auto* label = WrappedLabel(text, TextStyle::caption, present::ColorRole::secondary);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

// A section of the grouped form: a rounded panel without a header.
QFrame* Section(QVBoxLayout*& inner) {
  // Gives back two things: the frame to place in the window and, through inner, the layout to
  // fill. The layout belongs to the frame.
  auto* frame = new QFrame;
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setAutoFillBackground(true);
  frame->setBackgroundRole(QPalette::Base);
  inner = new QVBoxLayout(frame);
  inner->setContentsMargins(14, 12, 14, 12);
  inner->setSpacing(8);
  return frame;
}

std::optional<QString> Text(const QString& value) {
  // An empty string becomes no value, so the version text is made from parts that are either
  // absent or have content.
  return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

}  // namespace

// An empty trayAvailable falls back to Qt's own check, and a null loginItem leaves the login
// switch disabled. The model, its updater and the login item are not owned and must outlive the
// view. updatesNotice_ reads updater_ during initialization, so the class must declare updater_
// first.
SettingsView::SettingsView(AppModel& model, LoginItem* loginItem, QWidget* parent,
                           std::function<bool()> trayAvailable)
    : QWidget(parent),
      model_(model),
      updater_(model.updater()),
      loginItem_(loginItem),
      trayAvailable_(trayAvailable ? std::move(trayAvailable)
                                   : std::function<bool()>(QSystemTrayIcon::isSystemTrayAvailable)),
      menuBarMode_(Switch(present::menuBarModeTitle(), "menuBarMode")),
      trayNote_(Caption(QStringLiteral("This desktop shows no tray icons, so Platterly cannot "
                                       "stay there; it ends when its last window closes."),
                        "trayNote")),
      opensAtLogin_(Switch(QStringLiteral("Open at login"), "opensAtLogin")),
      loginError_(Caption({}, "loginError")),
      monitoring_(Switch(QStringLiteral("Check disks in the background"), "monitoring")),
      interval_(new QComboBox),
      notifications_(Switch(QStringLiteral("Notify me when a disk gets worse"), "notifications")),
      autoCheck_(Switch(QStringLiteral("Check for updates automatically"), "autoCheck")),
      autoDownload_(Switch(QStringLiteral("Download and install updates automatically"), "autoDownload")),
      updatesNotice_(Caption(updater_.unavailableText(), "updatesNotice")),
      version_(new QLabel),
      checkNow_(new QPushButton(QStringLiteral("Check Now"))) {
  setObjectName(QStringLiteral("settings"));
  setWindowTitle(QStringLiteral("Platterly Settings"));
  setFixedWidth(460);
  interval_->setObjectName(QStringLiteral("interval"));
  version_->setObjectName(QStringLiteral("version"));
  version_->setTextFormat(Qt::PlainText);
  checkNow_->setObjectName(QStringLiteral("checkNow"));
  SetTextColor(loginError_, present::ColorRole::healthBad);
  // Each entry carries its seconds as item data, which the handler below reads back and stores.
  for (const auto& entry : present::intervalEntries()) interval_->addItem(entry.label, entry.seconds);

  QVBoxLayout* one = nullptr;
  QVBoxLayout* two = nullptr;
  QVBoxLayout* three = nullptr;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(14);
  // Section() sets one, two and three; until these calls they are null.
  layout->addWidget(Section(one));
  layout->addWidget(Section(two));
  layout->addWidget(Section(three));

  one->addWidget(menuBarMode_);
  one->addWidget(Caption(present::menuBarModeCaption()));
  one->addWidget(trayNote_);
  trayNote_->hide();
  one->addWidget(opensAtLogin_);
  one->addWidget(loginError_);

  auto* every = new QHBoxLayout;
  auto* everyLabel = new QLabel(QStringLiteral("Every"));
  // Assistive tools can name the combo box by the label that has it as buddy.
  everyLabel->setBuddy(interval_);
  every->addWidget(everyLabel);
  every->addStretch(1);
  every->addWidget(interval_);
  two->addWidget(monitoring_);
  two->addLayout(every);
  two->addWidget(notifications_);
  two->addWidget(Caption(present::notificationsCaption()));

  three->addWidget(autoCheck_);
  three->addWidget(autoDownload_);
  // Where the app does not update itself, the section says why.
  three->addWidget(updatesNotice_);
  updatesNotice_->setVisible(!updater_.available());
  auto* versionRow = new QHBoxLayout;
  versionRow->addWidget(version_);
  versionRow->addStretch(1);
  versionRow->addWidget(checkNow_);
  three->addLayout(versionRow);

  const QString version = QCoreApplication::applicationVersion();
  // A property that was never set reads as an empty string, which Text() turns into no build
  // number.
  const QString build = QCoreApplication::instance()->property("buildVersion").toString();
  version_->setText(present::settingsVersionText(Text(version), Text(build)));

  // Reactions: each change is written at once and takes effect at once.
  UserDefaults& defaults = model_.defaults();
  connect(menuBarMode_, &QCheckBox::toggled, this, [this, &defaults](bool on) {
    // Stored before the policy is applied, so whatever reads the setting from there on finds the
    // new value.
    defaults.setValue(kMenuBarMode, on);
    model_.applyActivationPolicy();
  });
  connect(monitoring_, &QCheckBox::toggled, this, [this, &defaults](bool on) {
    defaults.setValue(kMonitoring, on);
    // Only the interval answer is used here, so the two updater arguments are just false.
    interval_->setEnabled(present::settingsEnabled(on, false, false).interval);
    model_.monitor().restart();
  });
  // activated comes only from a choice by the user, not from setCurrentIndex(), so selecting the
  // stored entry in Reload() does not restart the monitor.
  connect(interval_, &QComboBox::activated, this, [this, &defaults](int index) {
    defaults.setValue(kInterval, interval_->itemData(index).toDouble());
    model_.monitor().restart();
  });
  // Freedesktop notifications need no authorization: turning them on only
  // stores the setting; the notifier reads it before each notification.
  connect(notifications_, &QCheckBox::toggled, this,
          [&defaults](bool on) { defaults.setValue(kNotifications, on); });
  connect(opensAtLogin_, &QCheckBox::toggled, this, &SettingsView::ToggleLogin);
  connect(autoCheck_, &QCheckBox::toggled, &updater_, &Updater::setAutomaticallyChecksForUpdates);
  connect(autoDownload_, &QCheckBox::toggled, &updater_, &Updater::setAutomaticallyDownloadsUpdates);
  connect(checkNow_, &QPushButton::clicked, &updater_, &Updater::checkForUpdates);
  // The loop works because the three signals have the same pointer type; one with other arguments
  // needs its own connect.
  for (auto signal : {&Updater::canCheckChanged, &Updater::automaticallyChecksForUpdatesChanged,
                      &Updater::automaticallyDownloadsUpdatesChanged}) {
    connect(&updater_, signal, this, &SettingsView::RenderUpdater);
  }
  Reload();
}

void SettingsView::showEvent(QShowEvent* event) {
  // The values may have changed elsewhere while the window was hidden, so they are read again each
  // time it appears.
  Reload();
  QWidget::showEvent(event);
}

void SettingsView::FitHeight() {
  // A window opens at most two thirds of its screen high, and a layout of
  // word-wrapped notes does not hold it taller: on a screen 720 px high the
  // window came out shorter than its notes and cut them. It takes the
  // height its content needs at its width.
  if (!isWindow()) return;
  // Brings the layout up to date with notes just shown or hidden before the height is asked for.
  // Only the minimum is set: if the content needs 610 pixels at this width the window cannot be
  // lower, but the user may make it taller.
  layout()->activate();
  setMinimumHeight(heightForWidth(width()));
}

void SettingsView::Reload() {
  UserDefaults& defaults = model_.defaults();
  {
    // Without these, setChecked() on a changed value would emit toggled and run the handlers,
    // which write the defaults, restart the monitor or change the login item.
    const QSignalBlocker a(menuBarMode_), b(monitoring_), c(interval_), d(notifications_),
        e(opensAtLogin_);
    menuBarMode_->setChecked(defaults.boolValue(kMenuBarMode));
    // Without a tray host there is no tray to stay in.
    const bool tray = trayAvailable_();
    // Only the switch is disabled; the stored choice stays visible in it and is not overwritten.
    menuBarMode_->setEnabled(tray);
    trayNote_->setVisible(!tray);
    monitoring_->setChecked(defaults.boolValue(kMonitoring));
    // A stored interval that is none of the four selects no entry.
    interval_->setCurrentIndex(present::intervalIndex(defaults.value(kInterval)).value_or(-1));
    interval_->setEnabled(monitoring_->isChecked());
    notifications_->setChecked(defaults.boolValue(kNotifications));
    opensAtLogin_->setEnabled(loginItem_ != nullptr);
    opensAtLogin_->setChecked(loginItem_ && loginItem_->enabled());
  }
  // The text of the note is the record of the last failed attempt, so the error survives a reload
  // until ToggleLogin() succeeds.
  loginError_->setVisible(!loginError_->text().isEmpty());
  // Comes after the block above because it reads the monitoring switch, and before FitHeight(),
  // which measures the finished content.
  RenderUpdater();
  FitHeight();
}

void SettingsView::ToggleLogin(bool on) {
  if (!loginItem_) return;
  const std::expected<void, QString> done = loginItem_->setEnabled(on);
  // Success empties the text as well as hiding the label; otherwise the next Reload() would bring
  // the old error back.
  SetWrappedText(loginError_, done ? QString() : done.error());
  loginError_->setVisible(!done);
  FitHeight();
  // The switch shows what the system did, not what was asked.
  const QSignalBlocker block(opensAtLogin_);
  opensAtLogin_->setChecked(loginItem_->enabled());
}

void SettingsView::RenderUpdater() {
  // The switches are connected to the updater's setters, and its change signals lead here;
  // blocking them keeps one change from going round in a circle.
  const QSignalBlocker a(autoCheck_), b(autoDownload_);
  const auto enabled = present::settingsEnabled(monitoring_->isChecked(),
                                                updater_.automaticallyChecksForUpdates(),
                                                updater_.canCheck());
  // Without an update framework the switches stay off and cannot be
  // turned on (the notice says why).
  autoCheck_->setEnabled(updater_.available());
  autoCheck_->setChecked(updater_.automaticallyChecksForUpdates());
  autoDownload_->setChecked(updater_.automaticallyDownloadsUpdates());
  // Needs both an updater that works here and the rule in settingsEnabled(), which is given the
  // automatic check setting.
  autoDownload_->setEnabled(updater_.available() && enabled.autoDownload);
  checkNow_->setEnabled(enabled.checkNow);
}

}  // namespace platterly::app::ui
