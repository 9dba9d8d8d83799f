// platterly-gallery [--out DIR] [NAME-SUBSTRING...]
// Renders every registered shot (or those whose name contains one of the
// given words) offscreen into DIR/<name>.png (default build/gallery) and
// prints one line per file. Exits 1 when a shot draws nothing.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

#include "gallery/gallery.h"
#include "ui/look.h"
#include "ui/motion.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Outside a login session (as root, under CI) Qt would make a runtime
  // folder in the temporary folder and leave it there: one of the
  // program's own instead, gone when it ends.
  QTemporaryDir runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid()) {
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Platterly"));
  QApplication::setApplicationVersion(QStringLiteral(PLATTERLY_APP_VERSION));
  app.setProperty("buildVersion", QStringLiteral(PLATTERLY_APP_BUILD));
  // The look the app itself uses (main.cpp), whatever the offscreen default.
  platterly::app::ui::UseAppLook();
  // Every screen as it stands once its animations have ended.
  platterly::app::ui::SetReduceMotion(true);

  QString out = QStringLiteral("build/gallery");
  QStringList filters;
  const QStringList args = QApplication::arguments().mid(1);
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--out") && i + 1 < args.size()) {
      out = args[++i];
    } else {
      filters << args[i];
    }
  }
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "gallery: cannot make %s\n", qPrintable(out));
    return 1;
  }

  int status = 0;
  for (const auto& shot : platterly::gallery::Shots()) {
    if (!filters.isEmpty() &&
        std::none_of(filters.begin(), filters.end(),
                     [&](const QString& f) { return shot.name.contains(f); })) {
      continue;
    }
    QWidget* widget = platterly::gallery::Stage(shot);
    const QPixmap pixmap = platterly::gallery::Picture(widget);
    const QString path = out + QLatin1Char('/') + shot.name + QStringLiteral(".png");
    if (pixmap.isNull() || !pixmap.save(path)) {
      std::fprintf(stderr, "gallery: %s drew nothing\n", qPrintable(shot.name));
      status = 1;
    } else {
      std::printf("%s\n", qPrintable(path));
    }
    delete widget;
  }
  return status;
}
