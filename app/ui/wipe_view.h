// WipeView: the operation sheet's screen of a secure wipe ("Erase securely")
// — the percentage over the disk map, the figures, the explanation with the
// engine's step while it runs, then the result card with the verdict, the
// notes, the certificate actions and the closing note, and the failure line.
// It follows the sheet's WipeSession and starts nothing.
//
// The certificate actions go to the screen's report tools (export as PDF,
// save as JSON, upload with its confirmation). Until the report tools are
// part of this build the view asks for them with its three signals and shows
// what setBusy() tells it; whoever builds the view connects them.
#pragma once

#include <QPushButton>
#include <QWidget>

#include <optional>

#include "core/erase_sessions.h"
#include "core/records.h"
#include "present/wipe_screen.h"
#include "ui/look.h"

class QLabel;
class QVBoxLayout;

namespace platterly::app::ui {

class BusySpinner;
class DiskMapView;
class FigureRow;
class NoteLineView;

class WipeResultCard : public Card {
  Q_OBJECT

 public:
  explicit WipeResultCard(QWidget* parent = nullptr);
  void setLook(const present::WipeCardLook& look);
  void setBusy(const std::optional<QString>& busy);

  QPushButton* savePDFButton() const { return pdf_; }
  QPushButton* saveJSONButton() const { return json_; }
  QPushButton* uploadButton() const { return upload_; }

 private:
  QLabel* verdict_;
  QLabel* result_text_;
  NoteLineView* spare_;
  NoteLineView* format_;
  QPushButton* pdf_;
  QPushButton* json_;
  QPushButton* upload_;
  BusySpinner* busy_spinner_;
  QLabel* busy_text_;
  QLabel* documented_;
};

class WipeView : public QWidget {
  Q_OBJECT

 public:
  WipeView(Disk disk, WipeSession& session, QWidget* parent = nullptr);

  const present::WipeLook& look() const { return look_; }
  WipeResultCard* resultCard() const { return card_; }

 public Q_SLOTS:
  // The report tools' progress text ("Creating the PDF …"); none when idle.
  void setBusy(const std::optional<QString>& busy);

 Q_SIGNALS:
  // The certificate (the result's JSON text, unchanged) and the name offered
  // for it (certificateFileName at the time of the click).
  void exportPDFRequested(const QString& certificate, const QString& name);
  void saveJSONRequested(const QString& certificate, const QString& name);
  // The certificate to upload once the user has confirmed it.
  void uploadRequested(const QString& certificate);

 private Q_SLOTS:
  void Refresh();

 private:
  QString Certificate() const;
  QString FileName() const;

  Disk disk_;
  WipeSession& session_;
  present::WipeLook look_;
  std::optional<QString> busy_;

  QLabel* percent_;
  DiskMapView* map_;
  FigureRow* figures_;
  Card* explanation_;
  QLabel* explanation_text_;
  QLabel* step_message_;
  WipeResultCard* card_;
  NoteLineView* failure_;
};

}  // namespace platterly::app::ui
