#include "receive/payload.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace trelvik::receive {

struct ZlibInflater::State {
  z_stream z{};
  bool ready = false;
};

ZlibInflater::ZlibInflater(std::size_t limit) : state_(std::make_unique<State>()), limit_(limit) {
  state_->ready = inflateInit(&state_->z) == Z_OK;
}

ZlibInflater::~ZlibInflater() {
  if (state_->ready) inflateEnd(&state_->z);
}

bool ZlibInflater::Inflate(std::string_view stream, std::string_view& out, std::string& problem) {
  out = {};
  z_stream& z = state_->z;
  if (!state_->ready || inflateReset(&z) != Z_OK) {
    problem = "zlib could not start";
    return false;
  }
  // Room for one byte past the limit tells a stream at the limit from one beyond it. One
  // buffer for the thread's life, its pages touched only as far as streams have filled it: a
  // buffer grown step by step would leave the steps it freed behind in the heap.
  const std::size_t capacity = limit_ + 1;
  if (!buffer_) buffer_.reset(new char[capacity]);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(buffer_.get());
  z.avail_out = static_cast<uInt>(capacity);
  int code = Z_OK;
  while (code == Z_OK && z.avail_out > 0) code = inflate(&z, Z_NO_FLUSH);
  const std::size_t produced = capacity - z.avail_out;
  if (produced > limit_) {
    problem = "inflates to more than " + std::to_string(limit_) + " bytes";
    return false;
  }
  if (code == Z_STREAM_END) {
    if (z.avail_in == 0) {
      out = {buffer_.get(), produced};
      return true;
    }
    problem = std::to_string(z.avail_in) + " bytes after the end of the stream";
  } else if (code == Z_NEED_DICT) {
    problem = "needs a preset dictionary";
  } else if (code == Z_BUF_ERROR) {
    // There is always output room, so no progress means the input ended before the stream.
    problem = "truncated stream";
  } else {
    problem = z.msg != nullptr ? z.msg : "zlib error " + std::to_string(code);
  }
  return false;
}

PayloadVerdict PayloadJudge::Judge(std::string_view payload) {
  PayloadVerdict verdict;
  verdict.text = payload;
  if (StartsZlibStream(payload)) {
    verdict.zlib = true;
    std::string_view inflated;
    verdict.inflated = inflater_.Inflate(payload, inflated, verdict.problem);
    if (!verdict.inflated) {
      verdict.kind = PayloadVerdict::Kind::kInvalid;
      return verdict;
    }
    verdict.text = inflated;
  }
  verdict.kind = KindOf(verdict.text);
  return verdict;
}

const PayloadCount* RecentVerdicts::Find(std::string_view payload) {
  for (std::size_t k = 0; k < kEntries; ++k) {
    const std::size_t at = (last_ + k) % kEntries;
    const Entry& entry = entries_[at];
    if (entry.size == payload.size() &&
        std::memcmp(entry.bytes.data(), payload.data(), payload.size()) == 0) {
      last_ = at;
      return &entry.count;
    }
  }
  return nullptr;
}

void RecentVerdicts::Keep(std::string_view payload, const PayloadCount& count) {
  if (payload.size() > kMaxBytes) return;
  Entry& entry = entries_[next_];
  entry.size = payload.size();
  entry.count = count;
  std::memcpy(entry.bytes.data(), payload.data(), payload.size());
  last_ = next_;
  next_ = (next_ + 1) % kEntries;
}

PayloadCount PayloadJudge::CountRecent(std::string_view payload) {
  if (const PayloadCount* kept = recent_.Find(payload)) {
    misses_ = 0;
    return *kept;
  }
  const PayloadCount count = CountOnce(payload);
  recent_.Keep(payload, count);
  if (++misses_ == kMissesBeforeRest) {
    misses_ = 0;
    resting_ = kRest;
  }
  return count;
}

}  // namespace trelvik::receive
