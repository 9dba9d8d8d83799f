// platterly-app: the desktop app.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Platterly"));
  QApplication::setOrganizationName(QStringLiteral("Norvale"));
  // One look on every desktop, the one the screen gallery shows, unless the
  // user chose a style.
  if (qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE")) QApplication::setStyle(QStringLiteral("Fusion"));
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Platterly"));
  window.resize(1000, 700);
  window.show();
  return QApplication::exec();
}
