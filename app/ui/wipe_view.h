// WipeView: the operation sheet's screen of a secure wipe ("Erase securely")
// — the percentage over the disk map, the figures, the explanation with the
// engine's step while it runs, then the result card with the verdict, the
// notes, the certificate actions and the closing note, and the failure line.
// It follows the sheet's WipeSession and starts nothing.
//
// The certificate actions go to the screen's own report tools (export as
// PDF, save as JSON, upload after the dialogs' confirmation), whose busy text
// the card shows.
#pragma once

#include <QPushButton>
#include <QWidget>

#include <optional>

#include "core/erase_sessions.h"
#include "core/report_tools.h"
#include "core/records.h"
#include "present/wipe_screen.h"
#include "ui/job_pieces.h"

class QLabel;
class QVBoxLayout;

namespace platterly::app::ui {

class Spinner;
class DiskMapView;

class WipeResultCard : public ResultCard {
  Q_OBJECT

 public:
  explicit WipeResultCard(QWidget* parent = nullptr);
  void setLook(const present::WipeCardLook& look);
  void setBusy(const std::optional<QString>& busy);

  QPushButton* savePDFButton() const { return pdf_; }
  QPushButton* saveJSONButton() const { return json_; }
  QPushButton* uploadButton() const { return upload_; }

 private:
  NoteLineView* spare_;
  NoteLineView* format_;
  QPushButton* pdf_;
  QPushButton* json_;
  QPushButton* upload_;
  Spinner* busy_spinner_;
  QLabel* busy_text_;
  QLabel* documented_;
};

class WipeView : public QWidget {
  Q_OBJECT

 public:
  // tools: the report tools to use; none makes the screen's own, with the
  // desktop's save panel, file manager and the report-tool dialogs over it.
  WipeView(Disk disk, WipeSession& session, ReportTools* tools = nullptr,
           QWidget* parent = nullptr);

  const present::WipeLook& look() const { return look_; }
  WipeResultCard* resultCard() const { return card_; }
  ReportTools* tools() const { return tools_; }

 private Q_SLOTS:
  void Refresh();

 private:
  QString Certificate() const;
  QString FileName() const;

  Disk disk_;
  WipeSession& session_;
  ReportTools* tools_;
  present::WipeLook look_;

  QLabel* percent_;
  DiskMapView* map_;
  FigureRow* figures_;
  Card* explanation_;
  QLabel* explanation_text_;
  QLabel* step_message_;
  WipeResultCard* card_;
  FailureLine* failure_;
};

}  // namespace platterly::app::ui
