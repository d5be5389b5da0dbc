// The converter frame: one run's state, its sequence of steps, the input choice, the parameters,
// the split into chunk files and the writers of the output CTC, PRT and CCD files.
#include "plugins/gradscrub/converter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

#include "fft/fft.h"
#include "formats/bytes.h"
#include "frame/host_api.h"
#include "frame/report.h"
#include "frame/text.h"
#include "plugins/gradscrub/buffers.h"
#include "plugins/gradscrub/filters.h"
#include "safefile/names.h"
#include "safefile/outputset.h"
#include "safefile/reading.h"
#include "safefile/runguard.h"
#include "safefile/safefile.h"

namespace gradscrub {

using frame::formatText;
using frame::hostApi;

namespace {

// Set once when the library is loaded.
const bool machineIsLittleEndian = [] {
  // Stores 1 in a four-byte integer and reads back its lowest-addressed byte. A nonzero byte means
  // the low byte comes first, which is little-endian order.
  const uint32_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first != 0;
}();

// Shown by zlGetIntegerInput with 1 as the default and 1 to 2 as the range. Answer 1 turns on the
// gradient correction only; answer 2 turns on the gradient and heart-pulse correction.
constexpr const char* kArtifactChoice =
    "Please make a choice for EEG-fMRI artifact correction:\n1 - Correct MRI gradient artifact only.\n2 - "
    "Correct MRI gradient artifact and BCG artifact (experimental)\n\nPlease Note: BCG artifact correction "
    "is "
    "only experimental and its use may lead to instability or unsatisfactory results.\nIn such cases, please "
    "use the general purpose ICA or OBS methods (available among the other EEG-MEG plugins)\n";
// Asked only after a choice of 1 or 2 is made. The yes or no answer is stored as volumeWise_.
constexpr const char* kVolumeWise =
    "Should artifact correction be performed volume-wise (preferred)?\nOtherwise it will be performed "
    "slice-wise.";
// Shown by the version gate in executeGradscrub. That gate runs before any converter is built.
constexpr const char* kOldHost = "Can not execute this plugin - SylvaneZL version 1.9.9 or higher required.";
// Always appended in protocolOutputNames, so this run's artifact protocol output is checked for
// collisions even when no such protocol was loaded.
constexpr const char* kArtifactProtocolSuffix = "_ArtifactsTriggers";
// Logged after a failure while the outputs are written: they replace their targets only together.
constexpr const char* kNothingReplaced =
    "No output file was replaced: the earlier ones are left as they were.";

// Every host function a run calls; a host lacking one is refused before anything is asked.
constexpr const char* kUsedFunctions[] = {"zlLogText",         "zlMessageBox",
                                          "zlYesNoMessageBox", "zlGetIntegerInput",
                                          "zlGetOpenFileName", "zlGetDlgIntegerParameter"};

// Pairs an errno code with the text that the messages and log lines show for it.
struct ErrnoWording {
  int error;
  const char* wording;
};

// Searched in order by errnoWording, and the first matching code wins.
const ErrnoWording kErrnoWordings[] = {
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {ESRCH, "No such process"},
    {EINTR, "Interrupted function"},
    {EIO, "I/O error"},
    {ENXIO, "No such device or address"},
    {E2BIG, "Argument list too long"},
    {ENOEXEC, "Exec format error"},
    {EBADF, "Bad file number"},
    {ECHILD, "No spawned processes"},
    {EAGAIN, "No more processes or not enough memory or maximum nesting level reached"},
    {ENOMEM, "Not enough memory"},
    {EACCES, "Permission denied"},
    {EFAULT, "Bad address"},
    {EBUSY, "Device or resource busy"},
    {EEXIST, "File exists"},
    {EXDEV, "Cross-device link"},
    {ENODEV, "No such device"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument"},
    {ENFILE, "Too many files open in system"},
    {EMFILE, "Too many open files"},
    {ENOTTY, "Inappropriate I/O control operation"},
    {EFBIG, "File too large"},
    {ENOSPC, "No space left on device"},
    {ESPIPE, "Invalid seek"},
    {EROFS, "Read-only file system"},
    {EMLINK, "Too many links"},
    {EPIPE, "Broken pipe"},
    {EDOM, "Math argument"},
    {ERANGE, "Result too large"},
    {EDEADLK, "Resource deadlock would occur"},
    {ENAMETOOLONG, "Filename too long"},
    {ENOLCK, "No locks available"},
    {ENOSYS, "Function not supported"},
    {ENOTEMPTY, "Directory not empty"},
    {EILSEQ, "Illegal byte sequence"},
};

// Both separator kinds count, so a path written with either slash is split in the same way.
bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// A name a CCD gives for a file beside it: a plain file name.
bool isPlainFileName(const std::string& name) {
  // Rejects an empty name, ".", "..", and any name holding a separator. A name that passes stays
  // in the CCD's own folder once it is joined to that folder's path.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// An open-file dialog; the path chosen, or empty when cancelled.
std::string chooseFile(const char* title, const char* filter, const char* description) {
  // The buffer starts zeroed. A zero return from the host means the dialog was cancelled, and an
  // empty path is returned.
  frame::HostText out = {};
  if (hostApi.zlGetOpenFileName(title, filter, description, out) == 0)
    return std::string();
  return frame::bufferText(out);
}

// A protocol file to load: one that does not open is not loaded, without a word, as a missing one;
// a name that is no regular file (a pipe, a device) is taken, so that its refusal is logged.
bool protocolIsThere(const std::string& path) {
  // The file is opened only to classify it, and its descriptor is closed at once.
  const safefile::OpenedFile file = safefile::openRegularFile(path);
  if (file.fd >= 0)
    ::close(file.fd);
  // Any other status, such as missing or unreadable, returns false. loadProtocol then skips that
  // file without logging it.
  return file.status == safefile::ReadStatus::Ok || file.status == safefile::ReadStatus::NotRegular;
}

// Reverses the bytes of each of count items in place. For example, the four bytes 01 02 03 04
// become 04 03 02 01. With an itemSize of 1 the inner loop never runs.
void swapItems(uint8_t* data, std::size_t itemSize, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, data += itemSize)
    for (std::size_t a = 0, b = itemSize - 1; a < b; ++a, --b)
      std::swap(data[a], data[b]);
}

} // namespace

// A linear search of the table. Any code not listed, 0 included, gets the end-of-file wording.
// readCcd passes 0 for a CCD that does not parse.
const char* errnoWording(int error) {
  for (const ErrnoWording& w : kErrnoWordings)
    if (w.error == error)
      return w.wording;
  return "Attempt to read beyond the end of file";
}

// Scans back to the last separator and returns everything up to and including it. "a/b/c.ctc"
// gives "a/b/", and a path with no separator gives an empty string.
std::string directoryOf(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (isSeparator(path[i - 1]))
      return path.substr(0, i);
  return std::string();
}

// What follows directoryOf's prefix. "a/b/c.ctc" gives "c.ctc".
std::string fileNameOf(const std::string& path) {
  return path.substr(directoryOf(path).size());
}

// The smallest n with 2^n at least count, capped at 62 so the shift cannot overflow. A count of
// 1000 gives 10, which is 1024, and a count of 1 or less gives 0.
int exponentCovering(int64_t count) {
  int n = 0;
  while (n < 62 && (int64_t{1} << n) < count)
    ++n;
  return n;
}

// ---- Frame -------------------------------------------------------------------------------------

SYZLPluginEMEGFileConverter::SYZLPluginEMEGFileConverter(const char* logPrefix, bool fileIsLittleEndian)
    : logPrefix_(logPrefix), byteSwap_(fileIsLittleEndian != machineIsLittleEndian) {
  // byteSwap_ is true when the file's byte order differs from the machine's. The FFT tables are
  // set up here, before any filtering runs.
  fft::initFftTables();
}

SYZLPluginEMEGFileConverter::~SYZLPluginEMEGFileConverter() = default;

// Every log line carries the converter's prefix.
void SYZLPluginEMEGFileConverter::logLine(const std::string& message) const {
  hostApi.zlLogText((logPrefix_ + message).c_str());
}

// Returns true so that it can end the chain of steps in run.
bool SYZLPluginEMEGFileConverter::reportSuccess() const {
  logLine("Operations successfully executed!");
  return true;
}

// Returns false so that a failing step can write "return failWithMessage(...)".
bool SYZLPluginEMEGFileConverter::failWithMessage(const std::string& text) const {
  hostApi.zlMessageBox(text.c_str());
  return false;
}

// The message box separates the text and the errno wording with an HTML break. The log line names
// the path.
bool SYZLPluginEMEGFileConverter::failWithErrnoMessage(const std::string& text, const std::string& path,
                                                       int error) const {
  failWithMessage(text + "<br>" + errnoWording(error) + ".");
  logLine(path + ": " + errnoWording(error) + ".");
  return false;
}

// Used once output files are being created. It adds the log line stating that no earlier output
// was replaced.
bool SYZLPluginEMEGFileConverter::failOutput(const std::string& text, const std::string& path,
                                             int error) const {
  failWithErrnoMessage(text, path, error);
  logLine(kNothingReplaced);
  return false;
}

// Adds a log line when the input name exists but is not a regular file.
bool SYZLPluginEMEGFileConverter::failInput(const std::string& text, const std::string& path, int error,
                                            safefile::ReadStatus opened) const {
  failWithErrnoMessage(text, path, error);
  if (opened == safefile::ReadStatus::NotRegular)
    logLine("'" + path + "' is not a regular file.");
  return false;
}

// Records the required version before asking the host gate. The gate's message repeats the same
// three numbers.
bool SYZLPluginEMEGFileConverter::checkHostVersion(int major, int minor, int revision) {
  requiredVersion_[0] = major;
  requiredVersion_[1] = minor;
  requiredVersion_[2] = revision;
  const std::string message =
      formatText("Can not execute this plugin - Sylvane ZL version %d.%d.%d or higher required.", major,
                 minor, revision);
  return frame::passesVersionGate({major, minor, revision}, message.c_str());
}

// Each step returns false after reporting its own failure, and && stops at the first such step.
// onProtocolsWritten and onBeforeCcd sit between the PRT and CCD writers.
bool SYZLPluginEMEGFileConverter::run(int major, int minor, int revision) {
  return checkHostVersion(major, minor, revision) && prepareConversion() && processArtifacts() &&
         writeCtc() && writeProtocols() && onProtocolsWritten() && onBeforeCcd() && writeCcd() &&
         commitOutputs() && reportSuccess();
}

// The outputs' names are checked before the first file (a chunk) is written.
bool SYZLPluginEMEGFileConverter::prepareConversion() {
  // The order matters here. planChunks uses chunkLength_ from defineParameters. checkOutputNames
  // needs the chunk names and suffix_. checkNoOtherRun must pass before splitIntoChunks creates
  // any file.
  return openInputFiles() && defineParameters() && planChunks() && makeOutputName() && checkOutputNames() &&
         checkNoOtherRun() && splitIntoChunks() && onPrepared();
}

// ---- Input -------------------------------------------------------------------------------------

bool SYZLPluginEMEGFileConverter::openInputFiles() {
  // Cancelling the CCD dialog falls back to separate dialogs for the PRT and CTC files.
  const std::string ccdPath = chooseFile("Please select a CCD file...", "*.ccd", "CCD files (*.ccd)");
  const bool withCcd = !ccdPath.empty();
  std::string prtPath;
  if (withCcd) {
    if (!readCcd(ccdPath))
      return false;
    // The CCD's PRT name is taken from the CCD's own folder. An empty name loads no protocols.
    if (!ccd_.prtName().empty())
      prtPath = directoryOf(ccdPath) + ccd_.prtName();
  } else {
    prtPath = chooseFile("Please select a PRT file...", "*.prt", "PRT files (*.prt)");
  }
  protocolSource_ = !prtPath.empty();
  // The protocols are read from the name's base, so the chosen file itself may never be read: it
  // is an input all the same, which no output (a chunk file above all) may be.
  if (protocolSource_)
    inputs_.push_back({prtPath, {}});
  // Protocols are parsed before the CTC header is read. Their conversion to microseconds waits for
  // the sampling rate.
  if (protocolSource_ && !loadProtocols(prtPath))
    return false;

  // With a CCD, the CTC path comes from it and no dialog is shown. Without one, the user picks the
  // file.
  ctcPath_ = withCcd ? directoryOf(ccdPath) + ccd_.ctcName()
                     : chooseFile("Please select a CTC file...", "*.ctc", "CTC files (*.ctc)");
  if (ctcPath_.empty())
    return frame::leave(kNoCtc);
  // The file name must have at least four characters, so that cutting the four-character extension
  // stays inside the name. "x/rec.ctc" gives the stem "x/rec".
  if (fileNameOf(ctcPath_).size() < 4)
    return frame::leave(kShortCtcName);
  stem_ = ctcPath_.substr(0, ctcPath_.size() - 4);

  safefile::ReadStatus opened = safefile::ReadStatus::Ok;
  // opened receives the open status for failInput. errno still holds the failing call's code.
  if (!source_.open(ctcPath_, &opened))
    return failInput("Error accessing CTC file.", ctcPath_, errno, opened);
  inputs_.push_back({ctcPath_, {}});
  int faultChannel = 0;
  // On a header fault, faultChannel names the channel at fault for the message.
  const HeaderFault fault = readCtcHeader(source_, header_, &faultChannel);
  if (fault != HeaderFault::None)
    return failWithMessage(headerFaultMessage(fault, faultChannel));
  samplingRate_ = header_.samplingRate;
  // Seconds per sample. A rate of 5000 Hz gives 0.0002 s.
  samplingPeriod_ = 1.0 / samplingRate_;
  // Each loaded protocol is converted now that the rate is known.
  for (std::unique_ptr<TriggerProtocol>& protocol : protocols_)
    protocol->convertToMicroseconds(samplingRate_);
  // Without a CCD, a new one is built from the header's channel count and rate.
  if (!withCcd)
    ccd_ = newCcd(header_.channelCount, samplingRate_);
  return true;
}

bool SYZLPluginEMEGFileConverter::readCcd(const std::string& path) {
  // The CCD is listed as an input before it is read, so no output can name it.
  inputs_.push_back({path, {}});
  std::vector<uint8_t> bytes;
  std::string error;
  // errno is cleared so that a read failing without setting it reports code 0.
  errno = 0;
  safefile::ReadStatus opened = safefile::ReadStatus::Ok;
  if (!formats::readWholeFile(path, bytes, error, &opened))
    return failInput("Error accessing CCD file.", path, errno, opened);
  // A file shorter than its header and records is a read beyond its end.
  if (!parseCcd(bytes, ccd_, error))
    return failWithErrnoMessage("Error accessing CCD file.", path, 0);
  // Both names are checked. An empty one is allowed and means there is no such file.
  for (const std::string& name : {ccd_.ctcName(), ccd_.prtName()}) {
    if (!name.empty() && !isPlainFileName(name))
      return failWithMessage(formatText("The CCD file names an unusable file: \"%s\".", name.c_str()));
  }
  return true;
}

bool SYZLPluginEMEGFileConverter::loadProtocols(const std::string& prtPath) {
  // Each protocol path is this base plus a suffix plus ".prt".
  protocolBase_ = protocolBaseName(prtPath);
  // Loads the plain protocol first and then the artifact one. The order of protocols_ follows
  // these calls.
  return loadProtocol("") && loadProtocol("_ArtifactsTriggers");
}

bool SYZLPluginEMEGFileConverter::loadProtocol(const std::string& suffix) {
  const std::string path = protocolBase_ + suffix + ".prt";
  // A protocol that is not there is skipped, and the run goes on without it.
  if (!protocolIsThere(path))
    return true;
  // Listed as an input before parsing, so a file that fails to parse is still kept safe from
  // outputs.
  inputs_.push_back({path, {}});
  std::vector<uint8_t> bytes;
  std::string error;
  auto protocol = std::make_unique<TriggerProtocol>(suffix, kMicroseconds);
  if (!formats::readWholeFile(path, bytes, error) ||
      !protocol->parse(std::string(bytes.begin(), bytes.end()), suffix, error)) {
    // An unreadable or unparsable protocol is logged and dropped. The run continues.
    logLine(formatText("The protocol file %s is not loaded: %s.", path.c_str(), error.c_str()));
    return true;
  }
  protocols_.push_back(std::move(protocol));
  return true;
}

// ---- Parameters --------------------------------------------------------------------------------

void SYZLPluginEMEGFileConverter::askArtifactChoice() {
  // Both flags are reset, so a cancel or an answer outside 1 and 2 leaves them off. In that case
  // defineParameters leaves with kNothingToDo.
  gradientOn_ = 0;
  heartPulseOn_ = 0;
  const int choice = hostApi.zlGetIntegerInput(kArtifactChoice, 1, 1, 2);
  // A negative answer is the host's cancel. The log line is written, and both flags stay off.
  if (choice < 0)
    hostApi.zlLogText("// EMEG artifacts > No choice made. Exiting plugin.");
  if (choice == 1 || choice == 2) {
    gradientOn_ = 1;
    volumeWise_ = hostApi.zlYesNoMessageBox(kVolumeWise);
  }
  heartPulseOn_ = choice == 2 ? 1 : 0;
}

bool SYZLPluginEMEGFileConverter::defineParameters() {
  logLine("Defining parameters");
  // Samples times period in milliseconds. 10000 samples at 5000 Hz give 2000 ms.
  durationMs_ = static_cast<float>(static_cast<double>(header_.sampleCount) * samplingPeriod_ * 1000.0);
  intervalStartMs_ = 0.0f;
  intervalEndMs_ = durationMs_;
  // The whole recording is used, every channel in order, with no decimation.
  decimation_ = 1;
  exportedChannels_.resize(static_cast<std::size_t>(header_.channelCount));
  for (int ch = 0; ch < header_.channelCount; ++ch)
    exportedChannels_[static_cast<std::size_t>(ch)] = ch;
  askArtifactChoice();
  // Filter stages from any earlier setup are cleared before processing.
  clearFilterStages();
  outputNeeded_ = gradientOn_ != 0 || heartPulseOn_ != 0;
  if (!outputNeeded_)
    return frame::leave(kNothingToDo);
  const double msPerSample = samplingPeriod_ * 1000.0;
  // Milliseconds are rounded to the nearest sample. For 0 to 2000 ms at 0.2 ms per sample,
  // firstSample_ is 0 and lastSample_ is 9999; lastSample_ is clamped to the last real sample.
  firstSample_ = static_cast<int64_t>(std::floor(intervalStartMs_ / msPerSample + 0.5));
  lastSample_ = static_cast<int64_t>(std::floor(intervalEndMs_ / msPerSample + 0.5)) - 1;
  if (lastSample_ > header_.sampleCount - 1)
    lastSample_ = header_.sampleCount - 1;
  rangeLength_ = lastSample_ - firstSample_ + 1;
  // With a decimation of 1, this equals rangeLength_.
  outputLength_ = (lastSample_ - firstSample_) / decimation_ + 1;
  // Five extra samples on each side give the filters room at the edges of the range.
  margin_ = 5 * decimation_;
  workFirst_ = firstSample_ - margin_;
  workLast_ = lastSample_ + margin_;
  // The FFT size is taken from the unclamped work span. Samples 0 to 9999 give a span of -5 to
  // 10004, which is 10010 samples, so the exponent is 14 and the length 16384.
  fftExponent_ = exponentCovering(workLast_ - workFirst_ + 1);
  if (fftExponent_ > fft::kMaxExponent)
    return frame::leave(kTooLongToFilter);
  fftLength_ = int64_t{1} << fftExponent_;
  // The clamping to real samples is done only after the FFT size is fixed.
  if (workFirst_ < 0)
    workFirst_ = 0;
  if (workLast_ > header_.sampleCount - 1)
    workLast_ = header_.sampleCount - 1;
  const int64_t workLength = workLast_ - workFirst_ + 1;
  // transfer_ holds one channel over the work range. channel_ holds one FFT-length block of
  // doubles.
  sizeBuffer(transfer_, static_cast<std::size_t>(workLength));
  sizeBuffer(channel_, static_cast<std::size_t>(fftLength_));
  // Rounds up so that kChunkCount chunks cover the work range. For 10001 samples in 4 chunks, each
  // holds 2501 and the last 2498 of them are real.
  chunkLength_ = (workLength + kChunkCount - 1) / kChunkCount;
  // Holds one chunk for every exported channel, one row after another.
  sizeBuffer(chunkBuffer_, static_cast<std::size_t>(chunkLength_) * exportedChannels_.size());
  return true;
}

bool SYZLPluginEMEGFileConverter::makeOutputName() {
  // suffix_ becomes part of every output name, for example "_GRA_BCG" when both corrections are
  // on.
  suffix_.clear();
  if (gradientOn_)
    suffix_ += "_GRA";
  if (heartPulseOn_)
    suffix_ += "_BCG";
  // The longest name a CCD field takes: the artifact protocol's.
  const std::string longest = fileNameOf(stem_) + suffix_ + "_ArtifactsTriggers.prt";
  // The name must be strictly shorter than kCcdNameField.
  if (longest.size() >= kCcdNameField)
    return frame::leave(kLongCtcName);
  return true;
}

// Names are deduplicated, so a loaded artifact protocol and the always-added suffix give a single
// name.
std::vector<std::string> SYZLPluginEMEGFileConverter::protocolOutputNames() const {
  std::vector<std::string> names;
  std::vector<std::string> suffixes;
  for (const std::unique_ptr<TriggerProtocol>& protocol : protocols_)
    suffixes.push_back(protocol->suffix());
  // The artifact protocol of this run, made once processing starts, replaces an earlier one's file.
  suffixes.emplace_back(kArtifactProtocolSuffix);
  for (const std::string& suffix : suffixes) {
    const std::string name = stem_ + suffix_ + suffix + ".prt";
    if (std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  }
  return names;
}

// Every output, the chunk files included, against every input and every other output as the files
// they name, so that no write or removal of this run reaches an input or another output.
bool SYZLPluginEMEGFileConverter::checkOutputNames() {
  // The outputs are the CTC, the CCD, each PRT and each chunk file.
  std::vector<safefile::NamedFile> outputs = {{stem_ + suffix_ + ".ctc", {}}, {stem_ + suffix_ + ".ccd", {}}};
  for (const std::string& name : protocolOutputNames())
    outputs.push_back({name, {}});
  for (int j = 0; j < kChunkCount; ++j)
    outputs.push_back({chunks_->name(j), {}});
  // Compares the files that the names resolve to, not the strings. Only the first collision found
  // is reported.
  const std::optional<safefile::Collision> hit = safefile::findCollision(outputs, inputs_);
  if (!hit)
    return true;
  const char* output = hit->output.path.c_str();
  if (hit->otherIsInput)
    return failWithMessage(formatText("The output file %s would be the same file as the input file %s.",
                                      output, hit->other.path.c_str()));
  return failWithMessage(
      formatText("The output files %s and %s would be the same file.", hit->other.path.c_str(), output));
}

// ---- Chunk files -------------------------------------------------------------------------------

bool SYZLPluginEMEGFileConverter::planChunks() {
  // The chunk files are named from stem_ and sized for one chunk of every exported channel.
  chunks_ = std::make_unique<ChunkFiles>(stem_, chunkLength_, static_cast<int>(exportedChannels_.size()));
  return true;
}

bool SYZLPluginEMEGFileConverter::refuseWhileConverting(int j) const {
  frame::leave(kAnotherRun);
  // Shows kAnotherRun and logs which chunk file is held.
  logLine(formatText("The chunk file %s is held by a run in progress.", chunks_->name(j).c_str()));
  return false;
}

// A run holds each chunk file locked while it lives; one such file means that another run is
// converting this recording, and this run ends before it writes or removes anything.
bool SYZLPluginEMEGFileConverter::checkNoOtherRun() {
  for (int j = 0; j < kChunkCount; ++j) {
    if (chunks_->heldByLiveRun(j))
      return refuseWhileConverting(j);
  }
  return true;
}

bool SYZLPluginEMEGFileConverter::readSourceItems(uint64_t offset, std::vector<uint8_t>& bytes,
                                                  std::size_t items) {
  // bytes is reused across calls. It is reserved and then resized to exactly items times the
  // sample size.
  reserveBuffer(bytes, items * static_cast<std::size_t>(header_.sampleSize));
  bytes.resize(items * static_cast<std::size_t>(header_.sampleSize));
  if (!source_.readAt(offset, bytes.data(), bytes.size()))
    return failWithErrnoMessage("Error reading file: ", ctcPath_, errno);
  // Each item is swapped when the file's byte order differs. Single-byte items need no swap.
  if (byteSwap_ && header_.sampleSize > 1)
    swapItems(bytes.data(), static_cast<std::size_t>(header_.sampleSize), items);
  return true;
}

// Item first + k x stride of bytes, for k < count, into row as float32; a float source holding a
// value that is not finite (or beyond float32) is refused, naming channel and sample.
bool SYZLPluginEMEGFileConverter::convertRow(const std::vector<uint8_t>& bytes, std::size_t stride,
                                             std::size_t first, int64_t count, int sourceChannel,
                                             int64_t firstSample, float* row) {
  // Item index is first + k × stride. Interleaved data uses stride channelCount and first ch, so
  // channel 1 of 3 reads items 1, 4, 7 and so on. Planar data uses stride 1 and first 0.
  const uint8_t* base = bytes.data();
  const auto size = static_cast<std::size_t>(header_.sampleSize);
  for (int64_t k = 0; k < count; ++k) {
    const uint8_t* item = base + (first + static_cast<std::size_t>(k) * stride) * size;
    float value;
    // Any kind not listed is read as a four-byte float.
    switch (header_.sampleKind) {
    case kInt16Samples: {
      int16_t v;
      std::memcpy(&v, item, 2);
      value = static_cast<float>(v);
      break;
    }
    case kInt32Samples: {
      int32_t v;
      std::memcpy(&v, item, 4);
      value = static_cast<float>(v);
      break;
    }
    case kFloat64Samples: {
      double v;
      std::memcpy(&v, item, 8);
      // Doubles that are not finite, or whose magnitude passes the float32 bound, become infinity.
      // The check below then refuses them.
      value = std::isfinite(v) && std::fabs(v) <= 3.4028234663852886e38 ? static_cast<float>(v) : INFINITY;
      break;
    }
    default:
      std::memcpy(&value, item, 4);
      break;
    }
    if (!std::isfinite(value))
      return failWithMessage(
          formatText("The CTC file holds a value that is not a finite number in channel %d "
                     "at sample %lld.",
                     sourceChannel, static_cast<long long>(firstSample + k)));
    row[k] = value;
  }
  return true;
}

// Float32 frames into the rows of every exported channel, a block of frames at a time so the
// source is read once; false when a value is not finite, which convertRow then names.
bool SYZLPluginEMEGFileConverter::convertFloatFrames(const std::vector<uint8_t>& bytes, int64_t count) {
  // 1024 frames per pass keeps each pass over the channels within a short stretch of bytes. stride
  // is the size of one frame.
  constexpr int64_t kBlock = 1024;
  const auto stride = static_cast<std::size_t>(header_.channelCount) * 4;
  bool finite = true;
  for (int64_t k0 = 0; k0 < count; k0 += kBlock) {
    const int64_t k1 = std::min(count, k0 + kBlock);
    for (std::size_t i = 0; i < exportedChannels_.size(); ++i) {
      const uint8_t* item = bytes.data() + static_cast<std::size_t>(k0) * stride +
                            static_cast<std::size_t>(exportedChannels_[i]) * 4;
      float* row = &chunkBuffer_[i * static_cast<std::size_t>(chunkLength_)];
      for (int64_t k = k0; k < k1; ++k, item += stride) {
        float value;
        std::memcpy(&value, item, 4);
        // finite collects the result instead of stopping early. When it ends up false,
        // splitIntoChunks repeats the work with convertRow, which finds and names the first bad
        // value.
        finite &= std::isfinite(value);
        row[k] = value;
      }
    }
  }
  return finite;
}

bool SYZLPluginEMEGFileConverter::splitIntoChunks() {
  const auto channels = static_cast<int64_t>(exportedChannels_.size());
  const auto size = static_cast<uint64_t>(header_.sampleSize);
  // Index of the last work sample, counted from workFirst_.
  const int64_t workSpan = workLast_ - workFirst_;
  std::vector<uint8_t> bytes;
  for (int j = 0; j < kChunkCount; ++j) {
    // s0 is the chunk's first position within the work range. With a span of 9999 and 2501 samples
    // per chunk, chunk 3 starts at 7503 and covers 9999 - 7503 + 1 = 2497 samples.
    const int64_t s0 = j * chunkLength_;
    // Only what the source does not cover is cleared: a chunk's rows past the channel's end.
    const int64_t covered = s0 <= workSpan ? std::min(s0 + chunkLength_ - 1, workSpan) - s0 + 1 : 0;
    if (covered < chunkLength_)
      for (int64_t i = 0; i < channels; ++i)
        std::fill_n(&chunkBuffer_[static_cast<std::size_t>(i * chunkLength_ + covered)],
                    static_cast<std::size_t>(chunkLength_ - covered), 0.0f);
    if (s0 <= workSpan) {
      const int64_t count = covered;
      const int64_t firstSample = workFirst_ + s0;
      if (header_.interleaved) {
        // In interleaved files, a frame is channelCount items, so a sample's offset is its frame
        // index times the frame size.
        const uint64_t offset = header_.dataStart + static_cast<uint64_t>(firstSample) *
                                                        static_cast<uint64_t>(header_.channelCount) * size;
        if (!readSourceItems(offset, bytes, static_cast<std::size_t>(count * header_.channelCount)))
          return false;
        // The float32 fast path is tried first. If the kind is different or a value is not finite,
        // each channel is converted by convertRow instead.
        const bool converted = header_.sampleKind == kFloat32Samples && convertFloatFrames(bytes, count);
        for (int64_t i = 0; !converted && i < channels; ++i) {
          const int ch = exportedChannels_[static_cast<std::size_t>(i)];
          if (!convertRow(bytes, static_cast<std::size_t>(header_.channelCount), static_cast<std::size_t>(ch),
                          count, ch, firstSample, &chunkBuffer_[static_cast<std::size_t>(i * chunkLength_)]))
            return false;
        }
      } else {
        for (int64_t i = 0; i < channels; ++i) {
          const int ch = exportedChannels_[static_cast<std::size_t>(i)];
          // In planar files, each channel's samples are contiguous, so an item's offset is channel
          // × sampleCount + sample.
          const uint64_t offset =
              header_.dataStart + (static_cast<uint64_t>(ch) * static_cast<uint64_t>(header_.sampleCount) +
                                   static_cast<uint64_t>(firstSample)) *
                                      size;
          if (!readSourceItems(offset, bytes, static_cast<std::size_t>(count)) ||
              !convertRow(bytes, 1, 0, count, ch, firstSample,
                          &chunkBuffer_[static_cast<std::size_t>(i * chunkLength_)]))
            return false;
        }
      }
    }
    logLine(formatText("Creating chunk #%d/%d", j + 1, kChunkCount));
    // Each chunk is written from chunkBuffer_ before the buffer is refilled for the next one.
    if (!createChunkFile(j))
      return false;
  }
  // Not needed again before the output is written.
  std::vector<float>().swap(chunkBuffer_);
  return true;
}

// A chunk file left by an earlier run of this recording that ended before removing its chunks (a
// killed run: no lock held) would block every later run; it is removed, with a log line, and
// created anew. One that a live run holds is never touched.
bool SYZLPluginEMEGFileConverter::createChunkFile(int j) {
  const std::string name = chunks_->name(j);
  // The first attempt fails with EEXIST when a chunk file of the same name is already there.
  if (chunks_->create(j, chunkBuffer_.data()))
    return true;
  // Only EEXIST leads to the removal attempt. Any other errno fails at once.
  if (errno == EEXIST) {
    const safefile::Leftover leftover = chunks_->removeLeftover(j);
    if (leftover == safefile::Leftover::Live)
      return refuseWhileConverting(j);
    if (leftover == safefile::Leftover::Removed)
      logLine(formatText("The chunk file %s left by an earlier run was removed.", name.c_str()));
    // A failed removal, or a second create that fails, falls through to the error below.
    if (leftover != safefile::Leftover::Failed && chunks_->create(j, chunkBuffer_.data()))
      return true;
  }
  // errno is kept before the message box and log calls that could change it.
  const int error = errno;
  // The message gives the number and the log gives its wording.
  failWithMessage(formatText("Error #%d while creating chunk %d.", error, j));
  logLine(name + ": " + errnoWording(error) + ".");
  return false;
}

bool SYZLPluginEMEGFileConverter::readChunkChannel(int i, int64_t n) {
  // Reads channel i's n samples across the chunk files into transfer_. failedChunk names the file
  // that failed.
  if (!chunks_->readChannel(i, n, transfer_.data()))
    return failWithErrnoMessage("Error reading chunk file.", chunks_->name(chunks_->failedChunk()), errno);
  return true;
}

bool SYZLPluginEMEGFileConverter::writeChunkChannel(int i, int64_t n) {
  // Writes transfer_ back as channel i across the chunk files. failedChunk names the file that
  // failed.
  if (!chunks_->writeChannel(i, n, transfer_.data()))
    return failWithErrnoMessage("Error writing chunk file.", chunks_->name(chunks_->failedChunk()), errno);
  return true;
}

// ---- Output ------------------------------------------------------------------------------------

bool SYZLPluginEMEGFileConverter::writeCtc() {
  logLine("Writing CTC");
  // The channel buffers have done their work; the chunk buffer takes their place.
  std::vector<float>().swap(transfer_);
  std::vector<double>().swap(channel_);
  sizeBuffer(chunkBuffer_, static_cast<std::size_t>(chunkLength_) * exportedChannels_.size());
  const std::string path = stem_ + suffix_ + ".ctc";
  // The CCD records only the file name of the new CTC, which matches the plain-name rule enforced
  // when a CCD is read.
  ccd_.setCtcName(fileNameOf(path));
  const auto channels = static_cast<int64_t>(exportedChannels_.size());
  safefile::PendingFile& file = ctcFile_;
  // Writes go to a pending file. Its target is replaced only in commitOutputs.
  if (!createOutput(file, path, "Error writing CTC file."))
    return false;
  const std::vector<uint8_t> header = encodeOutputCtcHeader(
      static_cast<int>(channels), static_cast<int32_t>(outputLength_), static_cast<float>(samplingRate_));
  uint64_t offset = 0;
  bool written = file.writeAt(offset, header.data(), header.size());
  offset += header.size();
  std::vector<float> frames;
  // Chunks are read in order until outputLength_ samples are written. A failed write ends the
  // loop.
  for (int j = 0; written && j * chunkLength_ < outputLength_; ++j) {
    if (!chunks_->readChunk(j, chunkBuffer_.data()))
      return failOutput("Error reading chunk file.", chunks_->name(j), errno);
    // The last chunk may be partial. Its count is whatever remains of outputLength_.
    const int64_t count = std::min(chunkLength_, outputLength_ - j * chunkLength_);
    // Reserved at a full chunk, so a later partial chunk only shrinks the size.
    reserveBuffer(frames, static_cast<std::size_t>(chunkLength_ * channels));
    frames.resize(static_cast<std::size_t>(count * channels));
    // A block of frames at a time, each row read straight through.
    constexpr int64_t kBlock = 1024;
    for (int64_t k0 = 0; k0 < count; k0 += kBlock) {
      const int64_t k1 = std::min(count, k0 + kBlock);
      for (int64_t i = 0; i < channels; ++i) {
        const auto ch = static_cast<std::size_t>(exportedChannels_[static_cast<std::size_t>(i)]);
        // Each value is written as value × gain + shift in double precision. 100 with a gain of
        // 0.5 and a shift of 2 gives 52.
        const double gain = header_.gains[ch];
        const double shift = header_.offsets[ch];
        const float* row = &chunkBuffer_[static_cast<std::size_t>(i * chunkLength_)];
        for (int64_t k = k0; k < k1; ++k)
          frames[static_cast<std::size_t>(k * channels + i)] =
              static_cast<float>(static_cast<double>(row[k]) * gain + shift);
      }
    }
    // Output floats are little-endian, so a big-endian machine swaps each four-byte item.
    if (!machineIsLittleEndian)
      swapItems(reinterpret_cast<uint8_t*>(frames.data()), 4, frames.size());
    written = file.writeAt(offset, frames.data(), frames.size() * 4);
    offset += frames.size() * 4;
  }
  // errno still holds the code of the failed write.
  if (!written)
    return failOutput("Error writing CTC file.", path, errno);
  return true;
}

// Protocols of one suffix share a file: the last of them (this run's artifact protocol after an
// earlier one) is the one written.
bool SYZLPluginEMEGFileConverter::writeProtocols() {
  // With no protocols, no PRT is written and the CCD's PRT name is left unchanged.
  if (protocols_.empty())
    return true;
  logLine("Writing PRT");
  // Milliseconds to microseconds, the unit the protocols were converted to.
  const double start = static_cast<double>(intervalStartMs_) * 1000.0;
  const double end = static_cast<double>(intervalEndMs_) * 1000.0;
  for (std::size_t p = 0; p < protocols_.size(); ++p) {
    TriggerProtocol& protocol = *protocols_[p];
    // A later protocol with the same suffix writes that file, so this one is skipped.
    const bool replacedLater =
        std::any_of(protocols_.begin() + static_cast<std::ptrdiff_t>(p) + 1, protocols_.end(),
                    [&](const auto& later) { return later->suffix() == protocol.suffix(); });
    if (replacedLater)
      continue;
    const std::string path = stem_ + suffix_ + protocol.suffix() + ".prt";
    // Events are clipped to the interval before formatting.
    protocol.clip(start, end);
    // Formatted with stem_ + ".ctc" and the sampling rate.
    const std::string text = protocol.format(stem_ + ".ctc", samplingRate_);
    prtFiles_.push_back(std::make_unique<safefile::PendingFile>());
    if (!createOutput(*prtFiles_.back(), path, "Error writing PRT file."))
      return false;
    if (!prtFiles_.back()->writeAt(0, text.data(), text.size()))
      return failOutput("Error writing PRT file.", path, errno);
    // Only the protocol with the empty suffix is recorded in the CCD.
    if (protocol.suffix().empty())
      ccd_.setPrtName(fileNameOf(path));
  }
  return true;
}

bool SYZLPluginEMEGFileConverter::writeCcd() {
  logLine("Writing CCD");
  // Flags in the CCD mark which corrections were applied.
  if (gradientOn_)
    ccd_.setFlag(kCcdGradientFlagAt);
  if (heartPulseOn_)
    ccd_.setFlag(kCcdHeartPulseFlagAt);
  const std::string path = stem_ + suffix_ + ".ccd";
  const std::vector<uint8_t> bytes = encodeCcd(ccd_);
  // Created as a pending file, like the CTC and PRTs.
  if (!createOutput(ccdFile_, path, "Error accessing CCD file."))
    return false;
  if (!ccdFile_.writeAt(0, bytes.data(), bytes.size()))
    return failOutput("Error accessing CCD file.", path, errno);
  return true;
}

bool SYZLPluginEMEGFileConverter::createOutput(safefile::PendingFile& file, const std::string& path,
                                               const char* text) {
  struct stat existing {};
  // Only a folder (or another file that is not a regular one) can be in the way without an errno.
  if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
    return failOutput(text, path, S_ISDIR(existing.st_mode) ? EISDIR : EEXIST);
  std::string error;
  // errno comes from the failed create.
  if (!file.create(path, error))
    return failOutput(text, path, errno);
  return true;
}

// The CTC, its protocols and its CCD replace their targets together: after a failure the folder
// holds the earlier set whole, unless a file could not be put back, which the log then names.
// The chunk files, held locked, keep every other run of this recording out until the set is
// committed (or put back), so that two runs never mix their outputs; they go once it is.
bool SYZLPluginEMEGFileConverter::commitOutputs() {
  safefile::OutputSet set;
  std::string error;
  // Files are added in the order CTC, PRTs, CCD. Once one add fails, the && skips the rest, and
  // end is still called with added false so that nothing is committed.
  bool added = set.add(std::move(ctcFile_), error);
  for (std::unique_ptr<safefile::PendingFile>& file : prtFiles_)
    added = added && set.add(std::move(*file), error);
  added = added && set.add(std::move(ccdFile_), error);
  // end commits when added is true. The two strings are the notes for a set that was left alone
  // and for one that was not fully put back, and each note is logged.
  const safefile::OutputSet::Ending ending =
      set.end(added, {kNothingReplaced, "Not every earlier output file could be put back: see the log."},
              [this](const std::string& note) { logLine(note); });
  if (ending.committed()) {
    // The chunk files are removed only after a commit.
    chunks_->removeAll();
    return true;
  }
  // When every file was added, the error comes from end. Otherwise the add error is kept, and
  // end's error is appended when it has one.
  if (added)
    error = ending.error;
  else if (!ending.error.empty())
    error += "; " + ending.error;
  failWithMessage("Error writing the output files.<br>" + ending.said);
  logLine(error + ".");
  return false;
}

// ---- Preprocessor and execute ------------------------------------------------------------------

EMEGArtifactPreprocessor::EMEGArtifactPreprocessor(const char* logPrefix, bool fileIsLittleEndian,
                                                   std::unique_ptr<ArtifactSteps> steps)
    : SYZLPluginEEGFileConverter(logPrefix, fileIsLittleEndian) {
  // The steps are stored on the base, which uses them during processArtifacts.
  steps_ = std::move(steps);
}

bool EMEGArtifactPreprocessor::run(int major, int minor, int revision) {
  // Memory failures anywhere in the chain become the kNoMemory exit. Any other exception is passed
  // on.
  try {
    // This chain does not call onProtocolsWritten or onBeforeCcd.
    return checkHostVersion(major, minor, revision) && prepareConversion() && processArtifacts() &&
           writeCtc() && writeProtocols() && writeCcd() && commitOutputs() && reportSuccess();
  } catch (const std::bad_alloc&) {
    return frame::leave(kNoMemory);
  } catch (const std::length_error&) {
    return frame::leave(kNoMemory);
  }
}

bool executeGradscrub() {
  // Binding, the function check and the version gate run in this order, and the first to fail
  // returns false.
  if (!frame::bindHostFunctions(frame::kGradscrubBinding))
    return false;
  if (!frame::requireHostFunctions(kUsedFunctions, kLogPrefix))
    return false;
  if (!frame::passesVersionGate({1, 9, 9}, kOldHost))
    return false;
  // true means the CTC samples are read as little-endian.
  EMEGArtifactPreprocessor converter(kLogPrefix, true, makeArtifactSteps());
  // The run itself also requires host version 2.1.0.
  return converter.run(2, 1, 0);
}

} // namespace gradscrub
