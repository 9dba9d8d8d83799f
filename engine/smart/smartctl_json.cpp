/*
 * Turns smartctl's JSON text into a Data record by way of one small decoder per record type.
 * DecodeSmartctlJSON hands an empty Data to the shared reader, and each Into gives Object a list
 * of keys with the members they belong to. A matched field calls Into again on its member, so
 * decoding descends through the nested records along with the JSON. The key path is passed down
 * the same way and ends up in error messages. Nothing is computed or checked across fields here.
 */
#include "smart/smartctl_json.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "base/json_read.h"

namespace platterly::smart {

// The records' readers are found by argument-dependent lookup from the
// shared JSON reader's templates, so they live in this namespace (static:
// this file's own).
using base::jsonread::Field;
using base::jsonread::Json;
using base::jsonread::Object;
using base::jsonread::Path;

// The records' decoders, declared before the templates that call them.
#define DECLARE(T) static void Into(const Json& j, T& o, const Path& p);
// A record type added to the tree needs an entry here and an Into below. The functions are static,
// so the definition has to be in this same source file.
DECLARE(Message) DECLARE(SmartctlInfo) DECLARE(DeviceInfo) DECLARE(Capacity)
DECLARE(Named) DECLARE(Text) DECLARE(InterfaceSpeed) DECLARE(Status)
DECLARE(Temperature) DECLARE(PowerOnTime) DECLARE(AttrFlags) DECLARE(RawValue)
DECLARE(Attr) DECLARE(AttrTable) DECLARE(SelfTestExecStatus) DECLARE(PollingMinutes)
DECLARE(SelfTestExec) DECLARE(SelfTestState) DECLARE(Count) DECLARE(ErrorLog)
DECLARE(SelfTestStatus) DECLARE(SelfTest) DECLARE(SelfTestTable) DECLARE(SelfTestLog)
DECLARE(NvmeHealth) DECLARE(Data)
#undef DECLARE

// Field binding: F(key, member) expands to a Field that decodes into member.
#define F(key, member) \
  Field { key, [&](const Json& v, const Path& p) { Into(v, member, p); } }

static void Into(const Json& j, Message& o, const Path& p) {
  // F's lambda refers to o, so the field list is good only while o exists and must not be kept
  // beyond this call. The quoted type name is what a mismatch error shows, as in "of type
  // smart.Attr" for a table element that is a number.
  Object(j, p, "smart.Message", {F("string", o.String), F("severity", o.Severity)});
}
static void Into(const Json& j, SmartctlInfo& o, const Path& p) {
  Object(j, p, "smart.SmartctlInfo",
         {F("exit_status", o.ExitStatus), F("messages", o.Messages)});
}
static void Into(const Json& j, DeviceInfo& o, const Path& p) {
  Object(j, p, "smart.DeviceInfo",
         {F("name", o.Name), F("type", o.Type), F("protocol", o.Protocol)});
}
static void Into(const Json& j, Capacity& o, const Path& p) {
  Object(j, p, "smart.Capacity", {F("bytes", o.Bytes)});
}
static void Into(const Json& j, Named& o, const Path& p) {
  Object(j, p, "smart.Named", {F("name", o.Name)});
}
static void Into(const Json& j, Text& o, const Path& p) {
  Object(j, p, "smart.Text", {F("string", o.String)});
}
static void Into(const Json& j, InterfaceSpeed& o, const Path& p) {
  Object(j, p, "smart.InterfaceSpeed", {F("max", o.Max), F("current", o.Current)});
}
static void Into(const Json& j, Status& o, const Path& p) {
  Object(j, p, "smart.Status", {F("passed", o.Passed)});
}
static void Into(const Json& j, Temperature& o, const Path& p) {
  Object(j, p, "smart.Temperature", {F("current", o.Current)});
}
static void Into(const Json& j, PowerOnTime& o, const Path& p) {
  Object(j, p, "smart.PowerOnTime", {F("hours", o.Hours), F("minutes", o.Minutes)});
}
static void Into(const Json& j, AttrFlags& o, const Path& p) {
  Object(j, p, "smart.AttrFlags", {F("prefailure", o.Prefailure)});
}
// The two are not interchangeable, since the number may pack several readings: one temperature
// attribute has the value 522125343 and the string "31 (Min/Max 31/31)".
static void Into(const Json& j, RawValue& o, const Path& p) {
  Object(j, p, "smart.RawValue", {F("value", o.Value), F("string", o.String)});
}
static void Into(const Json& j, Attr& o, const Path& p) {
  Object(j, p, "smart.Attr",
         {F("id", o.ID), F("name", o.Name), F("value", o.Value), F("worst", o.Worst),
          F("thresh", o.Thresh), F("when_failed", o.WhenFailed), F("flags", o.Flags),
          F("raw", o.Raw)});
}
// An element of the wrong kind fails the whole decode, and its path names the list without an
// index: [7] is reported at "ata_smart_attributes.table".
static void Into(const Json& j, AttrTable& o, const Path& p) {
  Object(j, p, "smart.AttrTable", {F("table", o.Table)});
}
// This is the drive's current execution state, unlike SelfTestStatus, which belongs to one entry
// of the log. remaining_percent is optional and stays absent when smartctl does not print it.
static void Into(const Json& j, SelfTestExecStatus& o, const Path& p) {
  Object(j, p, "smart.SelfTestExecStatus",
         {F("value", o.Value), F("string", o.String),
          F("remaining_percent", o.RemainingPercent)});
}
static void Into(const Json& j, PollingMinutes& o, const Path& p) {
  Object(j, p, "smart.PollingMinutes", {F("short", o.Short), F("extended", o.Extended)});
}
static void Into(const Json& j, SelfTestExec& o, const Path& p) {
  Object(j, p, "smart.SelfTestExec",
         {F("status", o.Status), F("polling_minutes", o.PollingMinutes)});
}
static void Into(const Json& j, SelfTestState& o, const Path& p) {
  Object(j, p, "smart.SelfTestState", {F("self_test", o.SelfTest)});
}
static void Into(const Json& j, Count& o, const Path& p) {
  Object(j, p, "smart.Count", {F("count", o.Count)});
}
static void Into(const Json& j, ErrorLog& o, const Path& p) {
  Object(j, p, "smart.ErrorLog", {F("summary", o.Summary), F("extended", o.Extended)});
}
static void Into(const Json& j, SelfTestStatus& o, const Path& p) {
  Object(j, p, "smart.SelfTestStatus", {F("string", o.String), F("passed", o.Passed)});
}
static void Into(const Json& j, SelfTest& o, const Path& p) {
  Object(j, p, "smart.SelfTest",
         {F("type", o.Type), F("status", o.Status), F("lifetime_hours", o.LifetimeHours)});
}
static void Into(const Json& j, SelfTestTable& o, const Path& p) {
  Object(j, p, "smart.SelfTestTable", {F("table", o.Table)});
}
// Both tables are filled when both are present; the choice between them is left to Data's
// SelfTests, which prefers a filled extended table.
static void Into(const Json& j, SelfTestLog& o, const Path& p) {
  Object(j, p, "smart.SelfTestLog", {F("standard", o.Standard), F("extended", o.Extended)});
}
// Numbers are stored as smartctl prints them, without conversion. The keys give no units but the
// members do: warning_temp_time counts minutes, while thermal_temp1_total_time counts seconds.
// NVMe counters can be 128 bits wide, so large ones end at the int64 maximum.
static void Into(const Json& j, NvmeHealth& o, const Path& p) {
  Object(j, p, "smart.NvmeHealth",
         {F("critical_warning", o.CriticalWarning),
          F("temperature", o.Temperature),
          F("available_spare", o.AvailableSpare),
          F("available_spare_threshold", o.AvailableSpareThreshold),
          F("percentage_used", o.PercentageUsed),
          F("data_units_read", o.DataUnitsRead),
          F("data_units_written", o.DataUnitsWritten),
          F("power_cycles", o.PowerCycles),
          F("power_on_hours", o.PowerOnHours),
          F("unsafe_shutdowns", o.UnsafeShutdowns),
          F("media_errors", o.MediaErrors),
          F("num_err_log_entries", o.NumErrLogEntries),
          F("warning_temp_time", o.WarningTempMinutes),
          F("critical_comp_time", o.CriticalTempMinutes),
          F("temperature_sensors", o.TempSensors),
          F("thermal_temp1_transition_count", o.ThermalTransitions1),
          F("thermal_temp2_transition_count", o.ThermalTransitions2),
          F("thermal_temp1_total_time", o.ThermalSeconds1),
          F("thermal_temp2_total_time", o.ThermalSeconds2)});
}
// For the optional members the presence of a key matters as well as its content: an empty
// nvme_smart_health_information_log object still creates NvmeLog, which is enough for HasSMART,
// whereas null leaves it absent.
static void Into(const Json& j, Data& o, const Path& p) {
  Object(j, p, "smart.Data",
         {F("smartctl", o.Smartctl),
          F("device", o.Device),
          F("model_family", o.ModelFamily),
          F("model_name", o.ModelName),
          F("serial_number", o.SerialNumber),
          F("firmware_version", o.FirmwareVersion),
          F("user_capacity", o.UserCapacity),
          F("logical_block_size", o.LogicalBlockSize),
          F("nvme_total_capacity", o.NvmeTotalCapacity),
          F("rotation_rate", o.RotationRate),
          F("form_factor", o.FormFactor),
          F("sata_version", o.SataVersion),
          F("ata_version", o.AtaVersion),
          F("interface_speed", o.InterfaceSpeed),
          F("smart_status", o.SmartStatus),
          F("temperature", o.Temperature),
          F("power_on_time", o.PowerOnTime),
          F("power_cycle_count", o.PowerCycleCount),
          F("ata_smart_attributes", o.AtaSmartAttributes),
          F("ata_smart_data", o.AtaSmartData),
          F("ata_smart_error_log", o.AtaSmartErrorLog),
          F("ata_smart_self_test_log", o.AtaSmartSelfTestLog),
          F("nvme_smart_health_information_log", o.NvmeLog)});
}

#undef F

base::Result<Data> DecodeSmartctlJSON(std::string_view json) {
  Data d;
  // kSaturate clamps integers instead of rejecting them: 18446744073709551615 is stored as
  // 9223372036854775807. On an error d is discarded with whatever it already held, so a caller
  // gets a decoded record or an error, not a half-filled record.
  if (auto err = base::jsonread::Decode(json, d, base::jsonread::Ints::kSaturate))
    return base::Fail(base::Error(*err));
  return d;
}

}  // namespace platterly::smart
