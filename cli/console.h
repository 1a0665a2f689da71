// Standard output for the command line: buffered, and given up at a stop request when nobody
// reads it.
#pragma once

#include <atomic>
#include <memory>
#include <streambuf>

#include "platform/file.h"

namespace trelvik::cli {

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
