// User defaults on Linux: the user's settings in QSettings' INI file, with
// registered defaults. A registered default answers for a key the user has
// not set; registration never writes to the settings file. The monitor
// registers the app's defaults at start (monitor.h); the monitor, the
// notifier, the root model and the settings window read them here, and
// watch the keys they follow through valueChanged.
//
// The file is only ever read through QSettings, never written by it (Qt
// 6.4's QSettings, like its QSaveFile, puts an empty or cut file in place of
// the old one when the disk is full, and reports no error). Each change is
// written at once: under the lock QSettings takes (the file's path +
// ".lock"), the file is read again, so that what another instance wrote
// meanwhile is kept, the changes are put over it, and the INI text QSettings
// makes of the result (in a private folder beside the file, which goes
// again), checked by reading it back, replaces the file through
// WriteFileAtomically. When that fails the old file stays as it was, the
// change is in effect for this run all the same, and it is written with the
// next change or when this object ends; a failure is logged once, and once
// more when a write works again.
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <map>
#include <optional>

namespace platterly::app {

class UserDefaults : public QObject {
  Q_OBJECT

 public:
  // settings: names the file (and the fallback files a QSettings made
  // without a path reads too); it is read, never written. Not owned;
  // outlives this object.
  explicit UserDefaults(QSettings& settings, QObject* parent = nullptr);
  // Writes the changes that could not be written yet.
  ~UserDefaults() override;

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
  // Records a change (nullopt: the key removed) and writes the file.
  void Change(const QString& key, std::optional<QVariant> value);
  // Writes the changes not yet in the file; the reason when it could not.
  std::optional<QString> Write();

  QString path_;
  // The user's values as this run knows them: the file's, with this run's
  // changes over them.
  QVariantMap values_;
  // What the fallback files give (another organization-wide or system-wide
  // settings file), read at the start.
  QVariantMap fallback_;
  QVariantMap registered_;
  // This run's changes that the file does not hold yet.
  std::map<QString, std::optional<QVariant>> unwritten_;
  // The last write's failure, said once.
  std::optional<QString> failing_;
};

}  // namespace platterly::app
