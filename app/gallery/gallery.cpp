#include "gallery/gallery.h"

#include <QFile>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace platterly::gallery {
namespace {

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
