// User defaults on Linux: QSettings with registered defaults. A registered
// default answers for a key the user has not set; registration never writes
// to the settings file. The monitor registers the app's defaults at start
// (monitor.h); the monitor, the notifier, the root model and the settings
// window read them here, and watch the keys they follow through valueChanged.
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

namespace platterly::app {

class UserDefaults : public QObject {
  Q_OBJECT

 public:
  // settings: not owned; outlives this object.
  explicit UserDefaults(QSettings& settings, QObject* parent = nullptr)
      : QObject(parent), settings_(settings) {}

  // Supplies values for keys the user has not set; a later registration of
  // the same key replaces the earlier one.
  void registerDefaults(const QVariantMap& defaults);

  // The user's value, else the registered default, else an invalid QVariant.
  QVariant value(const QString& key) const;
  // The value as a Bool: false when missing or not readable as one.
  bool boolValue(const QString& key) const;
  void setValue(const QString& key, const QVariant& value);
  // Takes the user's value away; the registered default answers again.
  void remove(const QString& key);

  // Calls action whenever the value of key changes, until context is
  // destroyed.
  QMetaObject::Connection observe(const QString& key, const QObject* context,
                                  std::function<void()> action);

 Q_SIGNALS:
  // The value that value(key) gives has changed, through this object
  // (setting, removing or registering). Not emitted when an assignment
  // leaves it equal.
  void valueChanged(const QString& key);

 private:
  // Runs change and emits valueChanged when value(key) differs afterwards.
  void Changing(const QString& key, const std::function<void()>& change);

  QSettings& settings_;
  QVariantMap registered_;
};

}  // namespace platterly::app
