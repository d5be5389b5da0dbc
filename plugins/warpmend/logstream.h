// The plug-in's log stream: what is written to it reaches the host's log pane at every flush, as
// one zlLogText call holding everything written since the flush before.
#pragma once

#include <memory>
#include <ostream>
#include <sstream>

namespace warpmend {

class SYZLLog : public std::ostream {
public:
  // The host's zlLogText as the host table holds it now; the stream keeps that function.
  SYZLLog();
  // Hands the text still pending to the host first.
  ~SYZLLog() override;
  SYZLLog(const SYZLLog&) = delete;
  SYZLLog& operator=(const SYZLLog&) = delete;

  class SYZLBuf : public std::stringbuf {
  public:
    using LogText = void (*)(const char*);
    explicit SYZLBuf(LogText logText) : logText_(logText) {}
    ~SYZLBuf() override;
    SYZLBuf(const SYZLBuf&) = delete;
    SYZLBuf& operator=(const SYZLBuf&) = delete;

  protected:
    // The text accumulated since the last synchronisation in one call, then an empty buffer. A
    // flush with nothing pending is still one call, with empty text: the host sees every flush.
    int sync() override;

  private:
    LogText logText_;
  };

private:
  std::unique_ptr<SYZLBuf> buffer_;
};

} // namespace warpmend
