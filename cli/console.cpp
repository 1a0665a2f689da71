#include "cli/console.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <cstring>
#include <string>

namespace trelvik::cli {

namespace {

// Written from a signal handler, so it must be lock-free.
std::atomic<int> g_stopRequests{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The flag holds the signal's number, so that the run can say which one ended it.
void OnStopSignal(int signalNumber) {
  g_stopRequests.store(signalNumber > 0 ? signalNumber : 1);
  std::signal(signalNumber, SIG_DFL);
}

}  // namespace

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

namespace {

int ColumnsOf([[maybe_unused]] std::FILE* stream) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  const DWORD handle = stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
  if (GetConsoleScreenBufferInfo(GetStdHandle(handle), &info) == 0) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
#else
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
#endif
}

}  // namespace

int StderrColumns() {
  return ColumnsOf(stderr);
}

int StdoutColumns() {
  return ColumnsOf(stdout);
}

void UseBinaryStdin() {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
#endif
}

const std::atomic<int>& InstallStopSignals() {
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
#ifdef SIGBREAK
  std::signal(SIGBREAK, OnStopSignal);
#endif
  return g_stopRequests;
}

namespace {

constexpr std::size_t kOutputBufferBytes = 64 * 1024;

}  // namespace

StandardOutputBuffer::StandardOutputBuffer(const std::atomic<int>* stop)
    : file_(platform::File::StandardOutput(nullptr)),
      stop_(stop),
      buffer_(std::make_unique<char[]>(kOutputBufferBytes)) {
#ifdef _WIN32
  lines_ = _isatty(_fileno(stdout)) != 0;
#else
  lines_ = isatty(STDOUT_FILENO) != 0;
#endif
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
#ifdef _WIN32
  // As the C runtime's text mode wrote standard output: each line feed as CR LF.
  std::string text;
  text.reserve(size + size / 8);
  for (std::size_t i = 0; i < size; ++i) {
    if (buffer_[i] == '\n') text += '\r';
    text += buffer_[i];
  }
  const platform::FileStatus status = file_.Write(text.data(), text.size(), stop_);
#else
  const platform::FileStatus status = file_.Write(buffer_.get(), size, stop_);
#endif
  if (status.ok()) return true;
  failed_ = true;
  stalled_ = status.code == platform::FileErrc::kInterrupted;
  return false;
}

StandardOutputBuffer::int_type StandardOutputBuffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  if (lines_ && traits_type::to_char_type(c) == '\n' && !Drain()) return traits_type::eof();
  return c;
}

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
  if (lines_ && std::memchr(data, '\n', static_cast<std::size_t>(size)) != nullptr && !Drain()) {
    return 0;
  }
  return done;
}

int StandardOutputBuffer::sync() {
  return Drain() ? 0 : -1;
}

}  // namespace trelvik::cli
