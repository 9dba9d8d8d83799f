/*
 * Turns elapsed seconds into eased values and feeds them to callbacks that draw them.
 * AnimateSpring and AnimateEaseOut each wrap their curve in a function of time and hand it to
 * Animate, which owns the timing, the delay and the jump to the end under reduced motion. PopScale
 * drives no animation: it is a pure function of the time its caller passes in.
 */
#include "ui/motion.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace platterly::app::ui {
namespace {

// Empty until SetReduceMotion is first called; until then ReduceMotion reads the environment each
// time.
std::optional<bool>& ReduceSetting() {
  static std::optional<bool> reduce;
  return reduce;
}

}  // namespace

bool ReduceMotion() {
  if (ReduceSetting()) return *ReduceSetting();
  const QByteArray env = qgetenv("PLATTERLY_REDUCE_MOTION");
  return !env.isEmpty() && env != "0";
}

void SetReduceMotion(bool reduce) { ReduceSetting() = reduce; }

double SpringValue(double t, double response, double damping) {
  if (t <= 0) return 0;
  if (response <= 0) return 1;
  const double w0 = 2 * std::numbers::pi / response;
  const double zeta = std::clamp(damping, 0.0, 1.0);
  // Critical damping needs its own formula: wd would be 0 here, and the general one divides by it.
  if (zeta >= 1) return 1 - std::exp(-w0 * t) * (1 + w0 * t);
  const double wd = w0 * std::sqrt(1 - zeta * zeta);
  return 1 - std::exp(-zeta * w0 * t) * (std::cos(wd * t) + zeta * w0 / wd * std::sin(wd * t));
}

double SpringSettleSeconds(double response, double damping) {
  if (response <= 0) return 0;
  const double w0 = 2 * std::numbers::pi / response;
  // The floor of 0.05 keeps the divisor above zero, as an undamped spring would never settle.
  const double zeta = std::clamp(damping, 0.05, 1.0);
  // The envelope e^(−ζω₀t) falls below 0.1 %; a critically damped spring's
  // (1 + ω₀t) factor needs a little longer.
  return std::log(1000.0) / (zeta * w0) * (zeta >= 1 ? 1.5 : 1.0);
}

namespace {

// Callers must expect null under reduced motion, and a returned animation deletes itself once it
// stops.
QVariantAnimation* Animate(QObject* owner, double seconds, double delay_seconds,
                           std::function<double(double)> curve,
                           std::function<void(double)> apply) {
  if (ReduceMotion()) {
    apply(1);
    return nullptr;
  }
  auto* animation = new QVariantAnimation(owner);
  // The animated value is the elapsed time in seconds, which curve then maps to progress.
  animation->setStartValue(0.0);
  animation->setEndValue(seconds);
  animation->setDuration(std::max(1, static_cast<int>(seconds * 1000)));
  QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                   [apply, curve](const QVariant& v) { apply(curve(v.toDouble())); });
  // A spring is only near 1 when its time is up, so the last call lands exactly there.
  QObject::connect(animation, &QVariantAnimation::finished, owner, [apply] { apply(1); });
  if (delay_seconds > 0) {
    apply(0);
    // With the animation as context, the delayed start is dropped if the owner has already deleted
    // it.
    QTimer::singleShot(static_cast<int>(delay_seconds * 1000), animation,
                       [animation] { animation->start(QAbstractAnimation::DeleteWhenStopped); });
  } else {
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  }
  return animation;
}

}  // namespace

QVariantAnimation* AnimateSpring(QObject* owner, double response, double damping,
                                 double delay_seconds, std::function<void(double)> apply) {
  return Animate(owner, SpringSettleSeconds(response, damping), delay_seconds,
                 [response, damping](double t) { return SpringValue(t, response, damping); },
                 std::move(apply));
}

QVariantAnimation* AnimateEaseOut(QObject* owner, double seconds,
                                  std::function<void(double)> apply) {
  return Animate(owner, seconds, 0,
                 [seconds](double t) {
                   const double x = std::clamp(t / seconds, 0.0, 1.0);
                   // Halfway through, x = 0.5 gives 0.75.
                   return 1 - (1 - x) * (1 - x);
                 },
                 std::move(apply));
}

double PopScale(double t) {
  if (t <= 0 || t >= kPopSeconds) return 1;
  constexpr double kUp = 0.14;
  if (t < kUp) {
    // Rises without overshoot (bounce 0) to 1.35.
    return 1 + 0.35 * SpringValue(t, kUp, 1.0) / SpringValue(kUp, kUp, 1.0);
  }
  // Settles back to 1 with a small bounce (0.3).
  return 1.35 - 0.35 * SpringValue(t - kUp, 0.35, 0.7);
}

}  // namespace platterly::app::ui
