// Motion: the springs and fades of the screens, and the switch that turns
// them off. With reduced motion every animation jumps to its end at once;
// tests and the screen gallery use it, and people who are bothered by
// movement can set it (the environment variable PLATTERLY_REDUCE_MOTION=1).
#pragma once

#include <QObject>
#include <QVariantAnimation>

#include <functional>

namespace platterly::app::ui {

// Whether animations are off: the last SetReduceMotion, else on when
// PLATTERLY_REDUCE_MOTION is set to anything but "0" or "".
bool ReduceMotion();
void SetReduceMotion(bool reduce);

// A damped spring from 0 to 1 after t seconds, with the response (the period
// of the undamped spring, seconds) and damping fraction (1: no overshoot,
// below 1: some) that the design gives its springs.
double SpringValue(double t, double response, double damping);
// When the spring has come to rest: within 0.1 % of its end.
double SpringSettleSeconds(double response, double damping);

// Runs apply with the spring's value from 0 to 1 after a delay, owned by
// owner (stopped when the owner goes). With reduced motion, apply(1) is
// called at once and nothing is returned.
QVariantAnimation* AnimateSpring(QObject* owner, double response, double damping,
                                 double delay_seconds, std::function<void(double)> apply);
// Runs apply with an ease-out value from 0 to 1 over the duration.
QVariantAnimation* AnimateEaseOut(QObject* owner, double seconds,
                                  std::function<void(double)> apply);

// The pop of a disk-map square whose state changed, t seconds after the
// change: 1 → 1.35 within 0.14 s, back to 1 with a slight bounce within
// 0.35 s more, then 1.
double PopScale(double t);
inline constexpr double kPopSeconds = 0.49;

}  // namespace platterly::app::ui
