#include "cli/console.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/console.h"

namespace trelvik::cli {

namespace {

constexpr std::size_t kOutputBufferBytes = 64 * 1024;

}  // namespace

StandardOutputBuffer::StandardOutputBuffer(const std::atomic<int>* stop)
    : file_(platform::File::StandardOutput(nullptr)),
      stop_(stop),
      buffer_(std::make_unique<char[]>(kOutputBufferBytes)) {
  lines_ = platform::IsTerminal(platform::StandardStream::kOutput);
  setp(buffer_.get(), buffer_.get() + kOutputBufferBytes);
}

StandardOutputBuffer::~StandardOutputBuffer() {
  Drain();
}

bool StandardOutputBuffer::Drain() {
  const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
  setp(buffer_.get(), buffer_.get() + kOutputBufferBytes);
  if (failed_) return false;
  if (size == 0) return true;
  platform::FileStatus status;
  if (platform::kTextLineEnd == "\n") {
    status = file_.Write(buffer_.get(), size, stop_);
  } else {
    // As the system's text mode writes standard output: each line feed as its line end.
    std::string text;
    text.reserve(size + size / 8);
    for (std::size_t i = 0; i < size; ++i) {
      if (buffer_[i] == '\n') {
        text += platform::kTextLineEnd;
      } else {
        text += buffer_[i];
      }
    }
    status = file_.Write(text.data(), text.size(), stop_);
  }
  if (status.ok()) return true;
  failed_ = true;
  stalled_ = status.code == platform::FileErrc::kInterrupted;
  return false;
}

// Draining first makes room for c. An eof argument asks for a flush alone, and not_eof turns it
// into a value that does not read as failure.
StandardOutputBuffer::int_type StandardOutputBuffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  if (lines_ && traits_type::to_char_type(c) == '\n' && !Drain()) return traits_type::eof();
  return c;
}

// Fills the buffer part by part. From empty, 102400 bytes go in as 65536, a drain, then 36864 that
// stay for later. A result below size tells the stream that the write failed.
std::streamsize StandardOutputBuffer::xsputn(const char* data, std::streamsize size) {
  std::streamsize done = 0;
  while (done < size) {
    if (failed_) return done;
    if (pptr() == epptr() && !Drain()) return done;
    const auto room = static_cast<std::streamsize>(epptr() - pptr());
    const std::streamsize part = std::min(room, size - done);
    std::memcpy(pptr(), data + done, static_cast<std::size_t>(part));
    pbump(static_cast<int>(part));
    done += part;
  }
  // One line feed anywhere sends the whole buffer, including an unfinished line after it. If that
  // fails, 0 is returned although the bytes were copied, so the caller sees the error.
  if (lines_ && std::memchr(data, '\n', static_cast<std::size_t>(size)) != nullptr && !Drain()) {
    return 0;
  }
  return done;
}

int StandardOutputBuffer::sync() {
  return Drain() ? 0 : -1;
}

}  // namespace trelvik::cli
