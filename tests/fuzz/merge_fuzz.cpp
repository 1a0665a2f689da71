// `merge` on any input: shard summaries in one file and, after the first zero byte, a
// listener's summary in another. It ends with 0 or 1 (never an abort), and with --json every
// line it writes is one JSON value in valid UTF-8.
#include <json/reader.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "cli/merge_command.h"
#include "util/json_check.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

std::string TemporaryPath(const char* what) {
  return "/tmp/trelvik-fuzz-merge-" + std::string(what) + "-" + std::to_string(getpid()) + ".json";
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void EveryLineIsJson(const std::string& out) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    Require(trelvik::IsValidUtf8(line));
    Json::Value value;
    std::string problem;
    Require(reader->parse(line.data(), line.data() + line.size(), &value, &problem));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool json = (data[0] & 1) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  trelvik::cli::MergeArgs args;
  args.json = json;
  if (const std::size_t zero = rest.find('\0'); zero != std::string_view::npos) {
    args.listen = TemporaryPath("listen");
    WriteFile(args.listen, rest.substr(zero + 1));
    rest = rest.substr(0, zero);
  }
  args.inputs = {TemporaryPath("shards")};
  WriteFile(args.inputs.front(), rest);
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  trelvik::cli::Io io(out, err, in);
  io.jsonErrors = json;
  const int code = trelvik::cli::RunMerge(args, io);
  Require(code == trelvik::cli::kExitDone || code == trelvik::cli::kExitFailed);
  if (json) EveryLineIsJson(out.str());
  std::remove(args.inputs.front().c_str());
  if (!args.listen.empty()) std::remove(args.listen.c_str());
  return 0;
}
