// The sidebar column of the main window: the disks the store knows, one
// DiskRow each, in which the user picks the disk whose report the detail
// column shows; the "No disks" placeholder; and under the list the footer
// with the refresh button (also Ctrl+R).
#pragma once

#include <QWidget>

#include <map>

#include "core/disk_store.h"
#include "present/sidebar.h"

class QAction;
class QLabel;
class QListWidget;
class QToolButton;

namespace platterly::app::ui {

class ElidedLabel;
class HealthDot;
class IconTile;
class Spinner;
class UnavailableView;

// One disk of the list: its kind's icon, its name and description, and
// its health dot. Named children: "icon", "name", "subtitle", "dot".
class DiskRow : public QWidget {
  Q_OBJECT

 public:
  explicit DiskRow(QWidget* parent = nullptr);
  void set(const present::DiskRowModel& model);
  void setSelected(bool selected);
  const present::DiskRowModel& model() const { return model_; }

 private:
  void Colour();

  present::DiskRowModel model_;
  bool selected_ = false;
  IconTile* icon_;
  ElidedLabel* name_;
  ElidedLabel* subtitle_;
  HealthDot* dot_;
};

// The product name with its version and a fixed line. Named children:
// "version", "footerLine".
class CopyrightFooter : public QWidget {
  Q_OBJECT

 public:
  explicit CopyrightFooter(QWidget* parent = nullptr);
};

class SidebarView : public QWidget {
  Q_OBJECT

 public:
  // store: not owned; outlives the view.
  explicit SidebarView(DiskStore& store, QWidget* parent = nullptr);

  // The refresh command, with its Ctrl+R shortcut; disabled while the store
  // refreshes.
  QAction* refreshAction() const { return refresh_; }
  // The list of disks ("diskList"), where the keyboard starts.
  QListWidget* diskList() const { return list_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Render();
  void Select();

  DiskStore& store_;
  QListWidget* list_;
  UnavailableView* noDisks_;
  QToolButton* refreshButton_;
  Spinner* refreshSpinner_;
  QAction* refresh_;
  std::vector<QString> ids_;  // the rows' disks, in list order
  bool selecting_ = false;    // the list is being set from the store
};

}  // namespace platterly::app::ui
