// `trelvik check` reading any file as a manifest: it ends with a verdict, and a manifest it
// takes is one whose counts add up and that it writes back to the same contents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "batch/manifest.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  trelvik::ManifestData manifest;
  std::string problem;
  if (!trelvik::ReadManifest(in, manifest, problem)) return Require(!problem.empty()), 0;
  Require(manifest.shardIndex < manifest.shardCount);
  std::ostringstream written;
  trelvik::WriteManifest(manifest, written);
  std::istringstream again(written.str());
  trelvik::ManifestData back;
  Require(trelvik::ReadManifest(again, back, problem));
  Require(back.Datagrams() == manifest.Datagrams());
  Require(back.seconds.size() == manifest.seconds.size() && back.lines.size() == manifest.lines.size());
  return 0;
}
