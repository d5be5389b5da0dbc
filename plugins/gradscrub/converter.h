// The EEG/MEG converter frame of Gradscrub: the state of one run, its fixed sequence of steps and
// its reporting through the host (prefixed log lines, message boxes, C library error wordings).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/report.h"
#include "plugins/gradscrub/channelfiles.h"
#include "plugins/gradscrub/pipeline.h"
#include "plugins/gradscrub/protocols.h"
#include "safefile/names.h"
#include "safefile/safefile.h"

namespace gradscrub {

constexpr const char* kLogPrefix = "// EMEG artifacts > ";
constexpr int kMaxProtocols = 16;

// The run's ways out with a fixed text, in the order the user sees their steps; their log lines
// stand under kLogPrefix, the prefix the library's runs are made with.
constexpr frame::Exit kNoCtc = {"m", "This plugin requires a CTC file.", nullptr, false};
constexpr frame::Exit kShortCtcName = {"m", "The name of the CTC file must have at least 4 characters.",
                                       nullptr, false};
constexpr frame::Exit kLongCtcName = {"m", "The name of the CTC file is too long for the output files.",
                                      nullptr, false};
constexpr frame::Exit kNothingToDo = {
    "l", nullptr, "// EMEG artifacts > No processing is required: exiting plugin.", false};
constexpr frame::Exit kTooLongToFilter = {"m", "The recording is too long to be filtered at once.", nullptr,
                                          false};
constexpr frame::Exit kTooManyProtocols = {"m", "Too many protocols.", nullptr, false};
constexpr frame::Exit kNoMemory = {"m", "Not enough memory to process this recording.", nullptr, false};
// A run that holds chunk files of this recording is still converting it: nothing is written or removed.
constexpr frame::Exit kAnotherRun = {
    "m", "Another run is converting this recording: try again once it has ended.", nullptr, false};
// The user cancelled the template window; the line comes after an empty one.
constexpr frame::Exit kAborted = {"l", nullptr, "// EMEG artifacts > Plugin execution was aborted.", false};

// The wording of a C library error number; "Attempt to read beyond the end of file" for 0 and
// every number without an entry.
const char* errnoWording(int error);

// The directory of a path: up to and including its last "/" or "\", empty without one.
std::string directoryOf(const std::string& path);
// The file-name part of a path: after its last "/" or "\".
std::string fileNameOf(const std::string& path);
// Smallest n with 2^n >= count (count >= 1).
int exponentCovering(int64_t count);

struct ArtifactRun;

// The converter frame. Slots as the host's converters have them; the steps of a run are members.
class SYZLPluginEMEGFileConverter {
public:
  SYZLPluginEMEGFileConverter(const char* logPrefix, bool fileIsLittleEndian);
  virtual ~SYZLPluginEMEGFileConverter();
  SYZLPluginEMEGFileConverter(const SYZLPluginEMEGFileConverter&) = delete;
  SYZLPluginEMEGFileConverter& operator=(const SYZLPluginEMEGFileConverter&) = delete;

  virtual bool run(int major, int minor, int revision);
  virtual bool makeOutputName();
  virtual bool openInputFiles();
  virtual bool onPrepared() { return true; }
  virtual bool onProtocolsWritten() { return true; }
  virtual bool onBeforeCcd() { return true; }

protected:
  // Reporting.
  void logLine(const std::string& message) const;
  bool reportSuccess() const;
  bool failWithMessage(const std::string& text) const;
  // "text<br>wording." in a message box, the wording that of the error number; then a log line of
  // its own naming the file and the reason: "path: wording.".
  bool failWithErrnoMessage(const std::string& text, const std::string& path, int error) const;
  // failWithErrnoMessage for an output of the set, which also logs that none was replaced.
  bool failOutput(const std::string& text, const std::string& path, int error) const;
  // failWithErrnoMessage for an input, which also logs "'path' is not a regular file." when that
  // is why (`opened`; the wording alone does not say so).
  bool failInput(const std::string& text, const std::string& path, int error,
                 safefile::ReadStatus opened) const;

  bool checkHostVersion(int major, int minor, int revision);
  bool prepareConversion();
  bool readCcd(const std::string& path);
  bool loadProtocols(const std::string& prtPath);
  bool loadProtocol(const std::string& suffix);
  bool defineParameters();
  void askArtifactChoice();
  bool planChunks();
  bool checkOutputNames();
  bool checkNoOtherRun();
  // Ends the run because a live run holds chunk j: another run is converting this recording.
  bool refuseWhileConverting(int j) const;
  bool splitIntoChunks();
  bool createChunkFile(int j);
  bool readSourceItems(uint64_t offset, std::vector<uint8_t>& bytes, std::size_t items);
  bool convertFloatFrames(const std::vector<uint8_t>& bytes, int64_t count);
  bool convertRow(const std::vector<uint8_t>& bytes, std::size_t stride, std::size_t first, int64_t count,
                  int sourceChannel, int64_t firstSample, float* row);
  bool processArtifacts();
  // The steps of processArtifacts, over the run it makes (pipeline.cpp).
  bool prepareFilters(ArtifactRun& run);
  bool prepareSteps(ArtifactRun& run);
  bool gradientPass(ArtifactRun& run);
  bool deferred(ArtifactRun& run, std::size_t q);
  bool removeGradient(ArtifactRun& run, std::size_t q);
  bool readChannel(ArtifactRun& run, std::size_t q);
  void keepDrift(ArtifactRun& run, int i);
  bool writeWithDrift(int i);
  bool keepForHeartPulses(ArtifactRun& run, int i);
  bool heartPulsePass(ArtifactRun& run);
  bool writeOutputChannel(int i);
  bool readChunkChannel(int i, int64_t n);
  bool writeChunkChannel(int i, int64_t n);
  bool writeCtc();
  bool writeProtocols();
  bool writeCcd();
  bool commitOutputs();
  // The temporary file of one output, with text as the message when it cannot be made.
  bool createOutput(safefile::PendingFile& file, const std::string& path, const char* text);
  // The names of the protocols written: one per distinct suffix, the artifact protocol's included.
  std::vector<std::string> protocolOutputNames() const;

  // Identity and reporting.
  int requiredVersion_[3] = {0, 0, 0};
  std::string logPrefix_;
  bool byteSwap_ = false;

  // The source.
  std::string ctcPath_;
  std::string stem_; // the CTC path without its last 4 characters
  SourceFile source_;
  CtcSource header_;
  CcdState ccd_;
  bool protocolSource_ = false;
  std::string protocolBase_;
  std::vector<std::unique_ptr<TriggerProtocol>> protocols_;
  std::vector<safefile::NamedFile> inputs_; // every file the run reads

  // Parameters of the run.
  std::string suffix_;
  float durationMs_ = 0.0f;
  float intervalStartMs_ = 0.0f;
  float intervalEndMs_ = 0.0f;
  int decimation_ = 1;
  std::vector<int> exportedChannels_;
  int gradientOn_ = 0;
  int heartPulseOn_ = 0;
  int volumeWise_ = 0;
  bool outputNeeded_ = false;
  int64_t firstSample_ = 0;
  int64_t lastSample_ = 0;
  int64_t rangeLength_ = 0;
  int64_t outputLength_ = 0;
  int64_t margin_ = 0;
  int64_t workFirst_ = 0;
  int64_t workLast_ = 0;
  int fftExponent_ = 0;
  int64_t fftLength_ = 0;
  int64_t chunkLength_ = 0;
  double samplingRate_ = 0.0;
  double samplingPeriod_ = 0.0;

  // Buffers.
  std::vector<float> transfer_;
  std::vector<double> channel_;
  std::vector<float> chunkBuffer_;
  std::unique_ptr<ChunkFiles> chunks_;
  std::unique_ptr<ArtifactSteps> steps_;

  // The outputs, written in full before any replaces its target: CTC, protocols, CCD.
  safefile::PendingFile ctcFile_;
  std::vector<std::unique_ptr<safefile::PendingFile>> prtFiles_;
  safefile::PendingFile ccdFile_;
};

class SYZLPluginEEGFileConverter : public SYZLPluginEMEGFileConverter {
public:
  using SYZLPluginEMEGFileConverter::SYZLPluginEMEGFileConverter;
};

// The artifact remover: the frame's run without the two hooks between protocols and CCD.
class EMEGArtifactPreprocessor : public SYZLPluginEEGFileConverter {
public:
  EMEGArtifactPreprocessor(const char* logPrefix, bool fileIsLittleEndian,
                           std::unique_ptr<ArtifactSteps> steps);
  bool run(int major, int minor, int revision) override;
};

// One execute of the plug-in: binding, the 1.9.9 gate, the run of an artifact preprocessor on
// the library's artifact steps; allocation failures end it with a message and false.
bool executeGradscrub();

} // namespace gradscrub
