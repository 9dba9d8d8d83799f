#include "inspect/inspect.h"

#include <fmt/format.h>

#include "term/term.h"

namespace platterly::inspect {

namespace {

// The first reason that is not the reset sign: the reset sign has a check
// of its own, so the same sentence is not shown twice.
std::string FirstReason(const Input& in, std::string_view fallback) {
  for (const std::string& r : in.Reasons) {
    if (r != in.ResetSign) return r;
  }
  return std::string(fallback);
}

Check Health(const Input& in) {
  if (!in.SMARTRead)
    return {"Health", StatusSkipped, "SMART could not be read – the drive's condition is unknown"};
  if (in.Level == health::BAD)
    return {"Health", StatusBad, FirstReason(in, "SMART rates the drive BAD")};
  if (in.Level == health::CAUTION)
    return {"Health", StatusWarn, FirstReason(in, "SMART rates the drive CAUTION")};
  if (in.Level == health::GOOD) return {"Health", StatusOK, "SMART rates the drive GOOD"};
  return {"Health", StatusSkipped, "SMART gives no rating for this drive"};
}

std::optional<Check> Tampering(const Input& in) {
  std::string sign = in.ResetSign;
  if (sign.empty() && in.PowerOnHours) {
    for (const Earlier& e : in.Earlier) {
      if (e.PowerOnHours && *e.PowerOnHours > *in.PowerOnHours) {
        sign = fmt::format(
            "an earlier report ({}) shows {} h – more than the {} h now: SMART was probably reset",
            e.ID, term::Thousands(*e.PowerOnHours), term::Thousands(*in.PowerOnHours));
        break;
      }
    }
  }
  if (!sign.empty()) return Check{"Tampering", StatusBad, sign};
  if (in.SMARTRead) return Check{"Tampering", StatusOK, "no sign of reset SMART values"};
  return std::nullopt;
}

Check SelfTestCheck(const SelfTest& st) {
  if (!st.Skipped.empty()) return {"Self-test", StatusSkipped, st.Skipped};
  if (st.Passed == true) return {"Self-test", StatusOK, "the drive's short self-test passed"};
  if (st.Passed == false)
    return {"Self-test", StatusBad, "the drive's short self-test failed: " + st.Status};
  return {"Self-test", StatusWarn, "the self-test gave no verdict: " + st.Status};
}

Check Surface(const Input& in) {
  if (!in.Read) return {"Surface", StatusSkipped, in.ReadSkipped};
  const readtest::Result& r = *in.Read;
  if (r.Interrupted) return {"Surface", StatusSkipped, "the read test was stopped"};
  if (r.Level == health::BAD) return {"Surface", StatusBad, r.Verdict};
  if (r.Level == health::CAUTION) return {"Surface", StatusWarn, r.Verdict};
  return {"Surface", StatusOK,
          fmt::format("{} read without errors", term::Bytes(static_cast<double>(r.BytesRead)))};
}

std::optional<Check> Wear(const Input& in) {
  if (!in.SMARTRead) return std::nullopt;
  if (in.Life >= 0 && in.Life <= 19)
    return Check{"Wear", StatusWarn,
                 fmt::format("only {} % of the SSD's rated life left", in.Life)};
  if (in.PowerOnHours && *in.PowerOnHours >= 50'000)
    return Check{
        "Wear", StatusWarn,
        fmt::format("{} h powered on – a well-used drive", term::Thousands(*in.PowerOnHours))};
  if (in.PowerOnHours)
    return Check{"Wear", StatusOK,
                 fmt::format("{} h powered on", term::Thousands(*in.PowerOnHours))};
  return std::nullopt;
}

Check History(const Input& in) {
  if (!in.HistorySkipped.empty()) return {"History", StatusSkipped, in.HistorySkipped};
  if (in.Earlier.empty()) return {"History", StatusOK, "no earlier reports in the Platterly Cloud"};
  std::size_t flagged = 0;
  for (const Earlier& e : in.Earlier) {
    if (!e.Flags.empty()) ++flagged;
  }
  if (flagged == 0)
    return {
        "History", StatusOK,
        fmt::format("{} earlier report(s) in the Platterly Cloud, consistent", in.Earlier.size())};
  return {
      "History", StatusWarn,
      fmt::format("{} earlier report(s) in the Platterly Cloud, {} with values that went backwards",
                  in.Earlier.size(), flagged)};
}

}  // namespace

std::string_view Advice::Text() const {
  if (*this == AdviceRecommended) return "Recommended – nothing speaks against this drive.";
  if (*this == AdviceCaution)
    return "Caution – the drive works, but something is worth a closer look or a lower price.";
  if (*this == AdviceAvoid) return "Avoid – the drive is failing or its history was tampered with.";
  return "Unknown – SMART could not be read, so the drive's condition cannot be judged.";
}

Result Evaluate(const Input& in) {
  Result res;
  res.Checks.push_back(Health(in));
  if (auto c = Tampering(in)) res.Checks.push_back(std::move(*c));
  res.Checks.push_back(SelfTestCheck(in.SelfTest));
  res.Checks.push_back(Surface(in));
  if (auto c = Wear(in)) res.Checks.push_back(std::move(*c));
  res.Checks.push_back(History(in));

  res.Advice = AdviceRecommended;
  for (const Check& c : res.Checks) {
    if (c.Status == StatusBad) {
      res.Advice = AdviceAvoid;
    } else if (c.Status == StatusWarn && res.Advice == AdviceRecommended) {
      res.Advice = AdviceCaution;
    }
  }
  if (!in.SMARTRead && res.Advice == AdviceRecommended) res.Advice = AdviceUnknown;
  return res;
}

}  // namespace platterly::inspect
