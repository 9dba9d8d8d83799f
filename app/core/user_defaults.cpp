#include "core/user_defaults.h"

namespace platterly::app {

namespace {

// An INI file gives every value back as text ("true", "1800"), while a value
// set in this run is kept as it was given (true, 1800.0): the two are the
// same setting.
bool Same(const QVariant& a, const QVariant& b) {
  if (a == b) return true;
  return a.isValid() && b.isValid() && a.canConvert<QString>() && b.canConvert<QString>() &&
         a.toString() == b.toString();
}

}  // namespace

void UserDefaults::Changing(const QString& key, const std::function<void()>& change) {
  const QVariant before = value(key);
  change();
  if (!Same(value(key), before)) Q_EMIT valueChanged(key);
}

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    Changing(it.key(), [&] { registered_.insert(it.key(), it.value()); });
  }
}

QVariant UserDefaults::value(const QString& key) const {
  if (settings_.contains(key)) return settings_.value(key);
  return registered_.value(key);
}

bool UserDefaults::boolValue(const QString& key) const {
  const QVariant v = value(key);
  // INI files hand back "true"/"false" as text; QVariant reads those, and
  // numbers, as Booleans.
  return v.isValid() && v.toBool();
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
  Changing(key, [&] { settings_.setValue(key, value); });
}

void UserDefaults::remove(const QString& key) {
  Changing(key, [&] { settings_.remove(key); });
}

QMetaObject::Connection UserDefaults::observe(const QString& key, const QObject* context,
                                              std::function<void()> action) {
  return connect(this, &UserDefaults::valueChanged, context,
                 [key, action = std::move(action)](const QString& changed) {
                   if (changed == key) action();
                 });
}

}  // namespace platterly::app
