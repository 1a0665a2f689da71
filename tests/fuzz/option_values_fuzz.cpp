// The texts the command line takes as numbers (through the one lexer and each option's
// validator), shards, instants, ramps and addresses. The first byte picks the parser, the rest
// is the text. What a parser accepts must hold together: a shard inside its count that reads
// back the same, a finite rate above 0, a ramp of rising finite rates, an instant that formats
// and reads back, a port of 65535 at most.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/common.h"
#include "cli/number.h"
#include "cli/options.h"
#include "cli/ramp.h"
#include "cli/shard.h"
#include "cli/wall_time.h"

namespace {

using namespace trelvik::cli;

void Require(bool condition) {
  if (!condition) std::abort();
}

// A validator's verdict; on success text holds what it rewrote the value to.
bool Accepts(const CLI::Validator& validator, std::string& text) {
  return validator(text).empty();
}

void Shards(const std::string& text) {
  std::string problem;
  const std::optional<Shard> shard = ParseShard(text, problem);
  if (!shard) return Require(!problem.empty());
  Require(shard->count >= 1 && shard->count <= kMaxShards && shard->index < shard->count);
  std::string again;
  Require(ParseShard(FormatShard(*shard), again) == shard);
}

void Instants(const std::string& text) {
  std::string problem;
  const std::optional<WallSeconds> when = ParseWallTime(text, problem);
  if (!when) return Require(!problem.empty());
  Require(std::isfinite(*when));
  const std::optional<WallSeconds> back = ParseWallTime(FormatWallTime(*when), problem);
  Require(back && std::fabs(*back - *when) < 1e-3);
}

void Ramps(const std::string& text) {
  std::string problem;
  const std::vector<double> rates = RampRates(text, problem);
  if (rates.empty()) return Require(!problem.empty());
  Require(rates.size() <= kMaxRampSteps);
  for (std::size_t i = 0; i < rates.size(); ++i) {
    Require(std::isfinite(rates[i]) && rates[i] > 0.0);
    if (i > 0) Require(rates[i] > rates[i - 1]);
  }
}

// The one number lexer: what it reads lies in the range asked, is finite, and a whole number's
// digits read back as the same value.
void Lexer(std::uint8_t which, const std::string& text) {
  const Suffixes suffixes = (which & 1) != 0 ? Suffixes::kDecimal : Suffixes::kNone;
  const WholeReading whole = ReadWhole(text, 1, 1'000'000'000'000, suffixes);
  if (whole.problem == NumberProblem::kNone) {
    Require(whole.value >= 1 && whole.value <= 1'000'000'000'000);
    Require(ReadWhole(std::to_string(whole.value), 1, 1'000'000'000'000).value == whole.value);
  }
  const RealReading real = ReadReal(text, 0.0, true, 1e300, suffixes);
  if (real.problem == NumberProblem::kNone) {
    Require(std::isfinite(real.value) && real.value > 0.0 && real.value <= 1e300);
  }
  if (whole.problem == NumberProblem::kNone) Require(real.problem == NumberProblem::kNone);
  Require(ShownNumber(text).size() <= text.size() + 64);
}

void Numbers(std::uint8_t which, const std::string& text) {
  std::string value = text;
  switch (which % 6) {
    case 0:
      if (Accepts(RateValue(), value) && value != "max") {
        Require(std::isfinite(ToNumber(value)) && ToNumber(value) > 0.0);
      }
      break;
    case 1:
      if (Accepts(SecondsValue(0.0), value)) {
        const double seconds = ToNumber(value);
        Require(seconds > 0.0 && seconds <= kMaxSeconds);
      }
      break;
    case 2:
      if (Accepts(CountValue(1), value)) Require(ToWhole(value) >= 1);
      break;
    case 3:
      if (Accepts(WholeNumber(1, 65535), value)) {
        Require(ToWhole(value) >= 1 && ToWhole(value) <= 65535);
      }
      break;
    case 4:
      Lexer(static_cast<std::uint8_t>(which / 6), text);
      break;
    default:
      if (Accepts(LossValue(), value)) {
        Require(ToNumber(value) >= 0.0 && ToNumber(value) <= 100.0);
      }
      break;
  }
}

void Sources(const std::string& text) {
  Source source;
  if (ParseSource(text, source)) Require(!source.host.empty() && source.port <= 65535);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      Shards(text);
      break;
    case 1:
      Instants(text);
      break;
    case 2:
      Ramps(text);
      break;
    case 3:
      Sources(text);
      break;
    default:
      Numbers(static_cast<std::uint8_t>(data[0] / 5), text);
      break;
  }
  return 0;
}
