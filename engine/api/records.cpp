/*
 * Turns the records of the header into JSON value trees, with one ToJSON overload per record type.
 * Each overload fills an object key by key, and the setter picked on a line decides whether an
 * empty field still shows up: Set writes it regardless, SetOmitEmpty drops empty values, SetIf
 * drops absent ones. Larger records nest smaller ones through List and SetRecord, which call back
 * into the overloads, so an Event can hold an Inspection that holds a Report with its Disk. The
 * functions only read their argument, share no state and check nothing, so limits and agreement
 * between fields are up to whoever fills the record. Changing a setter, a key or the order of
 * lines changes the output the app decodes.
 */
#include "api/records.h"

#include <utility>

namespace platterly::api {

namespace json = base::json;

namespace {

// A list written as "[]" when empty (never null).
template <typename T>
json::Value List(const std::vector<T>& items) {
  json::Array out;
  out.reserve(items.size());
  for (const T& item : items) {
    // The choice is made at compile time, so the branch not taken is never instantiated and
    // numbers and strings need no ToJSON overload. Any other element type must have one, or the
    // list does not compile.
    if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
      out.emplace_back(item);
    } else {
      out.push_back(ToJSON(item));
    }
  }
  return out;
}

// An optional record written only when present.
template <typename T>
void SetRecord(json::Object& o, std::string key, const std::optional<T>& record) {
  // Presence alone counts, not content: a Drive that is present but has no facts still gives an
  // object holding an empty "features" list. The key is taken by value and moved only in this
  // branch.
  if (record) o.Set(std::move(key), ToJSON(*record));
}

}  // namespace

json::Value ToJSON(const USB& r) {
  json::Object o;
  o.SetOmitEmpty("vendor", r.Vendor);
  o.SetOmitEmpty("product", r.Product);
  o.Set("vendor_id", r.VendorID);
  o.Set("product_id", r.ProductID);
  o.SetOmitEmpty("serial", r.Serial);
  o.Set("speed", r.Speed);
  // Copied separately from "unsupported" below; nothing here derives one from the other, so the
  // code that fills the record has to keep the two in agreement.
  o.Set("smart_over_usb", r.SmartOverUSB);
  o.SetOmitEmpty("unsupported", r.Unsupported);
  return o;
}

json::Value ToJSON(const Volume& r) {
  json::Object o;
  o.Set("id", r.ID);
  o.Set("name", r.Name);
  o.SetOmitEmpty("mount_point", r.MountPoint);
  // A size of 0 leaves the key out, so a reader sees no difference between an empty value and one
  // that was never filled in.
  o.SetOmitEmpty("bytes", r.Bytes);
  o.SetOmitEmpty("system", r.System);
  o.SetOmitEmpty("backup", r.Backup);
  return o;
}

json::Value ToJSON(const Disk& r) {
  json::Object o;
  o.Set("id", r.ID);
  o.Set("model", r.Model);
  o.Set("protocol", r.Protocol);
  o.SetOmitEmpty("os_smart_status", r.OSSmartStatus);
  o.Set("size_bytes", r.SizeBytes);
  o.Set("block_size", r.BlockSize);
  o.Set("internal", r.Internal);
  o.Set("kind", r.Kind);
  SetRecord(o, "usb", r.USB);
  // List turns an empty vector into an empty array, and SetOmitEmpty then drops the key. With
  // plain Set, a disk without volumes would show "[]" instead.
  o.SetOmitEmpty("volumes", List(r.Volumes));
  o.SetOmitEmpty("bootable", r.Bootable);
  o.SetOmitEmpty("time_machine", r.TimeMachine);
  return o;
}

json::Value ToJSON(const Feature& r) {
  json::Object o;
  o.Set("name", r.Name);
  // Gives the reader three states: true, false, or no key when the state is absent. SetOmitEmpty
  // would merge the last two.
  o.SetIf("enabled", r.Enabled);
  return o;
}

json::Value ToJSON(const Drive& r) {
  json::Object o;
  // A stored 0 is written here, whereas a logical block size of 0 below is dropped.
  o.SetIf("rotation_rpm", r.RotationRPM);
  o.SetOmitEmpty("form_factor", r.FormFactor);
  o.SetOmitEmpty("interface", r.Interface);
  o.SetOmitEmpty("link_max", r.LinkMax);
  o.SetOmitEmpty("link_current", r.LinkCurrent);
  o.SetOmitEmpty("standard", r.Standard);
  o.SetOmitEmpty("logical_block_size", r.LogicalBlockSize);
  o.Set("features", List(r.Features));
  return o;
}

json::Value ToJSON(const Health& r) {
  json::Object o;
  o.Set("level", r.Level);
  // Reasons and notes are plain strings, so List puts them in directly, without a ToJSON call.
  o.Set("reasons", List(r.Reasons));
  o.Set("notes", List(r.Notes));
  o.SetIf("life_percent", r.LifePercent);
  return o;
}

json::Value ToJSON(const HourSource& r) {
  json::Object o;
  o.Set("name", r.Name);
  o.Set("hours", r.Hours);
  return o;
}

json::Value ToJSON(const CrossCheck& r) {
  json::Object o;
  o.Set("consistent", r.Consistent);
  o.Set("sources", List(r.Sources));
  return o;
}

// The readings use SetIf because 0 is a real reading: a pending count of 0 is written, a missing
// count is not. If nothing is set the result is an empty object, not null.
json::Value ToJSON(const Values& r) {
  json::Object o;
  o.SetIf("power_on_hours", r.PowerOnHours);
  o.SetIf("power_cycles", r.PowerCycles);
  o.SetOmitEmpty("usage", r.Usage);
  o.SetIf("temperature_c", r.TemperatureC);
  o.SetIf("highest_temperature_c", r.HighestTemperatureC);
  o.SetIf("lowest_temperature_c", r.LowestTemperatureC);
  o.SetIf("rated_max_temperature_c", r.RatedMaxTemperatureC);
  o.SetIf("reallocated", r.Reallocated);
  o.SetIf("pending", r.Pending);
  o.SetIf("uncorrectable", r.Uncorrectable);
  o.SetIf("crc_errors", r.CrcErrors);
  o.SetIf("media_errors", r.MediaErrors);
  o.SetIf("available_spare", r.AvailableSpare);
  o.SetIf("bytes_read", r.BytesRead);
  o.SetIf("bytes_written", r.BytesWritten);
  o.SetOmitEmpty("recording", r.Recording);
  o.SetOmitEmpty("manufactured", r.Manufactured);
  // When the check exists its "consistent" key is written even if false, so a failed check stays
  // distinct from one that was not made.
  SetRecord(o, "cross_check", r.CrossCheck);
  o.SetIf("self_test_remaining_percent", r.SelfTestRemainingPercent);
  return o;
}

json::Value ToJSON(const Attr& r) {
  json::Object o;
  o.Set("id", r.ID);
  o.Set("name", r.Name);
  o.Set("value", r.Value);
  o.Set("worst", r.Worst);
  o.Set("thresh", r.Thresh);
  o.Set("raw", r.Raw);
  o.Set("raw_text", r.RawText);
  o.Set("prefailure", r.Prefailure);
  o.Set("critical", r.Critical);
  o.SetOmitEmpty("when_failed", r.WhenFailed);
  return o;
}

json::Value ToJSON(const SelfTest& r) {
  json::Object o;
  o.Set("type", r.Type);
  o.Set("status", r.Status);
  o.SetIf("passed", r.Passed);
  o.Set("lifetime_hours", r.LifetimeHours);
  return o;
}

json::Value ToJSON(const Report& r) {
  json::Object o;
  o.Set("schema", r.Schema);
  // The disk is held by value, so this object is there in every report. Volumes are not stripped
  // here; they stay out only if the report was filled with an empty list.
  o.Set("disk", ToJSON(r.Disk));
  o.Set("has_smart", r.HasSMART);
  o.SetOmitEmpty("error", r.Error);
  o.SetOmitEmpty("model", r.Model);
  o.SetOmitEmpty("serial", r.Serial);
  o.SetOmitEmpty("firmware", r.Firmware);
  o.SetOmitEmpty("family", r.Family);
  o.SetOmitEmpty("drive_id", r.DriveID);
  o.SetOmitEmpty("capacity_bytes", r.CapacityBytes);
  o.SetOmitEmpty("source", r.Source);
  SetRecord(o, "drive", r.Drive);
  o.Set("health", ToJSON(r.Health));
  o.Set("values", ToJSON(r.Values));
  o.Set("attributes", List(r.Attributes));
  o.Set("self_tests", List(r.SelfTests));
  // Goes out as one string value, not as a nested object, so a reader has to parse the text a
  // second time to get at its fields.
  o.SetOmitEmpty("capture", r.Capture);
  return o;
}

json::Value ToJSON(const Offset& r) {
  json::Object o;
  o.Set("offset", r.Offset);
  // Only the length disappears at 0; the error key stays even when its text is empty.
  o.SetOmitEmpty("bytes", r.Bytes);
  o.Set("error", r.Error);
  return o;
}

json::Value ToJSON(const Section& r) {
  json::Object o;
  o.Set("label", r.Label);
  o.Set("bytes", r.Bytes);
  o.Set("bytes_per_second", r.BytesPerSecond);
  return o;
}

json::Value ToJSON(const Rate& r) {
  json::Object o;
  o.Set("offset", r.Offset);
  o.Set("bytes_per_second", r.BytesPerSecond);
  // The same overload serves both "rates" and "speed_dips" of a read test, so a change here
  // affects both lists.
  o.SetOmitEmpty("expected_bytes_per_second", r.ExpectedBytesPerSecond);
  return o;
}

json::Value ToJSON(const ReadTest& r) {
  json::Object o;
  o.Set("mode", r.Mode);
  o.Set("interrupted", r.Interrupted);
  o.Set("bytes_read", r.BytesRead);
  o.Set("disk_bytes", r.DiskBytes);
  o.Set("duration_seconds", r.DurationSeconds);
  o.Set("avg_bytes_per_second", r.AvgBytesPerSecond);
  // An array of objects here, while the key of the same name in Rescue and Event is a plain count.
  // A decoder cannot share one type for them.
  o.Set("read_errors", List(r.ReadErrors));
  o.Set("slow_reads", List(r.SlowReads));
  o.Set("slow_threshold_ms", r.SlowThresholdMs);
  o.Set("longest_read_ms", r.LongestReadMs);
  o.Set("sections", List(r.Sections));
  o.Set("rates", List(r.Rates));
  o.Set("speed_dips", List(r.SpeedDips));
  o.Set("speed_dips_evaluated", r.SpeedDipsEvaluated);
  o.Set("level", r.Level);
  o.Set("verdict", r.Verdict);
  return o;
}

json::Value ToJSON(const Area& r) {
  json::Object o;
  o.Set("offset", r.Offset);
  o.Set("bytes", r.Bytes);
  return o;
}

json::Value ToJSON(const Rescue& r) {
  json::Object o;
  o.Set("image", r.Image);
  o.Set("map", r.Map);
  o.Set("resumed", r.Resumed);
  o.Set("disk_bytes", r.DiskBytes);
  o.Set("rescued_bytes", r.RescuedBytes);
  o.Set("bad_bytes", r.BadBytes);
  o.Set("pending_bytes", r.PendingBytes);
  // List writes every area it is given, so the cut to the first 1000 must happen before this call.
  // With 2500 areas found, the array holds 1000 entries and the total below says 2500.
  o.Set("bad_areas", List(r.BadAreas));
  o.Set("bad_areas_total", r.BadAreasTotal);
  o.Set("read_errors", r.ReadErrors);
  o.Set("duration_seconds", r.DurationSeconds);
  o.Set("interrupted", r.Interrupted);
  o.Set("complete", r.Complete);
  o.Set("level", r.Level);
  o.Set("verdict", r.Verdict);
  return o;
}

json::Value ToJSON(const RepairSpot& r) {
  json::Object o;
  o.Set("offset", r.Offset);
  o.Set("bytes", r.Bytes);
  o.Set("outcome", r.Outcome);
  o.Set("zeroed_sectors", r.ZeroedSectors);
  o.SetOmitEmpty("error", r.Error);
  return o;
}

json::Value ToJSON(const Repair& r) {
  json::Object o;
  o.Set("checked_bytes", r.CheckedBytes);
  o.Set("total_bytes", r.TotalBytes);
  o.Set("repaired", r.Repaired);
  o.Set("unrepaired", r.Unrepaired);
  o.Set("weak", r.Weak);
  o.Set("spots", List(r.Spots));
  o.Set("spots_total", r.SpotsTotal);
  // Before and after are meant to be compared, so zeros must survive: 8 before and 0 after are
  // both written, whereas SetOmitEmpty would lose the 0 and make the second look unknown.
  o.SetIf("pending_before", r.PendingBefore);
  o.SetIf("pending_after", r.PendingAfter);
  o.SetIf("reallocated_before", r.ReallocatedBefore);
  o.SetIf("reallocated_after", r.ReallocatedAfter);
  o.Set("duration_seconds", r.DurationSeconds);
  o.Set("interrupted", r.Interrupted);
  o.Set("level", r.Level);
  o.Set("verdict", r.Verdict);
  o.SetOmitEmpty("error", r.Error);
  return o;
}

json::Value ToJSON(const Capacity& r) {
  json::Object o;
  o.Set("size_bytes", r.SizeBytes);
  o.Set("good_bytes", r.GoodBytes);
  o.Set("usable_bytes", r.UsableBytes);
  o.Set("overwritten_bytes", r.OverwrittenBytes);
  o.Set("lost_bytes", r.LostBytes);
  o.Set("unchecked_bytes", r.UncheckedBytes);
  // A value of 0 is written and so differs from no bad spot recorded; "wrap_bytes" below treats 0
  // as nothing to tell.
  o.SetIf("first_bad", r.FirstBad);
  o.SetOmitEmpty("wrap_bytes", r.WrapBytes);
  o.Set("write_failures", r.WriteFailures);
  o.Set("duration_seconds", r.DurationSeconds);
  o.Set("interrupted", r.Interrupted);
  o.Set("formatted", r.Formatted);
  o.SetOmitEmpty("volume_bytes", r.VolumeBytes);
  o.SetOmitEmpty("format_error", r.FormatError);
  o.Set("map", r.Map);
  o.Set("level", r.Level);
  o.Set("verdict", r.Verdict);
  return o;
}

json::Value ToJSON(const Format& r) {
  json::Object o;
  o.Set("file_system", r.FileSystem);
  o.Set("label", r.Label);
  o.Set("name", r.Name);
  o.Set("scheme", r.Scheme);
  return o;
}

json::Value ToJSON(const Wipe& r) {
  json::Object o;
  // Already JSON text, passed on as a string so that it reaches the reader unchanged after
  // decoding, rather than being rebuilt as a tree.
  o.Set("certificate", r.Certificate);
  o.Set("result", r.Result);
  o.Set("result_text", r.ResultText);
  o.Set("media", r.Media);
  o.Set("formatted", r.Formatted);
  o.SetOmitEmpty("format_error", r.FormatError);
  o.Set("map", r.Map);
  return o;
}

json::Value ToJSON(const InspectionCheck& r) {
  json::Object o;
  o.Set("name", r.Name);
  o.Set("status", r.Status);
  o.Set("text", r.Text);
  return o;
}

json::Value ToJSON(const Inspection& r) {
  json::Object o;
  o.Set("advice", r.Advice);
  o.Set("text", r.Text);
  o.Set("checks", List(r.Checks));
  o.Set("interrupted", r.Interrupted);
  // The report and the read test are independent; an inspection may carry either, both or neither.
  // A nested report brings its own "schema" key.
  SetRecord(o, "report", r.Report);
  SetRecord(o, "read_test", r.ReadTest);
  o.SetOmitEmpty("cloud_drive_url", r.CloudDriveURL);
  o.Set("cloud_reports", r.CloudReports);
  return o;
}

json::Value ToJSON(const BenchTest& r) {
  json::Object o;
  o.Set("test", r.Test);
  o.Set("title", r.Title);
  o.Set("bytes_per_second", r.BytesPerSecond);
  o.Set("iops", r.IOPS);
  o.Set("avg_latency_ms", r.AvgLatencyMs);
  o.Set("max_latency_ms", r.MaxLatencyMs);
  o.Set("bytes", r.Bytes);
  o.Set("seconds", r.Seconds);
  o.SetOmitEmpty("error", r.Error);
  return o;
}

json::Value ToJSON(const Bench& r) {
  json::Object o;
  o.Set("tests", List(r.Tests));
  o.Set("interrupted", r.Interrupted);
  o.SetOmitEmpty("write_volume", r.WriteVolume);
  o.SetOmitEmpty("write_bytes", r.WriteBytes);
  o.SetOmitEmpty("write_skipped", r.WriteSkipped);
  o.SetOmitEmpty("connection", r.Connection);
  return o;
}

json::Value ToJSON(const Event& r) {
  json::Object o;
  o.Set("type", r.Type);
  o.SetOmitEmpty("message", r.Message);
  o.SetOmitEmpty("phase", r.Phase);
  o.SetOmitEmpty("label", r.Label);
  // Zeros vanish from event lines: Done 0 with Total 500 gives "total" but no "done". A reader has
  // to take a missing counter as 0, not as unchanged since the last line.
  o.SetOmitEmpty("done", r.Done);
  o.SetOmitEmpty("total", r.Total);
  o.SetOmitEmpty("bytes_per_second", r.BytesPerSecond);
  o.SetOmitEmpty("sample", r.Sample);
  o.SetOmitEmpty("samples", r.Samples);
  o.SetOmitEmpty("percent", r.Percent);
  o.SetOmitEmpty("eta_seconds", r.EtaSeconds);
  o.SetOmitEmpty("read_errors", r.ReadErrors);
  o.SetOmitEmpty("slow_reads", r.SlowReads);
  o.SetOmitEmpty("bad_bytes", r.BadBytes);
  o.SetOmitEmpty("map", r.Map);
  o.SetOmitEmpty("position", r.Position);
  o.SetOmitEmpty("repaired", r.Repaired);
  o.SetOmitEmpty("unrepaired", r.Unrepaired);
  // Each record is tested on its own, and nothing compares it with "type" or stops a second one
  // from being written. The sender must set exactly the one that belongs to a result event.
  SetRecord(o, "report", r.Report);
  SetRecord(o, "read_test", r.ReadTest);
  SetRecord(o, "rescue", r.Rescue);
  SetRecord(o, "repair", r.Repair);
  SetRecord(o, "capacity", r.Capacity);
  SetRecord(o, "format", r.Format);
  SetRecord(o, "wipe", r.Wipe);
  SetRecord(o, "inspection", r.Inspection);
  SetRecord(o, "bench", r.Bench);
  o.SetOmitEmpty("error", r.Error);
  return o;
}

json::Value ToJSON(const DiskList& r) {
  json::Object o;
  o.Set("schema", r.Schema);
  o.Set("disks", List(r.Disks));
  return o;
}

json::Value ToJSON(const ReportList& r) {
  json::Object o;
  o.Set("schema", r.Schema);
  // Each report repeats the schema number inside its own object, besides the one of the document;
  // the entries of a disk list do not.
  o.Set("reports", List(r.Reports));
  return o;
}

json::Value ToJSON(const Upload& r) {
  json::Object o;
  o.Set("schema", r.Schema);
  o.Set("kind", r.Kind);
  o.Set("id", r.ID);
  o.Set("url", r.URL);
  o.SetOmitEmpty("drive_id", r.DriveID);
  o.SetOmitEmpty("drive_url", r.DriveURL);
  o.Set("sha256", r.SHA256);
  o.Set("state", r.State);
  // Written even at 0, while the date of first sighting below is left out when empty.
  o.Set("drive_reports", r.DriveReports);
  o.SetOmitEmpty("drive_first_seen", r.DriveFirstSeen);
  o.Set("flags", List(r.Flags));
  o.Set("warnings", List(r.Warnings));
  return o;
}

}  // namespace platterly::api
