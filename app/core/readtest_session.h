// The live state of a surface read test: the quick test (`test --json`: two
// sequential sections, then evenly spread samples; a disk that these would
// cover anyway is read once, in consecutive chunks that come as samples
// without sections) and the full scan
// (`test --json -full`: the whole disk in order). The read-test screen draws
// its sections, speed chart, markers and counters; the used-drive check owns
// one for its surface stage. The session contract: session.h.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/records.h"
#include "core/session.h"

namespace platterly::app {

class ReadTestSession : public TimedSession {
  Q_OBJECT

 public:
  // A sequential section of the quick test; unique by label.
  struct Section {
    QString label;
    double fraction = 0;  // share of the section read, 0 to 1
    double bytesPerSecond = 0;
    bool finished = false;
    bool operator==(const Section&) const = default;
  };

  // A point of the speed chart.
  struct Sample {
    std::int64_t id = 0;  // its identity
    double position = 0;  // percent of the disk, 0 to 100
    double bytesPerSecond = 0;
    bool operator==(const Sample&) const = default;
  };

  // A marker on the speed chart. Its identity is kind and position together:
  // the session never holds two markers of one kind at one position.
  struct Marker {
    enum class Kind { slowRead, speedDip, readError };
    Kind kind = Kind::readError;
    double position = 0;    // percent of the disk, a multiple of 0.5
    std::int64_t count = 1;  // events of this kind at this position, at least 1
    std::optional<double> bytesPerSecond = std::nullopt;          // speed dips only
    std::optional<double> expectedBytesPerSecond = std::nullopt;  // speed dips only
    std::optional<QString> error = std::nullopt;  // read errors of the result only: the first one's text
    bool operator==(const Marker&) const = default;
  };

  // The reference point of the last full-scan chart step.
  struct Bucket {
    double percent = 0;
    double done = 0;
    double busy = 0;  // seconds spent reading up to `done`
    bool operator==(const Bucket&) const = default;
  };

 private:
  Q_PROPERTY(bool isFullScan READ isFullScan NOTIFY isFullScanChanged)
  Q_PROPERTY(std::vector<platterly::app::ReadTestSession::Section> sections READ sections NOTIFY
                 sectionsChanged)
  Q_PROPERTY(std::vector<platterly::app::ReadTestSession::Sample> samples READ samples NOTIFY
                 samplesChanged)
  Q_PROPERTY(std::int64_t samplesTotal READ samplesTotal NOTIFY samplesTotalChanged)
  Q_PROPERTY(std::vector<platterly::app::ReadTestSession::Marker> markers READ markers NOTIFY
                 markersChanged)
  Q_PROPERTY(std::optional<double> fullScanPercent READ fullScanPercent NOTIFY fullScanPercentChanged)
  Q_PROPERTY(std::optional<double> etaSeconds READ etaSeconds NOTIFY etaSecondsChanged)
  Q_PROPERTY(std::optional<double> averageBytesPerSecond READ averageBytesPerSecond NOTIFY
                 averageBytesPerSecondChanged)
  Q_PROPERTY(std::int64_t readErrors READ readErrors NOTIFY readErrorsChanged)
  Q_PROPERTY(std::int64_t slowReads READ slowReads NOTIFY slowReadsChanged)
  Q_PROPERTY(std::optional<platterly::app::ReadTest> result READ result NOTIFY resultChanged)
  Q_PROPERTY(platterly::app::ReadTestSession::Bucket bucket READ bucket NOTIFY bucketChanged)

 public:
  explicit ReadTestSession(QObject* parent = nullptr) : TimedSession(parent) {}

  // The run reads the whole disk; recognised by its first "full" event.
  bool isFullScan() const { return isFullScan_; }
  // The sequential sections in the order of their first event.
  const std::vector<Section>& sections() const { return sections_; }
  const std::vector<Sample>& samples() const { return samples_; }
  // How many samples the quick test takes; 0 until the engine says.
  std::int64_t samplesTotal() const { return samplesTotal_; }
  const std::vector<Marker>& markers() const { return markers_; }
  // Full scan only: percent of the disk read, seconds left, the engine's
  // average speed.
  const std::optional<double>& fullScanPercent() const { return fullScanPercent_; }
  const std::optional<double>& etaSeconds() const { return etaSeconds_; }
  const std::optional<double>& averageBytesPerSecond() const { return averageBytesPerSecond_; }
  std::int64_t readErrors() const { return readErrors_; }
  std::int64_t slowReads() const { return slowReads_; }
  const std::optional<ReadTest>& result() const { return result_; }
  const Bucket& bucket() const { return bucket_; }

  // Every field back to its initial value, isFullScan set to fullScan, then
  // running since at. Both owners pass false: a full scan is recognised by
  // its events.
  void start(bool fullScan, Time at);
  // Applies one engine event handled at the given time: step and unknown
  // events are ignored.
  void handle(const EngineEvent& event, Time at);

  // The share of the run that is done, 0 to 1: 1 once finished; the scanned
  // share for a full scan; for the quick test 0.35 for the sequential
  // sections (in proportion while they run) and 0.65 for the samples; for a
  // quick test whose samples came without sections (a disk read once, in
  // chunks) the share of the samples read.
  double progress() const;

  // p × 2 rounded half away from zero, halved: the grid of marker positions.
  static double HalfPercent(double percent);
  // The chart position of a progress event before rounding to the grid: 0
  // or 100 for the start or end section, else the event's percent (0
  // without).
  static double markerPosition(const EngineEvent& event);

 Q_SIGNALS:
  void isFullScanChanged();
  void sectionsChanged();
  void samplesChanged();
  void samplesTotalChanged();
  void markersChanged();
  void fullScanPercentChanged();
  void etaSecondsChanged();
  void averageBytesPerSecondChanged();
  void readErrorsChanged();
  void slowReadsChanged();
  void resultChanged();
  void bucketChanged();

 private:
  void setIsFullScan(bool v);
  void setSections(const std::vector<Section>& v);
  void setSamples(const std::vector<Sample>& v);
  void setSamplesTotal(std::int64_t v);
  void setMarkers(const std::vector<Marker>& v);
  void setFullScanPercent(const std::optional<double>& v);
  void setEtaSeconds(const std::optional<double>& v);
  void setAverageBytesPerSecond(const std::optional<double>& v);
  void setReadErrors(std::int64_t v);
  void setSlowReads(std::int64_t v);
  void setResult(const std::optional<ReadTest>& v);
  void setBucket(const Bucket& v);

  void HandleProgress(const EngineEvent& event);
  void HandleResult(const ReadTest& r, Time at);
  // One chart point per whole percent of a full scan, at the mean speed over
  // the stretch read since the previous point.
  void addFullScanSample(const EngineEvent& event);
  // Adds fresh.count events to the marker of fresh's kind and position, or
  // appends fresh when there is none.
  static void AddToMarker(std::vector<Marker>& markers, const Marker& fresh);

  bool isFullScan_ = false;
  std::vector<Section> sections_;
  std::vector<Sample> samples_;
  std::int64_t samplesTotal_ = 0;
  std::vector<Marker> markers_;
  std::optional<double> fullScanPercent_;
  std::optional<double> etaSeconds_;
  std::optional<double> averageBytesPerSecond_;
  std::int64_t readErrors_ = 0;
  std::int64_t slowReads_ = 0;
  std::optional<ReadTest> result_;
  Bucket bucket_;
};

}  // namespace platterly::app
