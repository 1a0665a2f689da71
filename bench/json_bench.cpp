// Judging one batch record as JSON: the project's validator beside simdjson's and jsoncpp's
// parsers, and whether each takes the texts that the strict grammar decides. With
// TRELVIK_JSON_LINES=FILE also every line of the file in turn (distinct texts, as a replay
// sends them), by the project's validator, by the receiver's payload judge (its cache of
// recent verdicts included), by each kernel of the validator's wide pass that the processor runs,
// and by simdjson on padded copies, the fastest it can be.
#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <simdjson.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "batch/behaviour_record.h"
#include "batch/record_text.h"
#include "receive/payload.h"
#include "util/json_check.h"
#include "util/json_check_wide.h"

namespace {

const std::string& Record() {
  static const std::string record = trelvik::RecordText(trelvik::BuildBehaviourRecord());
  return record;
}

void BM_OwnValidator(benchmark::State& state) {
  trelvik::JsonValidator validator;
  for (auto _ : state) {
    const bool ok = validator.Check(Record()).ok;
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Record().size()));
}
BENCHMARK(BM_OwnValidator);

void BM_SimdjsonDom(benchmark::State& state) {
  simdjson::dom::parser parser;
  const simdjson::padded_string text(Record());
  for (auto _ : state) {
    const bool ok = parser.parse(text).error() == simdjson::SUCCESS;
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Record().size()));
}
BENCHMARK(BM_SimdjsonDom);

// A receiver gets bytes without simdjson's padding, so each must be copied into a padded buffer.
void BM_SimdjsonDomUnpadded(benchmark::State& state) {
  simdjson::dom::parser parser;
  for (auto _ : state) {
    const bool ok =
        parser.parse(Record().data(), Record().size(), true).error() == simdjson::SUCCESS;
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Record().size()));
}
BENCHMARK(BM_SimdjsonDomUnpadded);

void BM_JsoncppStrict(benchmark::State& state) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (auto _ : state) {
    Json::Value value;
    std::string errors;
    const bool ok =
        reader->parse(Record().data(), Record().data() + Record().size(), &value, &errors);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Record().size()));
}
BENCHMARK(BM_JsoncppStrict);

// What simdjson says of the texts where strictness shows.
void PrintSimdjsonVerdicts() {
  const char* const texts[] = {R"({"a":1e400})", R"({"a":-})",       R"({"a":01})",
                               R"({"a":1.})",    "{\"a\":\"x\ty\"}", "\xEF\xBB\xBF{\"a\":1}"};
  simdjson::dom::parser parser;
  for (const char* text : texts) {
    const auto error = parser.parse(simdjson::padded_string(std::string(text))).error();
    std::printf("simdjson %-16s %s\n", text, simdjson::error_message(error));
  }
  const std::string zeroJunk("{\"a\":1}\0junk", 12);
  std::printf("simdjson {\"a\":1}\\0junk    %s\n",
              simdjson::error_message(parser.parse(simdjson::padded_string(zeroJunk)).error()));
}

const std::vector<std::string>& Lines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> read;
    const char* path = std::getenv("TRELVIK_JSON_LINES");
    std::ifstream in(path != nullptr ? path : "");
    for (std::string line; std::getline(in, line);) read.push_back(line);
    return read;
  }();
  return lines;
}

template <typename Judge>
void EveryLine(benchmark::State& state, Judge judge) {
  const std::vector<std::string>& lines = Lines();
  std::size_t i = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const std::string& line = lines[i];
    benchmark::DoNotOptimize(judge(i, line));
    bytes += static_cast<std::int64_t>(line.size());
    i = i + 1 == lines.size() ? 0 : i + 1;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}

void BM_OwnValidatorLines(benchmark::State& state) {
  trelvik::JsonValidator validator;
  EveryLine(state, [&](std::size_t, const std::string& line) { return validator.Check(line).ok; });
}

// Each kernel of the check's wide pass alone.
void BM_WideLines(benchmark::State& state, trelvik::json_wide::Kernel kernel) {
  std::array<bool, trelvik::kMaxJsonDepth> open{};
  EveryLine(state, [&](std::size_t, const std::string& line) {
    return trelvik::json_wide::Check(kernel, line.data(), line.size(), open.data());
  });
}

void BM_PayloadCountLines(benchmark::State& state) {
  trelvik::receive::PayloadJudge judge;
  EveryLine(state, [&](std::size_t, const std::string& line) { return judge.Count(line).kind; });
}

void BM_SimdjsonDomLines(benchmark::State& state) {
  std::vector<simdjson::padded_string> padded;
  for (const std::string& line : Lines()) padded.emplace_back(line);
  simdjson::dom::parser parser;
  EveryLine(state, [&](std::size_t i, const std::string&) {
    return parser.parse(padded[i]).error() == simdjson::SUCCESS;
  });
}

}  // namespace

int main(int argc, char** argv) {
  PrintSimdjsonVerdicts();
  if (!Lines().empty()) {
    benchmark::RegisterBenchmark("BM_OwnValidatorLines", BM_OwnValidatorLines);
    benchmark::RegisterBenchmark("BM_PayloadCountLines", BM_PayloadCountLines);
    using trelvik::json_wide::Kernel;
    for (const auto& [name, kernel] : {std::pair{"BM_WideAvx512Lines", Kernel::kAvx512},
                                       std::pair{"BM_WideAvx2Lines", Kernel::kAvx2}}) {
      if (trelvik::json_wide::Runs(kernel)) {
        benchmark::RegisterBenchmark(name, BM_WideLines, kernel);
      }
    }
    benchmark::RegisterBenchmark("BM_SimdjsonDomLines", BM_SimdjsonDomLines);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
