// The few things the command line needs from the process's console, behind one seam.
#pragma once

#include <atomic>
#include <memory>
#include <streambuf>

#include "platform/file.h"

namespace trelvik::cli {

// Whether standard error is a terminal, where live progress lines make sense.
bool StderrIsTerminal();

// The width of the terminal on standard error, or 0 when it cannot be read.
int StderrColumns();
// The same for standard output; 0 also when it is no terminal.
int StdoutColumns();

// Standard input hands over its bytes unchanged (no line-end translation).
void UseBinaryStdin();

// Ctrl+C (and SIGTERM where there is one) raises the returned flag to the signal's number; the
// next one ends the process the usual way, so a stuck run can still be killed from the
// keyboard. Every wait that should end at the flag polls it (reads, writes, opening a named pipe).
const std::atomic<int>& InstallStopSignals();

// Standard output, buffered (a line at a time on a terminal). A write that cannot go on, such
// as into a pipe that nobody reads, is given up once stop is raised: the stream then fails and
// stalled() says why.
class StandardOutputBuffer : public std::streambuf {
 public:
  explicit StandardOutputBuffer(const std::atomic<int>* stop);
  ~StandardOutputBuffer() override;
  StandardOutputBuffer(const StandardOutputBuffer&) = delete;
  StandardOutputBuffer& operator=(const StandardOutputBuffer&) = delete;

  [[nodiscard]] bool stalled() const { return stalled_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  bool Drain();

  platform::File file_;
  const std::atomic<int>* stop_;
  std::unique_ptr<char[]> buffer_;
  bool lines_ = false;  // a terminal: each line goes out at once
  bool failed_ = false;
  bool stalled_ = false;
};

}  // namespace trelvik::cli
