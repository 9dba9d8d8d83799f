// User defaults on Linux: QSettings with registered defaults. A registered
// default answers for a key the user has not set; registration never writes
// to the settings file. The monitor registers the app's defaults at start
// (monitor.h); the monitor, the notifier, the root model and the settings
// window read them here.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace platterly::app {

class UserDefaults {
 public:
  // settings: not owned; outlives this object.
  explicit UserDefaults(QSettings& settings) : settings_(settings) {}

  // Supplies values for keys the user has not set; a later registration of
  // the same key replaces the earlier one.
  void registerDefaults(const QVariantMap& defaults);

  // The user's value, else the registered default, else an invalid QVariant.
  QVariant value(const QString& key) const;
  // The value as a Bool: false when missing or not readable as one.
  bool boolValue(const QString& key) const;
  void setValue(const QString& key, const QVariant& value) { settings_.setValue(key, value); }
  void remove(const QString& key) { settings_.remove(key); }

 private:
  QSettings& settings_;
  QVariantMap registered_;
};

}  // namespace platterly::app
