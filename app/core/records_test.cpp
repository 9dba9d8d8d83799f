/*
 * Feeds JSON to the shared engineDecoder() and compares the decoded records field by field, first
 * with golden files from disk and then with short literals written for one rule at a time.
 * ReadFixture supplies the file bytes and MustDecode turns them into a record, or a default one
 * after reporting a failure. Literal documents go to the decoder directly, because many of them
 * have to be refused. Later tests leave decoding aside and build Disk values by hand through Vol
 * to check the texts derived from them. The last test covers which device texts are cleaned and
 * which are carried unchanged.
 */
#include "core/records.h"

#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

namespace platterly::app {
namespace {

// The path is the compile-time PLATTERLY_TESTDATA directory plus a relative name. ASSERT macros
// need a void function, so a file that does not open is reported with EXPECT and yields empty
// bytes, which then fail to decode as well.
QByteArray ReadFixture(const char* relative) {
  QFile f(QStringLiteral(PLATTERLY_TESTDATA "/") + QLatin1String(relative));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << relative;
  return f.readAll();
}

// Returns T{} after a failed decode so that the caller still gets a record. Callers therefore
// assert list sizes and optionals before they index or dereference, as the default record has
// nothing there.
template <class T>
T MustDecode(const QByteArray& bytes) {
  auto r = engineDecoder().decode<T>(bytes);
  // error() may be read only when there is no value, hence the choice inside the message. The
  // input is cut to 300 bytes to keep a failed golden file from flooding the log.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message.toStdString()) << "\n"
                             << bytes.left(300).toStdString();
  return r.value_or(T{});
}

// The engine's own writer made these documents (engine/api golden files), so
// decoding them checks the two sides of the contract against each other.
TEST(EngineRecords, DecodesTheEnginesDiskList) {
  const DiskList list = MustDecode<DiskList>(ReadFixture("api/disklist.golden.json"));
  EXPECT_EQ(list.schema, 1);
  // Has to stop the test when it fails: the references below index elements 0 to 2, which a
  // shorter list would not have.
  ASSERT_EQ(list.disks.size(), 3u);

  const Disk& sata = list.disks[0];
  EXPECT_EQ(sata.id, u"sda");
  EXPECT_EQ(sata.model, u"PLTR TEST SATA");
  EXPECT_EQ(sata.protocol, u"SATA");
  // 268435456 bytes are 256 MiB, or 524288 blocks of the 512 bytes checked next.
  EXPECT_EQ(sata.sizeBytes, 268435456);
  EXPECT_EQ(sata.blockSize, 512);
  EXPECT_TRUE(sata.internal);
  EXPECT_EQ(sata.kind, Disk::Kind::hdd);
  // These optionals must be absent, not merely false or empty, so that a fact the engine left out
  // stays distinguishable from one it denied.
  EXPECT_FALSE(sata.usb.has_value());
  EXPECT_FALSE(sata.volumes.has_value()) << "internal disks carry no volumes";
  EXPECT_FALSE(sata.bootable.has_value());
  EXPECT_FALSE(sata.osSmartStatus.has_value());
  EXPECT_EQ(list.disks[1].kind, Disk::Kind::ssd);

  const Disk& usb = list.disks[2];
  ASSERT_TRUE(usb.usb.has_value());
  EXPECT_EQ(usb.usb->vendor, u"QEMU");
  EXPECT_EQ(usb.usb->product, u"QEMU USB HARDDRIVE");
  // The USB ids are texts, not numbers. Read as a number, the product id 0001 would lose its
  // leading zeros.
  EXPECT_EQ(usb.usb->vendorId, u"46f4");
  EXPECT_EQ(usb.usb->productId, u"0001");
  EXPECT_EQ(usb.usb->speed, u"USB 3 (5 Gbit/s)");
  EXPECT_TRUE(usb.usb->smartOverUsb);
  EXPECT_FALSE(usb.usb->unsupported.has_value());
  ASSERT_TRUE(usb.volumes.has_value());
  ASSERT_EQ(usb.volumes->size(), 2u);
  const Disk::Volume& backup = (*usb.volumes)[0];
  EXPECT_EQ(backup.name, u"BACKUP <2024>") << "the writer's \\u003c escapes come back as text";
  EXPECT_EQ(backup.mountPoint, u"/media/pat/BACKUP");
  EXPECT_EQ(backup.bytes, 267386880);
  // Comparing the optional with true demands both presence and the value. EXPECT_TRUE on the
  // optional itself would test only presence and accept a stored false.
  EXPECT_EQ(backup.backup, true);
  EXPECT_FALSE(backup.system.has_value());
  // A volume may come without a size. volumeSummary then shows its name alone, as the last checks
  // on derived facts expect.
  EXPECT_FALSE((*usb.volumes)[1].bytes.has_value());
  EXPECT_EQ(usb.timeMachine, true);
  EXPECT_FALSE(usb.bootable.has_value());
}

TEST(EngineRecords, DecodesTheEnginesReportList) {
  const ReportList list = MustDecode<ReportList>(ReadFixture("api/reportlist.golden.json"));
  ASSERT_EQ(list.reports.size(), 3u);

  const Report& sata = list.reports[0];
  EXPECT_EQ(sata.id(), u"sda");
  EXPECT_TRUE(sata.hasSmart);
  EXPECT_EQ(sata.serial, u"SATA0001");
  EXPECT_EQ(sata.driveId, u"DR-6BECV-8SZWS");
  EXPECT_EQ(sata.capacityBytes, 268435456);
  EXPECT_EQ(sata.source, u"smartctl");
  // Guards the arrow accesses below. The drive record is present here while its rotation rate is
  // absent, so the two levels of optional are tested separately.
  ASSERT_TRUE(sata.drive.has_value());
  EXPECT_FALSE(sata.drive->rotationRpm.has_value());
  EXPECT_EQ(sata.drive->logicalBlockSize, 512);
  EXPECT_TRUE(sata.drive->features.empty());
  EXPECT_EQ(sata.health.level, HealthLevel::good);
  EXPECT_TRUE(sata.health.reasons.isEmpty());
  EXPECT_EQ(sata.values.powerOnHours, 1);
  EXPECT_EQ(sata.values.powerCycles, 0) << "a known 0 is present, not absent";
  EXPECT_EQ(sata.values.temperatureC, 31);
  EXPECT_FALSE(sata.values.pending.has_value());
  ASSERT_EQ(sata.attributes.size(), 7u);
  const Report::Attribute& airflow = sata.attributes[6];
  EXPECT_EQ(airflow.id, 190);
  // The raw value is kept whole as an integer, although the readable text beside it shows 31.
  // Neither field is derived from the other in these checks.
  EXPECT_EQ(airflow.raw, 522125343);
  EXPECT_EQ(airflow.rawText, u"31 (Min/Max 31/31)");
  EXPECT_TRUE(sata.attributes[3].critical);
  EXPECT_FALSE(airflow.whenFailed.has_value());
  ASSERT_EQ(sata.selfTests.size(), 1u);
  EXPECT_EQ(sata.selfTests[0].passed, true);
  EXPECT_EQ(sata.selfTests[0].lifetimeHours, 1);

  const Report& nvme = list.reports[1];
  EXPECT_EQ(nvme.health.lifePercent, 100);
  EXPECT_EQ(nvme.values.bytesRead, 512000);
  EXPECT_EQ(nvme.drive->interface, u"NVMe");
  EXPECT_TRUE(nvme.attributes.empty());

  // A disk whose SMART data could not be read still gives a complete report: the error text says
  // why, the level is unknown, and there are no values and no drive record.
  const Report& usb = list.reports[2];
  EXPECT_FALSE(usb.hasSmart);
  EXPECT_EQ(usb.error, u"/dev/sdb: Unknown USB bridge [0x46f4:0x0001 (0x000)]");
  EXPECT_EQ(usb.health.level, HealthLevel::unknown);
  EXPECT_EQ(usb.values, Report::Values{}) << "an empty values object";
  EXPECT_FALSE(usb.drive.has_value());
}

// Each enumeration decodes an unknown text as its catch-all case, while the
// ordinary construction from the same text yields nothing.
TEST(EngineRecords, EnumerationsAreTolerantOnlyWhenDecoding) {
  // Hands back the decoder's whole result instead of the event, so one helper serves both the
  // lines that decode and the line whose type is a number and must fail.
  auto decode = [](const char* line) { return engineDecoder().decode<EngineEvent>(QByteArray(line)); };

  // Event kinds.
  EXPECT_EQ(decode(R"({"type":"step"})")->type, EngineEvent::Kind::step);
  EXPECT_EQ(decode(R"({"type":"error"})")->type, EngineEvent::Kind::error);
  // An unfamiliar type must not fail the line. It becomes a kind that RepairSession::handle, for
  // one, passes over without changing anything.
  EXPECT_EQ(decode(R"({"type":"heartbeat"})")->type, EngineEvent::Kind::unknown);
  EXPECT_EQ(decode(R"({"type":"Progress"})")->type, EngineEvent::Kind::unknown) << "case matters";
  // The strict parser gives nothing for the same text that the decoder accepted above, so other
  // callers can tell an unknown word from a real kind.
  EXPECT_FALSE(ParseEventKind(QStringLiteral("heartbeat")).has_value());
  EXPECT_EQ(ParseEventKind(QStringLiteral("progress")), EngineEvent::Kind::progress);
  EXPECT_FALSE(decode(R"({"type":7})").has_value()) << "a value that is not a string still fails";

  // Health level, disk kind, advice and check status inside their records.
  auto report = engineDecoder().decode<Report::Health>(
      QByteArray(R"({"level":"CRITICAL","reasons":[],"notes":[]})"));
  ASSERT_TRUE(report.has_value());
  // The only oddity in this record is the level text, and the record survives it. Failing here
  // would lose the reasons and notes along with the level.
  EXPECT_EQ(report->level, HealthLevel::unknown);
  EXPECT_FALSE(ParseHealthLevel(QStringLiteral("CRITICAL")).has_value());
  EXPECT_EQ(ParseHealthLevel(QStringLiteral("CAUTION")), HealthLevel::caution);
  // Level texts are matched in upper case only, the form WireText writes, so the lower-case word
  // is refused although it names a real level.
  EXPECT_FALSE(ParseHealthLevel(QStringLiteral("good")).has_value());

  auto disk = engineDecoder().decode<Disk>(QByteArray(
      R"({"id":"sdc","model":"M","protocol":"SD","size_bytes":1,"block_size":512,)"
      R"("internal":false,"kind":"sd-card"})"));
  ASSERT_TRUE(disk.has_value());
  // The fallback applies to the text of kind alone. A missing or null kind is a different matter,
  // as required fields still have to be present.
  EXPECT_EQ(disk->kind, Disk::Kind::unknown);
  EXPECT_FALSE(ParseDiskKind(QStringLiteral("sd-card")).has_value());

  auto inspection = engineDecoder().decode<Inspection>(QByteArray(
      R"({"advice":"maybe","text":"t","checks":[{"name":"n","status":"pending","text":"x"},)"
      R"({"name":"m","status":"warn","text":"y"}],"interrupted":false})"));
  ASSERT_TRUE(inspection.has_value());
  EXPECT_EQ(inspection->advice, Inspection::Advice::unknown);
  EXPECT_EQ(inspection->checks[0].status, Inspection::Check::Status::skipped)
      << "the check status falls back to skipped, its last case";
  // The second check keeps its own status: a fallback in one list element does not affect its
  // neighbour.
  EXPECT_EQ(inspection->checks[1].status, Inspection::Check::Status::warn);
  EXPECT_FALSE(inspection->cloudReports.has_value()) << "optional in the app";
  EXPECT_FALSE(ParseCheckStatus(QStringLiteral("pending")).has_value());
  EXPECT_FALSE(ParseInspectionAdvice(QStringLiteral("maybe")).has_value());
  EXPECT_EQ(ParseInspectionAdvice(QStringLiteral("avoid")), Inspection::Advice::avoid);

  // The health level is also written by the app, for the drive history.
  for (HealthLevel level :
       {HealthLevel::good, HealthLevel::caution, HealthLevel::bad, HealthLevel::unknown}) {
    // Writing and strict parsing must be inverses for the four levels, including unknown. Without
    // that, a level saved to the history could not be read back as the same level.
    EXPECT_EQ(ParseHealthLevel(WireText(level)), level);
  }
  EXPECT_EQ(WireText(HealthLevel::caution), u"CAUTION");
}

// Presence rules: required fields must be there with their type; optional
// ones may be missing or null; unknown keys are ignored.
TEST(EngineRecords, RequiredOptionalAndUnknownKeys) {
  // The object is left open on purpose. Rows append further keys and the closing brace, and the
  // bare head serves as the malformed document.
  const QByteArray disk_head =
      R"({"id":"sdb","model":"Stick","protocol":"USB","size_bytes":16000000000,)"
      R"("block_size":512,"internal":false,"kind":"ssd")";
  struct Case {
    const char* what;
    QByteArray json;
    bool decodes;
  };
  // The number rows mark the limits of a 64-bit size: 1.6e10 is exactly 16000000000 and passes,
  // 1.5 has a fraction and fails, and 9223372036854775808 is 2^63, one more than the largest
  // signed value. The head is copied before replace because replace edits in place. The byte 0xFF
  // can never occur in valid UTF-8.
  const Case cases[] = {
      {"plain disk", disk_head + "}", true},
      {"usb null reads as no USB facts", disk_head + R"(,"usb":null})", true},
      {"unknown key ignored", disk_head + R"(,"firmware_bus":"x"})", true},
      {"required field null", R"({"id":null,"model":"m","protocol":"p","size_bytes":1,)"
                              R"("block_size":1,"internal":false,"kind":"ssd"})",
       false},
      {"required field missing",
       R"({"id":"sdb","model":"m","size_bytes":1,"block_size":1,"internal":false,"kind":"ssd"})",
       false},
      {"text where a number belongs", disk_head + R"(,"usb":{"vendor_id":"0781",)"
                                                  R"("product_id":"5583","speed":"x",)"
                                                  R"("smart_over_usb":"yes"}})",
       false},
      {"nested record missing a required field", disk_head + R"(,"usb":{"vendor_id":"0781"}})",
       false},
      {"optional field of the wrong type", disk_head + R"(,"bootable":1})", false},
      {"size with an exact integral value", QByteArray(disk_head).replace("16000000000", "1.6e10") + "}",
       true},
      {"size with a fraction", QByteArray(disk_head).replace("16000000000", "1.5") + "}", false},
      {"size beyond 64 bits", QByteArray(disk_head).replace("16000000000", "9223372036854775808") + "}",
       false},
      {"negative size is a valid integer", QByteArray(disk_head).replace("16000000000", "-1") + "}",
       true},
      {"a list instead of an object", "[" + disk_head + "}]", false},
      {"malformed JSON", disk_head, false},
      {"empty input", "", false},
      {"invalid UTF-8 inside a text", QByteArray(disk_head).replace("Stick", "St\xff") + "}", false},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row's description identifies it
  // in the output.
  for (const Case& c : cases) {
    auto got = engineDecoder().decode<Disk>(c.json);
    EXPECT_EQ(got.has_value(), c.decodes) << c.what;
  }
  // The table shows only that a null usb decodes. This checks the outcome too: the field is
  // absent, not a USB record filled with defaults.
  auto with_null_usb = engineDecoder().decode<Disk>(disk_head + R"(,"usb":null})");
  ASSERT_TRUE(with_null_usb.has_value());
  EXPECT_FALSE(with_null_usb->usb.has_value());
  // Likewise the exponent form must arrive as the exact integer, not merely be accepted.
  EXPECT_EQ(engineDecoder().decode<Disk>(QByteArray(disk_head).replace("16000000000", "1.6e10") + "}")
                ->sizeBytes,
            16000000000);

  // A report without `health` does not decode; one with an extra key does.
  QByteArray report = ReadFixture("api/reportlist.golden.json");
  auto list = engineDecoder().decode<ReportList>(report);
  ASSERT_TRUE(list.has_value());
  QByteArray extra = report;
  // The extra key holds an object with a list inside, so skipping an unknown key means skipping
  // its whole nested value. The search text has to match the golden file's spacing, since replace
  // changes nothing when it finds no match.
  extra.replace(R"("has_smart": true,)", R"("has_smart": true, "thermal_zone": {"a": [1, 2]},)");
  auto extra_list = engineDecoder().decode<ReportList>(extra);
  ASSERT_TRUE(extra_list.has_value());
  // Equality with the untouched list shows that the unknown key neither shifted nor altered the
  // fields after it.
  EXPECT_EQ(*extra_list, *list);
  QByteArray no_health = report;
  // The quotes belong to the search text, so longer keys that merely contain the word are left
  // alone. The renamed key then counts as unknown, and the required one is missing.
  no_health.replace(R"("health")", R"("wellbeing")");
  EXPECT_FALSE(engineDecoder().decode<ReportList>(no_health).has_value());
}

// Truncated documents never decode and never crash the reader.
TEST(EngineRecords, EveryTruncationOfAGoldenDocumentFails) {
  const QByteArray doc = ReadFixture("api/disklist.golden.json");
  // Trailing white space has to go first. Otherwise a prefix that lacks only the final line break
  // would still be a complete document and would rightly decode.
  const QByteArray trimmed = doc.trimmed();
  // Runs from the empty prefix to the one that lacks just the last byte. The complete text is left
  // out because it must decode.
  for (qsizetype n = 0; n < trimmed.size(); ++n) {
    // ASSERT ends the loop at the first prefix that decodes and prints its length, instead of
    // reporting a long run of similar failures.
    ASSERT_FALSE(engineDecoder().decode<DiskList>(trimmed.left(n)).has_value()) << n;
  }
}

TEST(EngineRecords, EventLines) {
  struct Case {
    const char* what;
    const char* line;
    bool decodes;
  };
  // The type is the one thing an event cannot do without: the step line needs only a message
  // beside it. A nested record is optional as a whole, but once present it must be complete, so a
  // format with only its file system fails the entire event.
  const Case cases[] = {
      {"an empty object has no type", "{}", false},
      {"step", R"({"type":"step","message":"Formatting sdb as exFAT …"})", true},
      {"nested record that does not decode fails the event",
       R"({"type":"result","format":{"file_system":"exfat"}})", false},
      {"null optional fields", R"({"type":"progress","done":null,"map":null})", true},
      {"unknown keys", R"({"type":"progress","temperature":41})", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engineDecoder().decode<EngineEvent>(QByteArray(c.line)).has_value(), c.decodes)
        << c.what;
  }

  // Every field of a read-test progress line, as the engine writes them.
  auto p = engineDecoder().decode<EngineEvent>(QByteArray(
      R"({"type":"progress","phase":"samples","label":"Sequential, end","done":1048576,)"
      R"("total":4194304,"bytes_per_second":125000000,"sample":3,"samples":64,"percent":25,)"
      R"("eta_seconds":0.5,"read_errors":1,"slow_reads":2,"bad_bytes":4096,"map":"++?-",)"
      R"("position":8192,"repaired":5,"unrepaired":6})"));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->type, EngineEvent::Kind::progress);
  EXPECT_EQ(p->phase, u"samples");
  EXPECT_EQ(p->label, u"Sequential, end");
  EXPECT_EQ(p->done, 1048576);
  EXPECT_EQ(p->total, 4194304);
  // The line carries this speed as a plain integer, which must widen to the double without loss.
  EXPECT_EQ(p->bytesPerSecond, 1.25e8);
  EXPECT_EQ(p->sample, 3);
  EXPECT_EQ(p->samples, 64);
  EXPECT_EQ(p->percent, 25.0) << "an integer where a double belongs";
  EXPECT_EQ(p->etaSeconds, 0.5);
  EXPECT_EQ(p->readErrors, 1);
  EXPECT_EQ(p->slowReads, 2);
  EXPECT_EQ(p->badBytes, 4096);
  EXPECT_EQ(p->map, u"++?-");
  EXPECT_EQ(p->position, 8192);
  EXPECT_EQ(p->repaired, 5);
  EXPECT_EQ(p->unrepaired, 6);
  // Fields the line does not mention stay absent, so a progress line cannot be mistaken for one
  // that carries a message or a report.
  EXPECT_FALSE(p->message.has_value());
  EXPECT_FALSE(p->report.has_value());

  // A broken engine's progress stays drawable.
  struct Progress {
    const char* line;
    std::optional<double> percent;
    std::optional<double> eta;
  };
  // Percent is held within 0 to 100, so 250 becomes 100 and -3.5 becomes 0. The time left has a
  // lower bound only: -60 becomes 0 while 1e300 passes unchanged. A missing time left stays absent
  // and is not turned into 0.
  for (const Progress& c : {
           Progress{R"({"type":"progress","percent":250,"eta_seconds":-60})", 100.0, 0.0},
           Progress{R"({"type":"progress","percent":-3.5})", 0.0, std::nullopt},
           Progress{R"({"type":"progress","percent":100,"eta_seconds":1e300})", 100.0, 1e300},
       }) {
    auto e = engineDecoder().decode<EngineEvent>(QByteArray(c.line));
    ASSERT_TRUE(e.has_value()) << c.line;
    EXPECT_EQ(e->percent, c.percent) << c.line;
    EXPECT_EQ(e->etaSeconds, c.eta) << c.line;
  }

  // Result records inside events.
  auto capacity = engineDecoder().decode<EngineEvent>(QByteArray(
      R"({"type":"result","capacity":{"size_bytes":64000000000,"good_bytes":8000000000,)"
      R"("usable_bytes":7999586304,"overwritten_bytes":56000000000,"lost_bytes":0,)"
      R"("unchecked_bytes":0,"first_bad":0,"write_failures":0,"duration_seconds":812.5,)"
      R"("interrupted":false,"formatted":true,"map":"++--","level":"BAD","verdict":"Fake."}})"));
  ASSERT_TRUE(capacity.has_value());
  // Two separate checks are needed: the line may decode while its capacity record is absent, and
  // the accesses below need both.
  ASSERT_TRUE(capacity->capacity.has_value());
  EXPECT_EQ(capacity->capacity->firstBad, 0) << "a known 0 offset";
  EXPECT_FALSE(capacity->capacity->wrapBytes.has_value());
  EXPECT_FALSE(capacity->capacity->volumeBytes.has_value()) << "an older engine's record";
  EXPECT_EQ(capacity->capacity->level, HealthLevel::bad);
  auto volume = engineDecoder().decode<EngineEvent>(QByteArray(
      R"({"type":"result","capacity":{"size_bytes":1073741824,"good_bytes":67108864,)"
      R"("usable_bytes":67108864,"overwritten_bytes":1006632960,"lost_bytes":512,)"
      R"("unchecked_bytes":0,"first_bad":0,"wrap_bytes":67108864,"write_failures":0,)"
      R"("duration_seconds":8,"interrupted":false,"formatted":true,"volume_bytes":5242880,)"
      R"("map":"--","level":"BAD","verdict":"Fake."}})"));
  // The second half is evaluated only if the event decoded, so one assertion covers both levels.
  ASSERT_TRUE(volume.has_value() && volume->capacity.has_value());
  EXPECT_EQ(volume->capacity->volumeBytes, 5242880);
  // The volume size does not replace the usable size. The record has 5242880 for one and 67108864
  // for the other, and both must survive.
  EXPECT_EQ(volume->capacity->usableBytes, 67108864);

  auto bench = engineDecoder().decode<EngineEvent>(QByteArray(
      R"({"type":"result","bench":{"tests":[{"test":"seq-read","title":"Sequential read",)"
      R"("bytes_per_second":5.5e8,"iops":0,"avg_latency_ms":1.5,"max_latency_ms":9,)"
      R"("bytes":1073741824,"seconds":2}],"interrupted":false,"connection":"USB 3"}})"));
  ASSERT_TRUE(bench.has_value());
  // The list must hold exactly one entry before its first element is read.
  ASSERT_EQ(bench->bench->tests.size(), 1u);
  EXPECT_EQ(bench->bench->tests[0].bytesPerSecond, 5.5e8);
  EXPECT_EQ(bench->bench->connection, u"USB 3");
}

TEST(EngineRecords, UploadResultAndFailureDocuments) {
  auto upload = engineDecoder().decode<UploadResult>(QByteArray(
      R"({"schema":1,"kind":"report","id":"r_1","url":"https://x.invalid/r/1",)"
      R"("drive_id":"DR-6BECV-8SZWS","drive_url":"https://x.invalid/d/1","sha256":"ab",)"
      R"("state":"duplicate","drive_reports":3,"drive_first_seen":"2024-01-01",)"
      R"("flags":["hours-rollback"],"warnings":["The hours went backwards."]})"));
  ASSERT_TRUE(upload.has_value());
  EXPECT_EQ(upload->kind, u"report");
  EXPECT_EQ(upload->driveId, u"DR-6BECV-8SZWS");
  EXPECT_EQ(upload->state, u"duplicate");
  EXPECT_EQ(upload->driveReports, 3);
  // Compares the whole list, so an additional or missing flag would fail as well as a wrong one.
  EXPECT_EQ(upload->flags, QStringList{QStringLiteral("hours-rollback")});

  auto failure =
      engineDecoder().decode<EngineFailure>(QByteArray(R"({"schema":1,"error":"no such disk"})"));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->error, u"no such disk");
  // Both documents carry a schema number and unknown keys are ignored, so the refusal rests on
  // what a disk list requires and this text lacks. That lets a caller try the failure record next.
  EXPECT_FALSE(engineDecoder()
                   .decode<DiskList>(QByteArray(R"({"schema":1,"error":"no such disk"})"))
                   .has_value())
      << "a failure document is not a disk list";
}

TEST(EngineRecords, KeysConvertFromSnakeCase) {
  // An underscore is dropped and the letter after it is capitalised, even when that letter is the
  // last one, as in temperature_c. Names without an underscore pass unchanged, digits included.
  const std::pair<const char*, const char*> cases[] = {
      {"has_smart", "hasSmart"},
      {"smart_over_usb", "smartOverUsb"},
      {"vendor_id", "vendorId"},
      {"rated_max_temperature_c", "ratedMaxTemperatureC"},
      {"cloud_drive_url", "cloudDriveUrl"},
      {"sha256", "sha256"},
      {"id", "id"},
  };
  for (auto [wire, field] : cases) EXPECT_EQ(ConvertFromSnakeCase(wire), field) << wire;
}

// Flags are stored only when true and otherwise left absent, which mirrors documents that omit
// them. Bytes stay absent by default too, and the fixed id plays no part in the expected texts.
Disk::Volume Vol(const char* name, std::optional<std::int64_t> bytes = std::nullopt,
                 bool system = false, bool backup = false) {
  Disk::Volume v;
  v.id = QStringLiteral("sdb1");
  v.name = QString::fromUtf8(name);
  v.bytes = bytes;
  if (system) v.system = true;
  if (backup) v.backup = true;
  return v;
}

TEST(EngineRecords, DerivedFactsOfADisk) {
  // Fixes the decimal point in the size text expected at the end, whatever the machine's locale.
  // The setting is global to the process and outlasts this test.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  struct Case {
    const char* what;
    // Absent and empty are different inputs here: some rows have no volume list at all, and the
    // last has a list with nothing in it.
    std::optional<std::vector<Disk::Volume>> volumes;
    std::optional<bool> bootable;
    std::optional<bool> timeMachine;
    std::optional<QString> macImportance;
    std::optional<QString> linuxImportance;
    std::optional<QString> name;
  };
  // In the first row the two answers differ on purpose: importance prefers the system volume B to
  // the backup A, while importantVolumeName takes A, the first flagged volume in the list.
  // Disk-wide flags suffice without volumes, but the text then names none. The name with pattern
  // markers guards against a later substitution filling in markers that came from the volume name.
  const Case cases[] = {
      {"backup volume A before system volume B",
       std::vector{Vol("A", std::nullopt, false, true), Vol("B", std::nullopt, true, false)},
       std::nullopt, std::nullopt, QStringLiteral("starts a Mac (macOS on “B”)"),
       QStringLiteral("holds the running system (Linux on “B”)"), QStringLiteral("A")},
      {"only a backup volume", std::vector{Vol("Data"), Vol("TM", 1, false, true)}, std::nullopt,
       true, QStringLiteral("holds Time Machine backups (“TM”)"),
       QStringLiteral("holds backups (“TM”)"), QStringLiteral("TM")},
      {"a volume name with a pattern marker stays as it is",
       std::vector{Vol("%1 %2", std::nullopt, true, false)}, std::nullopt, std::nullopt,
       QStringLiteral("starts a Mac (macOS on “%1 %2”)"),
       QStringLiteral("holds the running system (Linux on “%1 %2”)"), QStringLiteral("%1 %2")},
      {"bootable without volumes", std::nullopt, true, std::nullopt,
       QStringLiteral("starts a Mac"), QStringLiteral("holds the running system"), std::nullopt},
      {"time machine flag without volumes", std::nullopt, false, true,
       QStringLiteral("holds Time Machine backups"), QStringLiteral("holds backups"),
       std::nullopt},
      {"ordinary volumes", std::vector{Vol("Data")}, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
      {"flags present but false", std::vector<Disk::Volume>{}, false, false, std::nullopt,
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Disk d;
    d.volumes = c.volumes;
    d.bootable = c.bootable;
    d.timeMachine = c.timeMachine;
    // The same disk is asked with both text tables, so the rows show that the facts chosen are the
    // same and only the wording depends on the platform.
    EXPECT_EQ(d.importance(MacOSPlatformTexts), c.macImportance) << c.what;
    EXPECT_EQ(d.importance(LinuxPlatformTexts), c.linuxImportance) << c.what;
    EXPECT_EQ(d.importance(), c.linuxImportance) << c.what << ": the host's table is Linux's";
    EXPECT_EQ(d.importantVolumeName(), c.name) << c.what;
  }

  Disk d;
  EXPECT_FALSE(d.volumeSummary().has_value()) << "no volume list";
  d.volumes = std::vector<Disk::Volume>{};
  // An empty list gives no summary, just like a missing one, so callers have a single case to
  // handle and never get an empty text.
  EXPECT_FALSE(d.volumeSummary().has_value()) << "an empty volume list";
  d.volumes = std::vector{Vol("EFI"), Vol("My Files", 500107862016)};
  // Sizes use decimal units: 500107862016 bytes are 500.107862016 GB, rounded to 500.11. The
  // volume without a size appears without parentheses.
  EXPECT_EQ(d.volumeSummary(), u"EFI, My Files (500.11 GB)");
}

}  // namespace
}  // namespace platterly::app

namespace platterly::app {
namespace {

// A drive or a server chooses these bytes: they never reach a label as
// control characters, while the JSON texts handed back to the engine stay
// byte for byte what the engine wrote.
TEST(EngineRecords, DeviceTextLosesControlCharactersButCarriedJSONStaysVerbatim) {
  const QByteArray event = R"({"type":"step","message":"Disk \u001b[31mEVIL\u0007\nnext\u0085"})";
  auto e = engineDecoder().decode<EngineEvent>(event);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->message.value_or(QString()), u"Disk [31mEVIL next");
  // Nor as bidirectional controls that would turn the words around it.
  const QByteArray list =
      R"({"schema":1,"disks":[{"id":"sdb","model":"abc\u202edcba xyz\u200f\u202b evil","protocol":"USB",)"
      R"("size_bytes":16008609792,"block_size":512,"internal":false,"kind":"unknown",)"
      R"("usb":{"vendor":"\u2067\u05d3\u05d9\u05e1\u05e7\u2069","product":"2\u200e","vendor_id":"0781",)"
      R"("product_id":"5591","speed":"USB 2","smart_over_usb":false}}]})";
  auto l = engineDecoder().decode<DiskList>(list);
  ASSERT_TRUE(l.has_value());
  ASSERT_EQ(l->disks.size(), 1u);
  // The direction controls vanish without a space in their place, so abc and dcba join up, while
  // the real spaces between words remain.
  EXPECT_EQ(l->disks[0].model, u"abcdcba xyz evil");
  // The name is built from the USB vendor and product, not the model, and both parts have lost
  // their marks and isolates.
  EXPECT_EQ(l->disks[0].displayName(), u"\u05D3\u05D9\u05E1\u05E7 2") << "Hebrew letters stay";

  const QByteArray wipe =
      R"({"type":"result","wipe":{"certificate":"{\n  \"a\": \"b\\u0007\"\n}","result":"ok",)"
      R"("result_text":"All\tgood","media":"USB","formatted":false,"map":"+"}})";
  auto w = engineDecoder().decode<EngineEvent>(wipe);
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(w->wipe.has_value());
  // The real line breaks must survive too. Cleaning would turn them into spaces and so change the
  // bytes that are handed back.
  EXPECT_EQ(w->wipe->certificate, QStringLiteral("{\n  \"a\": \"b\\u0007\"\n}"));
  // The neighbouring text in the same record is cleaned, with the tab shown as a space, so the
  // exemption belongs to the field and not to the record.
  EXPECT_EQ(w->wipe->resultText, u"All good");
}

}  // namespace
}  // namespace platterly::app
