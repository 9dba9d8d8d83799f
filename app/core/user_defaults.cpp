#include "core/user_defaults.h"

namespace platterly::app {

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
  for (auto it = defaults.begin(); it != defaults.end(); ++it) registered_.insert(it.key(), it.value());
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

}  // namespace platterly::app
