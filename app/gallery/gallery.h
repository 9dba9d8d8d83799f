// The screen gallery: every screen of the app, made from recorded engine
// output and rendered offscreen to a PNG file, so that a person can look at
// all of them at once (scripts/gallery).
//
// A shot is a name (the PNG's file name without ".png", such as
// "report-sata") and a function that builds the widget to render. The
// widget is shown at its size hint unless the shot gives a size; objects the
// widget needs beyond its own lifetime (models, sessions) are parented to it.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "core/records.h"

namespace platterly::gallery {

struct Shot {
  QString name;
  std::function<QWidget*()> make;
  QSize size;  // empty: the widget's size hint
};

// Adds a shot to the gallery; returns true, so that a file can register its
// shots in a static initializer (PLATTERLY_GALLERY_SHOT).
bool Register(Shot shot);
inline bool Register(QString name, std::function<QWidget*()> make, QSize size = {}) {
  return Register(Shot{std::move(name), std::move(make), size});
}
// Every registered shot, sorted by name.
std::vector<Shot> Shots();

// Makes a shot's widget and shows it offscreen at its size, with the work it
// posts while being shown done (on the event loop and on the thread pool);
// the caller deletes it (its sheets go with it).
QWidget* Stage(const Shot& shot);
// The registered shot of that name staged (Stage), at size when one is
// given instead of its own; null when no shot has the name.
std::unique_ptr<QWidget> StageShot(const QString& name, QSize size = {});
// What a person sees of a staged shot: the widget, then the sheet it opened
// over itself (a window-modal dialog of its window), if any.
std::vector<QWidget*> Windows(QWidget* staged);
// The picture of a staged shot: the widget, with its sheet centred over it
// as the desktop places a window-modal dialog.
QPixmap Picture(QWidget* staged);

// A file under testdata/ (PLATTERLY_TESTDATA), read whole; aborts the gallery
// with the path when it is missing, since a shot without its recording shows
// nothing true.
QByteArray ReadTestdata(const QString& relative_path);

// Every event of a stream recorded in the test guest
// (testdata/app/sessions/<name>); a line that is no event, or a stream
// without any, aborts the gallery.
std::vector<app::EngineEvent> RecordedEvents(const char* name);
// The first report of a recorded `info --json` document
// (testdata/app/reports/<name>); aborts the gallery when there is none.
app::Report RecordedReport(const char* name);

// A screen at a width, as tall as its content wants, on a colour: the
// screen as a person scrolls through it.
class Page : public QWidget {
 public:
  Page(QWidget* content, int width, QColor fill);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int width_;
  QColor fill_;
};

}  // namespace platterly::gallery

#define PLATTERLY_GALLERY_CONCAT2(a, b) a##b
#define PLATTERLY_GALLERY_CONCAT(a, b) PLATTERLY_GALLERY_CONCAT2(a, b)
// PLATTERLY_GALLERY_SHOT("name", [] { return new Widget(...); }[, QSize(w, h)]);
#define PLATTERLY_GALLERY_SHOT(...)                                                 \
  static const bool PLATTERLY_GALLERY_CONCAT(gallery_shot_, __LINE__) =             \
      ::platterly::gallery::Register(__VA_ARGS__)
