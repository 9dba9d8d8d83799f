// The content of the main window: the disk sidebar beside the detail column
// (the selected disk's report screen, or what to say instead), the toolbar
// with the operations of the selected disk and the report's export and
// upload, and the dialogs that lead to the operations that need a
// confirmation. It never runs the engine: it starts work only by setting its
// operation (which shows the operation sheet), by refreshing the store, and
// through the report tools. An operation that writes to a disk is set only
// after the store has listed the disks anew, at the moment the person
// confirms it, and found the drive the dialogs named under its name.
//
// Every dialog is driven by one optional view state: shown while the state
// is present; closing it, whichever button was chosen, clears the state;
// the buttons act on the value that was shown.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "core/activity.h"
#include "core/capacity_session.h"
#include "core/disk_store.h"
#include "core/erase.h"
#include "core/helper_manager.h"
#include "core/operation.h"
#include "core/repair_session.h"
#include "core/timing.h"
#include "present/dialogs.h"
#include "present/operation_sheet.h"
#include "ui/seams.h"

class QAction;
class QDialog;
class QLabel;
class QMenu;
class QStackedWidget;
class QToolBar;
class QTimer;
class QToolButton;

namespace platterly::app::ui {

class ElidedLabel;
class ReadingBadge;
class SidebarView;
class Spinner;
class UnavailableView;

class ContentView : public QWidget {
  Q_OBJECT

 public:
  // Asks the user for a folder; done gets the folder, or none when the
  // choice was cancelled or failed.
  using FolderChooser = std::function<void(QWidget* parent, std::function<void(std::optional<QString>)> done)>;

  // None of the references is owned; all outlive the view. scheduler times
  // the pauses between two sheets and dates the refreshes.
  ContentView(DiskStore& store, HelperManager& helper, ActivityCenter& activity,
              Scheduler& scheduler, Views views, QWidget* parent = nullptr);
  ~ContentView() override;

  // The toolbar; the main window places it.
  QToolBar* toolbar() const { return toolbar_; }
  SidebarView* sidebar() const { return sidebar_; }
  // An action of the window that the operation sheet offers too (the
  // sheet is a window of its own, and a window's shortcuts work only in
  // it). Not owned.
  void addSheetAction(QAction* action) { sheetActions_.emplace_back(action); }
  // Replaces the folder chooser (default: a folder dialog).
  void setFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }

  // The view states.
  const std::optional<Operation>& operation() const { return operation_; }
  void setOperation(std::optional<Operation> operation);
  const std::optional<Disk>& fullScanCandidate() const { return fullScanCandidate_; }
  const std::optional<present::RescuePlan>& rescuePlan() const { return rescuePlan_; }
  const std::optional<Operation>& importantCheck() const { return importantCheck_; }
  const std::optional<Disk>& rescueCandidate() const { return rescueCandidate_; }

  // The operation sheet is open and its run is under way (the sheet's
  // content says so through its "running" property).
  bool runsOperation() const;

  // `begin` of the erase dialogs: an operation on a disk with an importance
  // goes through the important-disk sheet, any other is set at once.
  void begin(const Operation& operation);

  // The report screen's title (the selected disk's display name) and
  // subtitle (the report's model and the identifier); both empty while no
  // report screen is shown. The header above the report shows them and the
  // main window takes the title into its own.
  const QString& reportTitle() const { return reportTitle_; }
  const QString& reportSubtitle() const { return reportSubtitle_; }

 Q_SIGNALS:
  void operationChanged();
  void reportTitleChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RenderDetail();
  void SetReportTitle(const QString& title, const QString& subtitle);
  void PlaceBadge();
  void RenderToolbar();
  void SpinShare();
  void BuildOperationsMenu();
  // Opens the operations menu at a point (a right-click), or under the
  // read-test button with its first item chosen (the keyboard).
  void OpenOperationsMenu(std::optional<QPoint> at);
  void Act(int action);
  void Start(Operation (*builder)(Disk));
  std::optional<Disk> Selected() const;

  // The drive a person chose for an operation that writes to it, besides
  // the disk the operation names: its report's drive serial when the first
  // dialog opened, and how often its name had been seen going away by then.
  struct Chosen {
    std::optional<QString> serial;
    int removals = 0;
  };
  Chosen ChosenNow(const QString& id) const;
  // At the moment the person confirms an operation that writes to its disk:
  // lists the disks afresh (saying so meanwhile, with a Cancel), then calls
  // go with the operation on its disk as listed now, when that is still the
  // chosen drive; otherwise nothing runs and a message says why.
  void CheckThenGo(const Operation& operation, const Chosen& chosen,
                   std::function<void(const Operation&)> go);
  void Refuse(const present::DriveRefusal& refusal);
  // Keeps an eye on the open dialog about an operation that writes to its
  // disk: when the store lists the name free or another drive under it, the
  // dialog closes and a message says why.
  void Watch(QDialog* dialog, const Operation& operation, const Chosen& chosen);
  void CheckWatched();

  void PresentSheet();
  void RunAgain(const Operation& operation, std::function<void(bool)> answered);
  void CheckedAgain(const Operation& operation, const std::optional<QString>& serialBefore,
                    const std::function<void(bool)>& answered);
  void ShowFullScan();
  void ShowRepair();
  void ChooseRescueFolder();
  void ChoseRescueFolder(const std::optional<QString>& folder);
  void ShowRescue();
  void ShowWipe();
  void ShowCapacity();
  void ShowEraseSheet();
  void ShowImportant(const Chosen& chosen);
  void AfterPause(std::function<void()> action);

  DiskStore& store_;
  HelperManager& helper_;
  ActivityCenter& activity_;
  Scheduler& scheduler_;
  Views views_;
  FolderChooser chooseFolder_;

  // View state.
  std::optional<Operation> operation_;
  std::optional<Disk> fullScanCandidate_;
  std::optional<Disk> rescueCandidate_;
  bool choosingRescueFolder_ = false;
  std::optional<present::RescuePlan> rescuePlan_;
  std::optional<RepairPlan> repairPlan_;
  std::optional<CapacityPlan> capacityPlan_;
  std::optional<Disk> eraseCandidate_;
  std::optional<WipePlan> wipePlan_;
  std::optional<Operation> importantCheck_;
  // The drive serial of the sheet's disk when the sheet opened (from its
  // report), and how often its name had been seen going away by then, to
  // know it again before "Run again".
  std::optional<QString> sheetSerial_;
  int sheetRemovals_ = 0;
  bool checkingAgain_ = false;
  // The fresh listing before a confirmed operation: its message while it
  // runs, and which check is the latest (a cancelled one's end is ignored).
  QPointer<QDialog> driveCheck_;
  int checks_ = 0;
  struct Watched {
    QPointer<QDialog> dialog;
    Operation operation;
    Chosen chosen;
  };
  std::optional<Watched> watched_;

  SidebarView* sidebar_;
  QStackedWidget* detail_;
  UnavailableView* unavailable_;
  QWidget* reportPage_;
  ElidedLabel* headerTitle_;  // above the report screen: which disk it is
  ElidedLabel* headerSubtitle_;
  QString reportTitle_;
  QString reportSubtitle_;
  QPointer<QWidget> report_;  // the report screen inside reportPage_
  ReadingBadge* badge_;
  struct Built {
    Disk disk;
    std::optional<Report> report;
    std::optional<DriveHistory> history;
    bool operator==(const Built&) const = default;
  };
  std::optional<Built> built_;  // what report_ was made from

  QToolBar* toolbar_;
  QToolButton* readUSB_;
  QToolButton* readTest_;
  QMenu* operationsMenu_;
  QToolButton* share_;
  QMenu* shareMenu_;
  QAction* readUSBAction_ = nullptr;
  QAction* readTestAction_ = nullptr;
  QAction* shareAction_ = nullptr;
  QTimer* shareSpin_ = nullptr;  // turns the share button's spinner while busy
  int shareStep_ = 0;

  std::vector<QPointer<QAction>> sheetActions_;
  QPointer<QDialog> sheet_;
  QPointer<QDialog> importantSheet_;
  QPointer<QDialog> eraseSheet_;
  std::vector<std::unique_ptr<Wait>> pauses_;
};

// The floating capsule over the report screen that says a disk is being
// read. Named child: "badgeText".
class ReadingBadge : public QWidget {
  Q_OBJECT

 public:
  explicit ReadingBadge(QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* label_;
  Spinner* spinner_;
};

}  // namespace platterly::app::ui
