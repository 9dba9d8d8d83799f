/*
 * Builds the live picture of a read test from engine events. Progress events grow the sections,
 * samples, markers and counters; the result record then overwrites them with final values. Live
 * markers come from the difference between an event's counters and the stored ones, so start() has
 * to clear the state before each run. Lists are copied, edited and handed to their setters, which
 * signal only when AssignChanged returns true. progress() derives its share from these fields and
 * stores nothing.
 */
#include "core/readtest_session.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platterly::app {

void ReadTestSession::setIsFullScan(bool v) {
  if (AssignChanged(isFullScan_, v)) Q_EMIT isFullScanChanged();
}
void ReadTestSession::setSections(const std::vector<Section>& v) {
  if (AssignChanged(sections_, v)) Q_EMIT sectionsChanged();
}
void ReadTestSession::setSamples(const std::vector<Sample>& v) {
  if (AssignChanged(samples_, v)) Q_EMIT samplesChanged();
}
void ReadTestSession::setSamplesTotal(std::int64_t v) {
  if (AssignChanged(samplesTotal_, v)) Q_EMIT samplesTotalChanged();
}
void ReadTestSession::setMarkers(const std::vector<Marker>& v) {
  if (AssignChanged(markers_, v)) Q_EMIT markersChanged();
}
void ReadTestSession::setFullScanPercent(const std::optional<double>& v) {
  if (AssignChanged(fullScanPercent_, v)) Q_EMIT fullScanPercentChanged();
}
void ReadTestSession::setEtaSeconds(const std::optional<double>& v) {
  if (AssignChanged(etaSeconds_, v)) Q_EMIT etaSecondsChanged();
}
void ReadTestSession::setAverageBytesPerSecond(const std::optional<double>& v) {
  if (AssignChanged(averageBytesPerSecond_, v)) Q_EMIT averageBytesPerSecondChanged();
}
void ReadTestSession::setReadErrors(std::int64_t v) {
  if (AssignChanged(readErrors_, v)) Q_EMIT readErrorsChanged();
}
void ReadTestSession::setSlowReads(std::int64_t v) {
  if (AssignChanged(slowReads_, v)) Q_EMIT slowReadsChanged();
}
void ReadTestSession::setResult(const std::optional<ReadTest>& v) {
  if (AssignChanged(result_, v)) Q_EMIT resultChanged();
}
void ReadTestSession::setBucket(const Bucket& v) {
  if (AssignChanged(bucket_, v)) Q_EMIT bucketChanged();
}

// The counters have to return to 0 along with the markers: with 5 errors left from the last run,
// the first 5 of the new one would mark nothing. The bucket goes back to zero so that the first
// chart step is measured from the start of the disk.
void ReadTestSession::start(bool fullScan, Time at) {
  setIsFullScan(fullScan);
  setSections({});
  setSamples({});
  setMarkers({});
  setSamplesTotal(0);
  setReadErrors(0);
  setSlowReads(0);
  setFullScanPercent(std::nullopt);
  setEtaSeconds(std::nullopt);
  setAverageBytesPerSecond(std::nullopt);
  setResult(std::nullopt);
  setBucket({});
  BeginRun(at);
}

void ReadTestSession::handle(const EngineEvent& event, Time at) {
  switch (event.type) {
    case EngineEvent::Kind::progress:
      HandleProgress(event);
      break;
    case EngineEvent::Kind::result:
      // A result without its record (an engine of another version) is no
      // result: the session stays running and the end of the stream fails
      // it, rather than showing a clean disk that nobody read.
      if (event.readTest && TakesResult()) HandleResult(*event.readTest, at);
      break;
    case EngineEvent::Kind::error:
      HandleErrorEvent(event, at);
      break;
    case EngineEvent::Kind::step:
    case EngineEvent::Kind::unknown:
      break;
  }
}

// For example, 33.3 doubles to 66.6, rounds to 67 and gives 33.5. Multiples of 0.5 are exact in a
// double, which lets AddToMarker compare positions with ==.
double ReadTestSession::HalfPercent(double percent) {
  // std::round rounds halves away from zero.
  return std::round(percent * 2) / 2;
}

double ReadTestSession::markerPosition(const EngineEvent& event) {
  if (event.phase && *event.phase == u"sequential") {
    // In this phase the percentage counts within the section, so it is no position on the disk. A
    // label that is missing or does not finish in "end" counts as the start.
    return event.label.value_or(QString()).endsWith(u"end") ? 100 : 0;
  }
  return event.percent.value_or(0);
}

void ReadTestSession::AddToMarker(std::vector<Marker>& markers, const Marker& fresh) {
  for (Marker& m : markers) {
    if (m.kind == fresh.kind && m.position == fresh.position) {
      // Only the count grows. The error text and speeds of the marker already there stay, and
      // those of the fresh one are dropped.
      m.count = SaturatingAdd(m.count, fresh.count);
      return;
    }
  }
  markers.push_back(fresh);
}

void ReadTestSession::HandleProgress(const EngineEvent& event) {
  // New read errors and slow reads are marked where the event says the test
  // is; a counter that went down marks nothing.
  const double p = HalfPercent(markerPosition(event));
  std::vector<Marker> markers = markers_;
  // This has to run before the counters are stored below, since the rise is measured against the
  // old value: 3 stored and 5 reported adds 2 to the marker.
  if (event.readErrors && *event.readErrors > readErrors_) {
    AddToMarker(markers, Marker{.kind = Marker::Kind::readError,
                                .position = p,
                                .count = SaturatingSub(*event.readErrors, readErrors_)});
  }
  if (event.slowReads && *event.slowReads > slowReads_) {
    AddToMarker(markers, Marker{.kind = Marker::Kind::slowRead,
                                .position = p,
                                .count = SaturatingSub(*event.slowReads, slowReads_)});
  }
  setMarkers(markers);
  // A lower count is stored too, so a later rise is measured from there: 5, then 2, then 4 marks 2
  // new events.
  if (event.readErrors) setReadErrors(*event.readErrors);
  if (event.slowReads) setSlowReads(*event.slowReads);

  // Counters and markers are taken from events without a phase as well; the rest needs one.
  if (!event.phase) return;
  const QString& phase = *event.phase;
  if (phase == u"sequential") {
    const Section section{
        .label = event.label.value_or(QStringLiteral("Sequential")),
        .fraction = event.percent.value_or(0) / 100,
        .bytesPerSecond = event.bytesPerSecond.value_or(0),
        .finished = event.done && event.total && *event.done == *event.total,
    };
    std::vector<Section> sections = sections_;
    // A later event for the same label replaces the section in place, which keeps the order of
    // first appearance.
    auto it = std::find_if(sections.begin(), sections.end(),
                           [&](const Section& s) { return s.label == section.label; });
    if (it != sections.end()) {
      *it = section;
    } else {
      sections.push_back(section);
    }
    setSections(sections);
  } else if (phase == u"samples") {
    if (event.samples) setSamplesTotal(*event.samples);
    // With 4 samples held, a repeated number 4 is skipped and number 5 is appended.
    if (event.sample && static_cast<std::int64_t>(samples_.size()) < *event.sample) {
      std::vector<Sample> samples = samples_;
      samples.push_back(Sample{.id = *event.sample,
                               .position = event.percent.value_or(0),
                               .bytesPerSecond = event.bytesPerSecond.value_or(0)});
      setSamples(samples);
    }
  } else if (phase == u"full") {
    setIsFullScan(true);
    // Unlike the counters, these three take the event's value even when it is absent, which clears
    // the old one.
    setFullScanPercent(event.percent);
    setEtaSeconds(event.etaSeconds);
    setAverageBytesPerSecond(event.bytesPerSecond);
    addFullScanSample(event);
  }
}

void ReadTestSession::addFullScanSample(const EngineEvent& event) {
  // Both divisions below need a positive divisor. The negated comparison also turns away a speed
  // that is NaN.
  if (!event.done || !event.total || *event.total <= 0 || !event.bytesPerSecond ||
      !(*event.bytesPerSecond > 0)) {
    return;
  }
  const double done = static_cast<double>(*event.done);
  const double pct = std::floor(100 * done / static_cast<double>(*event.total));
  // With the last step at 4, an event at 4.9 percent floors to 4 and is skipped, while 5.1 makes a
  // step. Reaching the total passes as well, so the last stretch is not lost.
  if (!(pct > bucket_.percent || *event.done >= *event.total)) return;
  // The engine's full-scan speed is bytes so far over reading time so far,
  // so the reading time up to this point is done / speed.
  const double busy = done / *event.bytesPerSecond;
  // Both differences must be positive for a meaningful speed. From 100 MB after 1 s to 300 MB at
  // an average of 150 MB/s, busy is 2 s and the stretch ran at 200 MB/s. The point is placed where
  // the stretch began. A repeated final event adds nothing, because done has not grown.
  if (busy > bucket_.busy && done > bucket_.done) {
    std::vector<Sample> samples = samples_;
    samples.push_back(Sample{.id = static_cast<std::int64_t>(samples.size()) + 1,
                             .position = bucket_.percent,
                             .bytesPerSecond = (done - bucket_.done) / (busy - bucket_.busy)});
    setSamples(samples);
  }
  // The reference moves even when no point was added, so the next stretch starts here.
  setBucket(Bucket{.percent = pct, .done = done, .busy = busy});
}

void ReadTestSession::HandleResult(const ReadTest& r, Time at) {
  setResult(r);
  const bool full = r.mode == u"full";
  setIsFullScan(full);
  const double diskBytes = static_cast<double>(r.diskBytes);
  if (r.diskBytes > 0 && full) {
    setFullScanPercent(static_cast<double>(r.bytesRead) * 100 / diskBytes);
    setEtaSeconds(std::nullopt);
  }
  // The lengths of the record's lists replace the live counts, even when they are lower.
  setReadErrors(static_cast<std::int64_t>(r.readErrors.size()));
  setSlowReads(static_cast<std::int64_t>(r.slowReads.size()));
  // Offsets become percentages by dividing by the disk size; without a size, the live samples and
  // markers stay.
  if (r.diskBytes >= 1) {
    // The final chart shows exactly what the engine reported.
    if (!r.rates.empty()) {
      std::vector<Sample> samples;
      samples.reserve(r.rates.size());
      for (const ReadTest::Rate& rate : r.rates) {
        samples.push_back(Sample{.id = static_cast<std::int64_t>(samples.size()) + 1,
                                 .position = static_cast<double>(rate.offset) * 100 / diskBytes,
                                 .bytesPerSecond = rate.bytesPerSecond});
      }
      setSamples(samples);
    }
    auto at_offset = [&](std::int64_t offset) {
      return HalfPercent(static_cast<double>(offset) * 100 / diskBytes);
    };
    // Markers are rebuilt from an empty list, as adding to the live ones would count the same
    // events twice.
    std::vector<Marker> markers;
    for (const ReadTest::Offset& e : r.readErrors) {
      AddToMarker(markers, Marker{.kind = Marker::Kind::readError,
                                  .position = at_offset(e.offset),
                                  .count = 1,
                                  .error = e.error});
    }
    for (std::int64_t offset : r.slowReads) {
      AddToMarker(markers,
                  Marker{.kind = Marker::Kind::slowRead, .position = at_offset(offset), .count = 1});
    }
    // Dips come only from the result; progress events create none. When several share a position,
    // the first one's speeds are kept.
    for (const ReadTest::Rate& dip : r.speedDips) {
      AddToMarker(markers, Marker{.kind = Marker::Kind::speedDip,
                                  .position = at_offset(dip.offset),
                                  .count = 1,
                                  .bytesPerSecond = dip.bytesPerSecond,
                                  .expectedBytesPerSecond = dip.expectedBytesPerSecond});
    }
    setMarkers(markers);
  }
  // The result, samples and markers are in place before the phase changes, and from here
  // progress() returns 1.
  setPhase(SessionPhase::finished());
  setDuration(DurationAt(at));
}

double ReadTestSession::progress() const {
  if (phase().kind() == SessionPhase::Case::finished) return 1;
  if (isFullScan_) {
    if (!fullScanPercent_) return 0;
    return std::min(*fullScanPercent_ / 100, 1.0);
  }
  // Either sign is enough: the announced total or a first sample.
  const bool sampling = samplesTotal_ >= 1 || !samples_.empty();
  if (sampling && sections_.empty()) {
    // Samples without sequential sections: a disk small enough to be read
    // once, whole, in consecutive chunks that the engine reports as samples.
    // The chunks are the whole run, so no share waits for sections that
    // never come.
    if (samplesTotal_ < 1) return 0;
    return std::min(static_cast<double>(samples_.size()) / static_cast<double>(samplesTotal_), 1.0);
  }
  double sequential = 0;
  if (sampling) {
    // Once sampling begins, the sections count in full, whatever fractions they last reported.
    sequential = 0.35;
  } else {
    double sum = 0;
    for (const Section& s : sections_) sum += s.fraction;
    // Each section weighs half of 0.35, which fits two sections: one complete and one at 0.4 give
    // 0.175 × 1.4 = 0.245.
    sequential = 0.35 * 0.5 * sum;
  }
  double sampled = 0;
  if (samplesTotal_ >= 1) {
    // 10 of 40 samples add 0.1625, which makes 0.5125 with the sections. The cap below holds the
    // sum at 1 if more samples arrive than announced.
    sampled = static_cast<double>(samples_.size()) / static_cast<double>(samplesTotal_) * 0.65;
  }
  return std::min(sequential + sampled, 1.0);
}

}  // namespace platterly::app
