/*
 * Prints disk lists and SMART reports as aligned terminal text, coloured when Color is set. Report
 * evaluates a record, prints the header, the health rows and the identity, then either the values
 * with the attribute table or a note that there is no SMART data. Report lines go mainly through
 * Row, which drops empty values, so callers can pass fields that may be blank. Device strings are
 * cleaned with StripControl before Paint adds its sequences, so that the cleaning does not touch
 * the colours.
 */
#include "report/report.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "driveid/driveid.h"
#include "term/term.h"

namespace platterly::report {

namespace {

using base::StripControl;
using term::Thousands;

// Row indents by 2 and pads the label to this width, so values begin after kValueColumn
// characters; Continue uses the same sum.
constexpr int kLabelWidth = kValueColumn - 2;
constexpr int kHeaderWidth = 72;

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string TrimRightSpaces(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string Trim(std::string_view s) { return std::string(base::TrimSpace(s)); }

std::string SizeText(std::int64_t bytes) { return term::Bytes(static_cast<double>(bytes)); }

// The connection column and the Interface row start the same way: the USB
// speed for a disk with a USB identity, else the bus protocol.
std::string Bus(const disk::Disk& d) { return StripControl(d.USB ? d.USB->SpeedString() : d.Protocol); }

std::string ListModel(const disk::Disk& d) {
  if (d.USB && !d.USB->Vendor.empty()) return StripControl(Trim(d.USB->Vendor + " " + d.USB->Product));
  return StripControl(d.Model);
}

}  // namespace

std::string_view LevelCode(health::Level level) {
  if (level == health::GOOD) return term::Green;
  if (level == health::CAUTION) return term::Yellow;
  if (level == health::BAD) return term::Red;
  return term::Dim;
}

// Parts that are empty after cleaning leave no separator behind: an ID with an empty model gives
// the ID alone.
std::string Title(std::initializer_list<std::string_view> parts) {
  std::string title;
  for (std::string_view part : parts) {
    std::string clean = StripControl(part);
    if (clean.empty()) continue;
    if (!title.empty()) title += " · ";
    title += clean;
  }
  return title;
}

std::string FeatureList(const std::vector<smart::Feature>& features) {
  std::vector<std::string> parts;
  for (const smart::Feature& f : features) {
    std::string name = StripControl(f.Name);
    // Enabled has three states. An unset value is not known to be off, so the name is listed
    // without a mark, just like an enabled feature.
    if (f.Enabled && !*f.Enabled) name += " (off)";
    parts.push_back(std::move(name));
  }
  return Join(parts, ", ");
}

// Without colour, or with an empty sequence, the text comes back unchanged. Otherwise Reset closes
// it, so painted text should not go inside another Paint: the outer colour would end at the inner
// Reset.
std::string Printer::Paint(std::string_view sequence, std::string_view text) const {
  if (!Color || sequence.empty()) return std::string(text);
  std::string out;
  out.append(sequence).append(text).append(term::Reset);
  return out;
}

void Printer::Header(std::string_view title) const {
  std::string line = "━━ ";
  line.append(title).append(" ");
  // Counts visible characters, since a bar takes three bytes in UTF-8. A 10-character title makes
  // n 14 and leaves 58 bars; one of 80 makes the signed difference negative, and max still draws
  // 3.
  const int n = static_cast<int>(term::VisibleLen(line));
  const int bars = std::max(3, kHeaderWidth - n);
  for (int i = 0; i < bars; ++i) line += "━";
  std::string seq(term::Bold);
  seq += term::Cyan;
  *W << Paint(seq, line) << '\n';
}

// An empty value prints nothing, not even the label. The label is padded before it is painted, so
// the padding does not depend on the colour setting.
void Printer::Row(std::string_view label, std::string_view value) const {
  if (value.empty()) return;
  *W << "  " << Paint(term::Dim, term::Pad(label, kLabelWidth)) << value << '\n';
}

void Printer::Continue(std::string_view text) const {
  *W << std::string(2 + kLabelWidth, ' ') << text << '\n';
}

void Printer::Blank() const { *W << '\n'; }

// The widths 4, 8, 10, 4, 30 and 15 appear in the header and again in the rows, and have to be
// changed in both.
void Printer::DiskList(const std::vector<disk::Disk>& disks, bool numbered) const {
  std::string header = numbered ? term::Pad("#", 4) : "";
  header += term::Pad("DEVICE", 8) + " " + term::Pad("SIZE", 10) + " " + term::Pad("TYPE", 4) + " " +
            term::Pad("CONNECTION", 30) + " " + term::Pad("SMART (OS)", 15) + " " + "MODEL";
  *W << Paint(term::Bold, header) << '\n';

  for (std::size_t i = 0; i < disks.size(); ++i) {
    const disk::Disk& d = disks[i];
    std::string status;
    if (d.SMARTStatus == "Verified")
      status = Paint(term::Green, "ok");
    else if (d.SMARTStatus == "Failing")
      status = Paint(term::Red, "FAILING");
    else if (d.SMARTStatus == "Not Supported")
      status = Paint(term::Dim, "not available");
    else
      status = StripControl(d.SMARTStatus);

    std::string line = numbered ? term::Pad(fmt::format("{})", i + 1), 4) : "";
    // status may already hold colour sequences, so this column lines up only as long as Pad counts
    // visible characters. An empty model leaves spaces at the end of the line, which
    // TrimRightSpaces then takes off.
    line += term::Pad(StripControl(d.ID), 8) + " " + term::Pad(SizeText(d.Size), 10) + " " +
            term::Pad(d.Kind(), 4) + " " + term::Pad(Bus(d) + " · " + d.Location(), 30) + " " +
            term::Pad(status, 15) + " " + ListModel(d);
    *W << TrimRightSpaces(std::move(line)) << '\n';
  }
}

// record may be null, or present without SMART data. Both lead to noSMART, but in the second case
// identity still uses its capacity, type and interface fields. read_error and usb_note matter only
// on that path. The evaluation is returned for the caller's use.
health::Result Printer::Report(const disk::Disk& d, const smart::Data* record,
                               const std::optional<base::Error>& read_error,
                               std::string_view usb_note) const {
  std::string model = record && !record->ModelName.empty() ? record->ModelName : d.Model;
  Header(Title({d.ID, model}));

  health::Result eval = health::Evaluate(record);

  std::string seq(term::Bold);
  seq += LevelCode(eval.Level);
  std::string health_text = Paint(seq, fmt::format("● {}", eval.Level.String()));
  // A negative life means that there is no figure; 0 is a real value and is printed.
  if (eval.Life >= 0) health_text += fmt::format("  (life remaining {} %)", eval.Life);
  Row("Health", health_text);
  for (const std::string& reason : eval.Reasons)
    Continue(Paint(LevelCode(eval.Level), "▲ " + StripControl(reason)));

  identity(d, record);

  // HasSMART must be false for a null record, because this branch dereferences it. Both branches
  // end with a blank line, here from the Blank below and otherwise from inside noSMART.
  if (smart::HasSMART(record)) {
    values(d, *record, eval);
    if (!record->AtaSmartAttributes.Table.empty()) {
      Blank();
      AttrTable(*record);
    }
    Blank();
  } else {
    noSMART(d, read_error, usb_note);
  }
  return eval;
}

void Printer::identity(const disk::Disk& d, const smart::Data* record) const {
  const bool has_smart = smart::HasSMART(record);
  if (has_smart) {
    Row("Model", StripControl(record->ModelName));
    Row("Model family", StripControl(record->ModelFamily));
    Row("Serial number", StripControl(record->SerialNumber));
    Row("Drive ID", driveid::ID(record->ModelName, record->SerialNumber));
    Row("Firmware", StripControl(record->FirmwareVersion));
  } else {
    Row("Model", StripControl(d.Model));
  }

  if (d.USB) {
    const disk::USB& u = *d.USB;
    Row("USB device", StripControl(Trim(fmt::format("{} {}  [{:04x}:{:04x}]", u.Vendor, u.Product, u.VendorID,
                                                    u.ProductID))));
    // The USB serial is used only when no SMART record supplies one. If DriveSerial finds nothing,
    // the raw USB serial is shown; if it finds a different one, that is shown with the USB serial
    // beside it.
    if (!has_smart && !u.Serial.empty()) {
      const std::string drive_serial = u.DriveSerial();
      if (drive_serial.empty())
        Row("Serial number", StripControl(u.Serial));
      else if (drive_serial != u.Serial)
        Row("Serial number",
            StripControl(drive_serial) + Paint(term::Dim, "  (USB ID " + StripControl(u.Serial) + ")"));
      else
        Row("Serial number", StripControl(drive_serial));
    }
  }

  // The record's capacity wins over d.Size, but only when it is above zero, so a blank field in
  // the record cannot hide the size already known.
  std::int64_t size = d.Size;
  if (record && record->UserCapacity.Bytes > 0)
    size = record->UserCapacity.Bytes;
  else if (record && record->NvmeTotalCapacity > 0)
    size = record->NvmeTotalCapacity;
  Row("Capacity", fmt::format("{}  ({} bytes)", SizeText(size), Thousands(size)));

  // An unset SolidState gives "unknown". A rotation rate in the record overrides this first
  // answer: 0 stands for an SSD, another value is printed as rpm.
  std::string type = !d.SolidState ? "unknown" : *d.SolidState ? "SSD" : "HDD";
  if (record && record->RotationRate)
    type = *record->RotationRate == 0 ? "SSD" : fmt::format("HDD, {} rpm", Thousands(*record->RotationRate));
  if (record && !record->FormFactor.Name.empty()) type += ", " + StripControl(record->FormFactor.Name);
  Row("Type", type);

  std::string iface = Bus(d);
  if (record && !record->SataVersion.String.empty()) {
    iface += " · " + StripControl(record->SataVersion.String);
    if (!record->InterfaceSpeed.Current.String.empty())
      iface += " (current " + StripControl(record->InterfaceSpeed.Current.String) + ")";
  }
  iface += " · " + d.Location();
  Row("Interface", iface);

  if (record) {
    Row("Standard", StripControl(record->AtaVersion.String));
    Row("Features", FeatureList(record->Features));
  }
}

void Printer::values(const disk::Disk& d, const smart::Data& r, const health::Result& eval) const {
  // A painted row only when there is something to paint (a painted empty
  // text is not empty, and Row would print its label).
  auto painted = [&](std::string_view label, std::string_view seq, const std::string& text) {
    if (!text.empty()) Row(label, Paint(seq, text));
  };

  if (r.Temperature) Row("Temperature", fmt::format("{} °C", r.Temperature->Current));
  if (r.PowerOnTime) Row("Power-on hours", term::PowerOn(r.PowerOnTime->Hours));
  if (r.PowerCycleCount) {
    Row("Power cycles", Thousands(*r.PowerCycleCount));
    Row("Usage", health::UsageProfile(health::RealHours(r), health::RealCycles(r)));
  }
  crossCheck(r);

  const std::string recording = health::Recording(r);
  if (recording == "CMR")
    Row("Recording", "CMR (conventional magnetic recording)");
  else if (recording == "SMR")
    Row("Recording", "SMR (shingled magnetic recording)");
  if (r.Farm) Row("Manufactured", StripControl(r.Farm->Assembled));

  // The highest temperature carries the row: a lowest or rated value without it is not shown.
  if (r.DevStats && r.DevStats->HighestTemp) {
    const smart::DevStats& s = *r.DevStats;
    std::string text = fmt::format("highest {} °C", *s.HighestTemp);
    if (s.LowestTemp) text += fmt::format(" (lowest {} °C)", *s.LowestTemp);
    if (s.MaxOperatingTemp) text += fmt::format(", rated max {} °C", *s.MaxOperatingTemp);
    Row("Lifetime temperature", text);
  }

  if (r.NvmeLog) {
    const smart::NvmeHealth& n = *r.NvmeLog;
    Row("Thermal history", fmt::format("{} min above warning, {} min above critical temperature",
                                       Thousands(n.WarningTempMinutes), Thousands(n.CriticalTempMinutes)));
    const std::int64_t transitions = smart::SatAdd(n.ThermalTransitions1, n.ThermalTransitions2);
    if (transitions > 0)
      Row("Thermal throttling", fmt::format("{} times ({} s in total)", Thousands(transitions),
                                            Thousands(smart::SatAdd(n.ThermalSeconds1, n.ThermalSeconds2))));
    if (!n.TempSensors.empty()) {
      std::vector<std::string> sensors;
      for (std::int64_t t : n.TempSensors) sensors.push_back(fmt::format("{} °C", t));
      Row("Temperature sensors", Join(sensors, " · "));
    }
  }

  // Only a difference that survives NormalizeKey raises the warning. An enclosure without a drive
  // serial is passed over, since an empty text would differ from the serial of the drive inside.
  if (d.USB && !r.SerialNumber.empty()) {
    const std::string drive_serial = d.USB->DriveSerial();
    if (!drive_serial.empty() && driveid::NormalizeKey(drive_serial) != driveid::NormalizeKey(r.SerialNumber))
      painted("Enclosure", term::Yellow,
              "the enclosure reports serial " + StripControl(drive_serial) + " – the drive inside is " +
                  StripControl(r.SerialNumber) + " (it may not be the original drive of this enclosure)");
  }

  // A negative total means unknown and is left out; 0 is printed.
  if (std::int64_t read = r.BytesRead(); read >= 0) Row("Total read", SizeText(read));
  if (std::int64_t written = r.BytesWritten(); written >= 0) Row("Total written", SizeText(written));

  if (r.NvmeLog) {
    const smart::NvmeHealth& n = *r.NvmeLog;
    Row("Available spare",
        fmt::format("{} %  (threshold {} %)", n.AvailableSpare, n.AvailableSpareThreshold));
    Row("Unsafe shutdowns", Thousands(n.UnsafeShutdowns));
    Row("Media errors", Thousands(n.MediaErrors));
  }

  if (auto [remaining, running] = r.SelfTestRunning(); running)
    painted("Self-test", term::Cyan, fmt::format("running – {} % remaining", remaining));
  if (const std::vector<smart::SelfTest>& tests = r.SelfTests(); !tests.empty()) {
    // Taking the front as the last test relies on the list being ordered newest first.
    const smart::SelfTest& last = tests.front();
    Row("Last self-test", StripControl(fmt::format("{} – {} (at {} h)", last.Type.String, last.Status.String,
                                                   Thousands(last.LifetimeHours))));
  }

  for (const std::string& note : eval.Notes) painted("Note", term::Yellow, StripControl(note));
  painted("Data source", term::Dim, StripControl(r.Source));
}

// SMART must come first because the other sources are compared with it, not with one another. With
// a single source there is nothing to compare and no row. One mismatch turns the whole row red.
void Printer::crossCheck(const smart::Data& r) const {
  const std::vector<health::HourSource> sources = health::HourSources(r);
  if (sources.size() < 2 || sources.front().Name != "SMART") return;
  std::vector<std::string> parts;
  bool mismatch = false;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    parts.push_back(fmt::format("{} {} h", sources[i].Name, Thousands(sources[i].Hours)));
    if (i > 0 && health::HoursMismatch(sources.front().Hours, sources[i].Hours)) mismatch = true;
  }
  const std::string joined = Join(parts, " · ");
  if (mismatch)
    Row("Hours cross-check", Paint(term::Red, "✗ mismatch – " + joined));
  else
    Row("Hours cross-check", Paint(term::Green, "✓ consistent") + " – " + joined);
}

// The five leading spaces stand for the indent, the marker and the gap after it in each row; the
// column widths must match those in the loop.
void Printer::AttrTable(const smart::Data& r) const {
  *W << Paint(term::Bold, fmt::format("     {:<3} {:<28} {:>5} {:>5} {:>6}  {}", "ID", "Attribute", "Value",
                                      "Worst", "Thresh", "Raw value"))
     << '\n';
  for (const smart::Attr& a : r.AtaSmartAttributes.Table) {
    const auto critical = health::CriticalAttrs.find(a.ID);
    const bool is_critical = critical != health::CriticalAttrs.end();
    // The first match decides, so a recorded failure outranks the raw value. A critical attribute
    // is yellow with a raw value above 0 and green at 0; ID 9 is green even with a high count,
    // unless it is critical too. The rest keep the space, which holds the columns in place.
    std::string marker = " ";
    // Only the short forms colour the marker; the long forms smartctl's
    // text output uses are left as they are here.
    if (a.WhenFailed == "now")
      marker = Paint(term::Red, "●");
    else if (a.WhenFailed == "past")
      marker = Paint(term::Yellow, "●");
    else if (is_critical && a.Raw.Value > 0)
      marker = Paint(term::Yellow, "●");
    else if (is_critical || a.ID == 9)
      marker = Paint(term::Green, "●");

    const std::string raw =
        a.Raw.String.empty() ? fmt::format("{}", a.Raw.Value) : StripControl(a.Raw.String);
    *W << "  " << marker << "  " << term::Pad(fmt::format("{:02X}", a.ID), 3) << " "
       << term::Pad(StripControl(a.Name), 28) << " "
       << fmt::format("{:>5} {:>5} {:>6}", a.Value, a.Worst, a.Thresh) << "  " << raw << '\n';
  }
}

// For a USB disk read_error is not printed: the reason comes from usb_note, and without one the
// command to try is offered instead. The surface test is suggested in both cases.
void Printer::noSMART(const disk::Disk& d, const std::optional<base::Error>& read_error,
                      std::string_view usb_note) const {
  Blank();
  std::string text = "SMART data not available";
  if (!d.USB && read_error) text += ": " + StripControl(read_error->Message());
  Row("SMART", Paint(term::Yellow, text));
  if (d.USB) {
    const std::string id = StripControl(d.ID);
    Continue(Paint(term::Dim, NoUSBPassThrough));
    if (!usb_note.empty())
      Continue(Paint(term::Dim, "Not readable over USB: " + StripControl(usb_note)));
    else
      Continue(
          Paint(term::Dim, "Read SMART over USB: sudo platterly usb " + id + "  (briefly ejects the drive)"));
    Continue(Paint(term::Dim, "Check the surface:  sudo platterly test " + id));
  }
  Blank();
}

}  // namespace platterly::report
