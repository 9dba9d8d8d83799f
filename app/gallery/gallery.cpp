/*
 * Keeps a process-wide list of named widget builders and turns an entry into a shown, settled
 * widget and then a flat picture. StageShot looks a name up in the sorted copy from Shots and
 * hands it to Stage, which needs a running QApplication because it pumps the event loop. Picture
 * takes such a staged widget and uses Windows to find the dialogs to paint over it. The recording
 * readers end the process on bad input, so their callers get usable data or no return at all.
 */
#include "gallery/gallery.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QPainter>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace platterly::gallery {
namespace {

// A function-local static is built on first call, so Register works from static initializers in
// other files, whatever order those run in.
std::vector<Shot>& Registry() {
  static std::vector<Shot> shots;
  return shots;
}

}  // namespace

bool Register(Shot shot) {
  Registry().push_back(std::move(shot));
  return true;
}

std::vector<Shot> Shots() {
  std::vector<Shot> shots = Registry();
  std::sort(shots.begin(), shots.end(),
            [](const Shot& a, const Shot& b) { return a.name < b.name; });
  return shots;
}

QWidget* Stage(const Shot& shot) {
  QWidget* widget = shot.make();
  widget->setAttribute(Qt::WA_DontShowOnScreen);
  // QSize::isEmpty holds when either side is zero or less, so a size of 900 by 0 falls back to the
  // whole size hint.
  widget->resize(shot.size.isEmpty() ? widget->sizeHint() : shot.size);
  widget->show();
  // Work a shot posts while being shown (engine answers, deferred shows,
  // sheets opening) may post more: a few rounds settle it.
  for (int round = 0; round < 8; ++round) QApplication::processEvents();
  // Work on the thread pool (a rescue's saved map being read) answers on
  // the event loop once done.
  if (QThreadPool::globalInstance()->waitForDone(10000)) {
    // Skipped when the pool is still busy after 10 seconds; the widget is then returned as it
    // stands.
    for (int round = 0; round < 4; ++round) QApplication::processEvents();
  }
  return widget;
}

std::unique_ptr<QWidget> StageShot(const QString& name, QSize size) {
  // Each shot is a copy, so the size override below never reaches the registry.
  for (Shot shot : Shots()) {
    if (shot.name != name) continue;
    if (!size.isEmpty()) shot.size = size;
    return std::unique_ptr<QWidget>(Stage(shot));
  }
  return nullptr;
}

std::vector<QWidget*> Windows(QWidget* staged) {
  std::vector<QWidget*> windows{staged};
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Comparing window() rather than the parent itself also accepts a dialog parented to a widget
    // nested inside the staged one.
    if (w != staged && w->isVisible() && qobject_cast<QDialog*>(w) && w->parentWidget() &&
        w->parentWidget()->window() == staged) {
      windows.push_back(w);
    }
  }
  return windows;
}

QPixmap Picture(QWidget* staged) {
  const std::vector<QWidget*> windows = Windows(staged);
  QPixmap picture = staged->grab();
  if (windows.size() < 2 || picture.isNull()) return picture;
  QPainter painter(&picture);
  // The window behind a sheet is dimmed a little, as a modal sheet does.
  painter.fillRect(QRect(QPoint(0, 0), staged->size()), QColor(0, 0, 0, 40));
  for (std::size_t i = 1; i < windows.size(); ++i) {
    QWidget* sheet = windows[i];
    const QPixmap front = sheet->grab();
    const QSize size = sheet->size();
    // A 400 by 300 sheet over a 900 by 700 widget lands at (250, 200).
    const QPoint at((staged->width() - size.width()) / 2, (staged->height() - size.height()) / 2);
    // Drawn before the sheet and 3 pixels lower, so an opaque sheet leaves just a thin shadow
    // along its bottom edge.
    painter.fillRect(QRect(at + QPoint(0, 3), size), QColor(0, 0, 0, 50));
    painter.drawPixmap(at, front);
  }
  return picture;
}

QByteArray ReadTestdata(const QString& relative_path) {
  const QString path = QStringLiteral(PLATTERLY_TESTDATA "/") + relative_path;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "gallery: cannot read %s\n", qPrintable(path));
    std::exit(1);
  }
  return file.readAll();
}

std::vector<app::EngineEvent> RecordedEvents(const char* name) {
  const QByteArray bytes = ReadTestdata(QStringLiteral("app/sessions/") + QLatin1String(name));
  std::vector<app::EngineEvent> events;
  for (const QByteArray& line : bytes.split('\n')) {
    // A trailing newline makes split yield an empty last piece, which must not reach the decoder.
    if (line.trimmed().isEmpty()) continue;
    auto event = app::engineDecoder().decode<app::EngineEvent>(line);
    if (!event) qFatal("gallery: %s holds a line that is no event", name);
    events.push_back(*event);
  }
  if (events.empty()) qFatal("gallery: %s holds no events", name);
  return events;
}

app::Report RecordedReport(const char* name) {
  const QByteArray bytes = ReadTestdata(QStringLiteral("app/reports/") + QLatin1String(name));
  auto list = app::engineDecoder().decode<app::ReportList>(bytes);
  if (!list || list->reports.empty()) qFatal("gallery: %s holds no report", name);
  return list->reports.front();
}

Page::Page(QWidget* content, int width, QColor fill) : width_(width), fill_(fill) {
  // Installing the layout on the page makes addWidget reparent the content, so the page deletes
  // it.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(content);
}

QSize Page::sizeHint() const {
  const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width_)
                                                   : layout()->totalSizeHint().height();
  return {width_, height};
}

void Page::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), fill_);
}

}  // namespace platterly::gallery
