/*
 * Turns what was read from a disk into the API's plain structures. NewReport is the outermost
 * step: it first fills the disk entry and the health verdict, which need no SMART data, and then,
 * when there is data, adds identity, capacity, values, the drive box, attributes and self-tests.
 * Each result is built afresh from the arguments, with no state kept between calls. Several fields
 * stay unset when the source gave no figure, so that a missing reading is not taken for a zero.
 */
#include "api/build.h"

#include <fmt/format.h>

#include "driveid/driveid.h"
#include "health/health.h"

namespace platterly::api {

Disk NewDisk(const disk::Disk& d, std::string_view unsupported) {
  Disk out;
  out.ID = d.ID;
  out.Model = d.Model;
  out.Protocol = d.Protocol;
  out.OSSmartStatus = d.SMARTStatus;
  out.SizeBytes = d.Size;
  out.BlockSize = d.BlockSize;
  out.Internal = d.Internal;
  out.Kind = "unknown";
  // SolidState is tested for presence before its value: a present false gives "hdd", while an
  // absent one leaves "unknown".
  if (d.SolidState) out.Kind = *d.SolidState ? "ssd" : "hdd";
  if (d.USB) {
    api::USB u;
    u.Vendor = d.USB->Vendor;
    u.Product = d.USB->Product;
    // Padded to four lowercase hex digits, so 171 becomes "00ab".
    u.VendorID = fmt::format("{:04x}", d.USB->VendorID);
    u.ProductID = fmt::format("{:04x}", d.USB->ProductID);
    // The app tells two sticks of one make apart by it when neither reports
    // SMART (Linux gives the second the first one's name at once).
    u.Serial = d.USB->Serial;
    u.Speed = d.USB->SpeedString();
    u.Unsupported = std::string(unsupported);
    // Derived from the same text as Unsupported, so the flag and the reason cannot contradict each
    // other. For a disk without USB details the text is dropped.
    u.SmartOverUSB = unsupported.empty();
    out.USB = std::move(u);
  }
  return out;
}

std::optional<Drive> NewDrive(const smart::Data* data) {
  if (data == nullptr) return std::nullopt;
  Drive out;
  out.RotationRPM = data->RotationRate;
  out.FormFactor = data->FormFactor.Name;
  out.Interface = data->SataVersion.String;
  // The protocol is only a fallback: a SATA version text, when there is one, is kept.
  if (out.Interface.empty() && data->Device.Protocol == "NVMe") out.Interface = "NVMe";
  out.LinkMax = data->InterfaceSpeed.Max.String;
  out.LinkCurrent = data->InterfaceSpeed.Current.String;
  out.Standard = data->AtaVersion.String;
  out.LogicalBlockSize = data->LogicalBlockSize;
  for (const smart::Feature& f : data->Features) out.Features.push_back({f.Name, f.Enabled});
  // Link speeds or a block size alone say too little to show a drive box.
  bool any = out.RotationRPM || !out.FormFactor.empty() || !out.Interface.empty() ||
             !out.Standard.empty() || !out.Features.empty();
  if (!any) return std::nullopt;
  return out;
}

Values values(const smart::Data& data) {
  Values v;
  if (data.PowerOnTime) v.PowerOnHours = data.PowerOnTime->Hours;
  if (data.PowerCycleCount) {
    v.PowerCycles = *data.PowerCycleCount;
    // With a SMART count present, RealCycles is the largest of it, the
    // device statistics' resets and the FARM count above 0.
    v.Usage = health::UsageProfile(health::RealHours(data), health::RealCycles(data));
  }
  if (data.Temperature) v.TemperatureC = data.Temperature->Current;
  if (data.DevStats) {
    v.HighestTemperatureC = data.DevStats->HighestTemp;
    v.LowestTemperatureC = data.DevStats->LowestTemp;
    v.RatedMaxTemperatureC = data.DevStats->MaxOperatingTemp;
  }
  // An attribute missing from the table gives nullopt, not 0, so "not reported" stays distinct
  // from "none counted".
  auto raw = [&](std::int64_t id) -> std::optional<std::int64_t> {
    if (const smart::Attr* a = data.Attr(id)) return a->Raw.Value;
    return std::nullopt;
  };
  v.Reallocated = raw(5);
  v.Pending = raw(197);
  v.Uncorrectable = raw(198);
  v.CrcErrors = raw(199);
  if (data.NvmeLog) {
    v.MediaErrors = data.NvmeLog->MediaErrors;
    v.AvailableSpare = data.NvmeLog->AvailableSpare;
  }
  // A negative total leaves the field unset; 0 is kept as a real count.
  if (std::int64_t n = data.BytesRead(); n >= 0) v.BytesRead = n;
  if (std::int64_t n = data.BytesWritten(); n >= 0) v.BytesWritten = n;
  v.Recording = health::Recording(data);
  if (data.Farm) v.Manufactured = data.Farm->Assembled;

  std::vector<health::HourSource> sources = health::HourSources(data);
  // Each source is compared with the first one only, so the check needs SMART at the front and at
  // least one more to hold against it.
  if (sources.size() >= 2 && sources.front().Name == "SMART") {
    CrossCheck check;
    check.Consistent = true;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      // One mismatch settles the result, but the loop goes on so that the remaining sources are
      // still listed.
      if (i > 0 && health::HoursMismatch(sources.front().Hours, sources[i].Hours))
        check.Consistent = false;
      check.Sources.push_back({sources[i].Name, sources[i].Hours});
    }
    v.CrossCheck = std::move(check);
  }

  if (auto [remaining, running] = data.SelfTestRunning(); running)
    v.SelfTestRemainingPercent = remaining;
  return v;
}

Report NewReport(const disk::Disk& d, const smart::Data* data,
                 const std::optional<base::Error>& read_error, std::string_view unsupported) {
  Report r;
  r.Disk = NewDisk(d, unsupported);
  r.HasSMART = smart::HasSMART(data);
  if (read_error) r.Error = read_error->Message();

  // Runs before the null check below, so a report without data still carries a level, reasons and
  // notes.
  health::Result verdict = health::Evaluate(data);
  r.Health.Level = std::string(verdict.Level.String());
  r.Health.Reasons = verdict.Reasons;
  r.Health.Notes = verdict.Notes;
  // A negative life means no figure; 0 percent is passed on.
  if (verdict.Life >= 0) r.Health.LifePercent = verdict.Life;

  // Everything below dereferences data.
  if (data == nullptr) return r;
  r.Model = data->ModelName;
  r.Serial = data->SerialNumber;
  r.Firmware = data->FirmwareVersion;
  r.Family = data->ModelFamily;
  r.Source = data->Source;
  if (!data->ModelName.empty() && !data->SerialNumber.empty())
    r.DriveID = driveid::ID(data->ModelName, data->SerialNumber);
  r.CapacityBytes = data->UserCapacity.Bytes;
  // A user capacity of 0 counts as not given, and the NVMe total takes its place.
  if (r.CapacityBytes == 0) r.CapacityBytes = data->NvmeTotalCapacity;
  r.Values = values(*data);
  r.Drive = NewDrive(data);

  for (const smart::Attr& a : data->AtaSmartAttributes.Table) {
    Attr w;
    w.ID = a.ID;
    w.Name = a.Name;
    w.Value = a.Value;
    w.Worst = a.Worst;
    w.Thresh = a.Thresh;
    w.Raw = a.Raw.Value;
    w.RawText = a.Raw.String;
    w.Prefailure = a.Flags.Prefailure;
    // Looked up by ID in the health code's own set, independently of the prefailure flag copied
    // above.
    w.Critical = health::CriticalAttrs.contains(a.ID);
    w.WhenFailed = a.WhenFailed;
    r.Attributes.push_back(std::move(w));
  }
  for (const smart::SelfTest& t : data->SelfTests())
    r.SelfTests.push_back({t.Type.String, t.Status.String, t.Status.Passed, t.LifetimeHours});
  return r;
}

}  // namespace platterly::api
