#include "gallery/gallery.h"

#include <QFile>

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

}  // namespace platterly::gallery
