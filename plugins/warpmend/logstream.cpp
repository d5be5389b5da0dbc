// The log stream of Warpmend.
#include "plugins/warpmend/logstream.h"

#include <string>

#include "frame/host_api.h"

namespace warpmend {

SYZLLog::SYZLLog() : std::ostream(nullptr), buffer_(new SYZLBuf(frame::hostApi.zlLogText)) {
  // The stream is built without a buffer, then pointed at the one it owns.
  rdbuf(buffer_.get());
}

SYZLLog::~SYZLLog() = default;

SYZLLog::SYZLBuf::~SYZLBuf() {
  // The qualified call hands over text still pending without virtual dispatch.
  SYZLBuf::sync();
}

int SYZLLog::SYZLBuf::sync() {
  const std::string text = str();
  if (logText_ != nullptr)
    logText_(text.c_str());
  str(std::string());
  return 0;
}

} // namespace warpmend
