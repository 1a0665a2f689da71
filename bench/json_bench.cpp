// Judging one batch record as JSON: the project's validator beside simdjson's and jsoncpp's
// parsers, and whether each takes the texts that the strict grammar decides.
#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <simdjson.h>

#include <cstdio>
#include <memory>
#include <string>

#include "batch/behaviour_record.h"
#include "batch/record_text.h"
#include "util/json_check.h"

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
    const bool ok = parser.parse(Record().data(), Record().size(), true).error() == simdjson::SUCCESS;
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
  const char* const texts[] = {R"({"a":1e400})", R"({"a":-})", R"({"a":01})", R"({"a":1.})",
                               "{\"a\":\"x\ty\"}", "\xEF\xBB\xBF{\"a\":1}"};
  simdjson::dom::parser parser;
  for (const char* text : texts) {
    const auto error = parser.parse(simdjson::padded_string(std::string(text))).error();
    std::printf("simdjson %-16s %s\n", text, simdjson::error_message(error));
  }
  const std::string zeroJunk("{\"a\":1}\0junk", 12);
  std::printf("simdjson {\"a\":1}\\0junk    %s\n",
              simdjson::error_message(parser.parse(simdjson::padded_string(zeroJunk)).error()));
}

}  // namespace

int main(int argc, char** argv) {
  PrintSimdjsonVerdicts();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
