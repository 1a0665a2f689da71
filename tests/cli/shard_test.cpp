// The rules of a shard: its text, its exact part of a rate, a count and a replay, and the
// engines' environments that name it.
#include "cli/shard.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace trelvik::cli {
namespace {

// Checks how a load is divided among N shards and how a shard learns which one it is. The first
// tables run through the shards of a total, a rate or a list of lines and require the pieces to
// make up the whole again; the replay test also holds the number of lines against ShardPart, so
// counts and replays must follow one rule. The later tables cover the two ways to name a shard,
// the text I/N and a pair of environment variables, where a bad value must give no shard and a
// message that says why.
struct SplitCase {
  const char* name;
  std::uint32_t shards;
  std::uint64_t total;
};

void PrintTo(const SplitCase& row, std::ostream* out) {
  *out << row.name;
}

class Split : public ::testing::TestWithParam<SplitCase> {};

// Every part is the total over N or one more, the larger ones at the lowest indices, and the
// parts add up to the total: counts and whole rates alike.
TEST_P(Split, PartsAddUpWithTheRemainderAtTheLowestIndices) {
  const SplitCase& row = GetParam();
  std::uint64_t sum = 0;
  double rateSum = 0.0;
  // Starts at the largest 64-bit value so that shard 0, which has no predecessor, passes the
  // comparison below.
  std::uint64_t previous = ~std::uint64_t{0};
  for (std::uint32_t i = 0; i < row.shards; ++i) {
    const Shard shard{i, row.shards};
    const std::uint64_t part = ShardPart(row.total, shard);
    // With 200,000 over 3 shards the quotient is 66,666 and 2 are left over, so the parts are
    // 66,667, 66,667 and 66,666.
    EXPECT_TRUE(part == row.total / row.shards || part == row.total / row.shards + 1) << i;
    EXPECT_LE(part, previous) << "shard " << i << " has more than the one before it";
    previous = part;
    sum += part;
    const double rate = ShardRate(static_cast<double>(row.total), shard);
    // Exact equality of doubles holds here because the totals in the table are whole numbers far
    // below 2^53, which a double stores without rounding; the same goes for the sum.
    EXPECT_EQ(rate, static_cast<double>(part)) << i;
    rateSum += rate;
  }
  EXPECT_EQ(sum, row.total);
  EXPECT_EQ(rateSum, static_cast<double>(row.total));
  // Compares the two ends directly: the first shard has one more than the last unless the total
  // divides evenly. The unsigned subtraction cannot wrap as long as the parts do not grow with the
  // index, which the loop has checked.
  EXPECT_EQ(
      ShardPart(row.total, {0, row.shards}) - ShardPart(row.total, {row.shards - 1, row.shards}),
      row.total % row.shards == 0 ? 0u : 1u);
}

// The edges are one shard, a total of zero, and fewer items than shards: 3 over 7 gives 1, 1, 1
// and then four zeros. 1,234,567 over 10,000 gives 124 to the first 4,567 shards and 123 to the
// rest. The largest total would be cut short by any step done in 32 bits.
INSTANTIATE_TEST_SUITE_P(Shards, Split,
                         ::testing::Values(SplitCase{"one_shard_has_it_all", 1, 1'000'003},
                                           SplitCase{"three_even", 3, 300},
                                           SplitCase{"three_remainder_two", 3, 200'000},
                                           SplitCase{"seven_remainder_six", 7, 1'000'000},
                                           SplitCase{"ten_thousand", 10'000, 1'234'567},
                                           SplitCase{"count_smaller_than_n", 7, 3},
                                           SplitCase{"one_datagram_for_ten_thousand", 10'000, 1},
                                           SplitCase{"nothing", 3, 0},
                                           SplitCase{"beyond_32_bits", 7, 50'000'000'000'001}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ShardRate, AFractionGoesToTheFirstShardSoTheRatesStillAddUp) {
  // The whole part, 10, splits into 4, 3 and 3 as a count would, and the remaining 0.5 is added to
  // the first share.
  EXPECT_DOUBLE_EQ(ShardRate(10.5, {0, 3}), 4.5);
  EXPECT_DOUBLE_EQ(ShardRate(10.5, {1, 3}), 3.0);
  EXPECT_DOUBLE_EQ(ShardRate(10.5, {2, 3}), 3.0);
  // Below one datagram a second per shard, the later shards get none.
  EXPECT_DOUBLE_EQ(ShardRate(2.25, {0, 4}), 1.25);
  // The whole part, 2, is used up by shards 0 and 1, and the 0.25 went to shard 0.
  EXPECT_DOUBLE_EQ(ShardRate(2.25, {3, 4}), 0.0);
}

struct LinesCase {
  const char* name;
  std::uint32_t shards;
  std::size_t lines;
};

void PrintTo(const LinesCase& row, std::ostream* out) {
  *out << row.name;
}

class ReplayLines : public ::testing::TestWithParam<LinesCase> {};

// Shard I has the lines I, I+N, ... in the file's order; together the shards have every line
// once.
TEST_P(ReplayLines, EachShardTakesEveryNthLineAndTogetherTheyHaveTheFileOnce) {
  const LinesCase& row = GetParam();
  // Needs the full name because the fixture above is also called ReplayLines and hides the type
  // from the outer namespace.
  trelvik::ReplayLines all;
  for (std::size_t i = 0; i < row.lines; ++i) {
    // The number makes the lines distinct, which the count of sightings below depends on.
    all.Append("line " + std::to_string(i));
    all.Finish();
  }
  std::map<std::string, int> seen;
  for (std::uint32_t i = 0; i < row.shards; ++i) {
    const trelvik::ReplayLines mine = ShardLines(all, {i, row.shards});
    EXPECT_EQ(mine.size(), ShardPart(row.lines, {i, row.shards})) << "shard " << i;
    for (std::size_t k = 0; k < mine.size(); ++k) {
      EXPECT_EQ(mine[k], all[i + k * row.shards]) << "shard " << i << ", its line " << k;
      ++seen[std::string(mine[k])];
    }
  }
  // Two checks are needed: the number of distinct lines shows that none was lost, and the tallies
  // below show that none went to two shards.
  EXPECT_EQ(seen.size(), all.size());
  for (const auto& [line, times] : seen) EXPECT_EQ(times, 1) << line;
}

// With 4 lines for 7 shards, shards 4 to 6 must come out empty. With 25,000 lines for 10,000
// shards, the first 5,000 have three lines and the others two.
INSTANTIATE_TEST_SUITE_P(Shards, ReplayLines,
                         ::testing::Values(LinesCase{"one_shard", 1, 10}, LinesCase{"three", 3, 10},
                                           LinesCase{"seven", 7, 50},
                                           LinesCase{"fewer_lines_than_shards", 7, 4},
                                           LinesCase{"ten_thousand", 10'000, 25'000}),
                         [](const auto& row) { return std::string(row.param.name); });

struct TextCase {
  const char* name;
  const char* text;
  bool valid;
  Shard shard;
  const char* says;                 // in the problem of an invalid text
  const char* formatted = nullptr;  // FormatShard of a valid one; null: the text itself
};

void PrintTo(const TextCase& row, std::ostream* out) {
  *out << row.name;
}

class ShardText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ShardText, ParsesOrNamesTheProblem) {
  const TextCase& row = GetParam();
  std::string problem;
  const std::optional<Shard> shard = ParseShard(row.text, problem);
  ASSERT_EQ(shard.has_value(), row.valid) << problem;
  if (row.valid) {
    EXPECT_EQ(*shard, row.shard);
    EXPECT_EQ(FormatShard(*shard), row.formatted != nullptr ? row.formatted : row.text);
  } else {
    EXPECT_NE(problem.find(row.says), std::string::npos) << problem;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shards, ShardText,
    ::testing::Values(TextCase{"whole", "0/1", true, {0, 1}, ""},
                      TextCase{"last_of_seven", "6/7", true, {6, 7}, ""},
                      TextCase{"most_shards", "9999/10000", true, {9999, 10000}, ""},
                      TextCase{"index_equals_count", "3/3", false, {}, "below 3"},
                      TextCase{"no_shards", "0/0", false, {}, "1 to 10000"},
                      TextCase{"too_many_shards", "0/10001", false, {}, "1 to 10000"},
                      TextCase{"one_based_habit", "1/1", false, {}, "counts from 0"},
                      TextCase{"no_slash", "3", false, {}, "I/N"},
                      TextCase{"signed", "-1/3", false, {}, "I/N"},
                      TextCase{"blank", " 1/3", false, {}, "I/N"},
                      TextCase{"empty_count", "1/", false, {}, "I/N"},
                      // A number too large is named as out of range, as every option does.
                      TextCase{"huge", "99999999999/3", false, {}, "must be below 3"},
                      TextCase{"huge_count", "0/99999999999", false, {}, "1 to 10000"},
                      // Numbers are read as every option reads them: zeros in front are
                      // nothing, a fraction is not a whole number.
                      TextCase{"leading_zeros", "000001/2", true, {1, 2}, "", "1/2"},
                      TextCase{"zeros_everywhere", "00000/00001", true, {0, 1}, "", "0/1"},
                      TextCase{"whole_with_point", "1.0/2", true, {1, 2}, "", "1/2"},
                      TextCase{"fraction", "0.5/2", false, {}, "I/N"},
                      TextCase{"suffix", "1k/2k", false, {}, "I/N"}),
    [](const auto& row) { return std::string(row.param.name); });

struct EnvironmentCase {
  const char* name;
  std::map<std::string, std::string> variables;
  std::optional<Shard> shard;
  const char* says;        // in the problem; empty: none
  const char* notes = "";  // in the note; empty: none
};

void PrintTo(const EnvironmentCase& row, std::ostream* out) {
  *out << row.name;
}

class Environment : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(Environment, NamesTheShardOrTheProblem) {
  const EnvironmentCase& row = GetParam();
  const ShardLookup found = ShardFromEnvironment([&row](const char* name) {
    const auto at = row.variables.find(name);
    return at == row.variables.end() ? std::nullopt : std::optional<std::string>(at->second);
  });
  EXPECT_EQ(found.shard, row.shard);
  if (*row.says == '\0') {
    EXPECT_EQ(found.problem, "");
  } else {
    EXPECT_NE(found.problem.find(row.says), std::string::npos) << found.problem;
    EXPECT_FALSE(found.shard.has_value());
  }
  if (*row.notes == '\0') {
    EXPECT_EQ(found.note, "");
  } else {
    EXPECT_NE(found.note.find(row.notes), std::string::npos) << found.note;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shards, Environment,
    ::testing::Values(
        EnvironmentCase{"none", {}, std::nullopt, ""},
        EnvironmentCase{"other_variables", {{"HOME", "/root"}}, std::nullopt, ""},
        EnvironmentCase{"indexed_job",
                        {{"JOB_COMPLETION_INDEX", "2"}, {"TRELVIK_SHARDS", "4"}},
                        Shard{2, 4},
                        ""},
        EnvironmentCase{"srun_step",
                        {{"SLURM_PROCID", "3"},
                         {"SLURM_NTASKS", "4"},
                         {"SLURM_STEP_ID", "0"},
                         {"SLURM_STEP_NUM_TASKS", "4"}},
                        Shard{3, 4},
                        ""},
        // srun -n 2 inside an allocation of 8 tasks: the step's own count divides.
        EnvironmentCase{"step_of_part_of_the_allocation",
                        {{"SLURM_PROCID", "1"},
                         {"SLURM_NTASKS", "8"},
                         {"SLURM_STEP_ID", "3"},
                         {"SLURM_STEP_NUM_TASKS", "2"}},
                        Shard{1, 2},
                        ""},
        // The batch script: one process, whatever the allocation's size.
        EnvironmentCase{"batch_script_one_node",
                        {{"SLURM_PROCID", "0"}},
                        std::nullopt,
                        "",
                        "SLURM_PROCID is set, but this is not a step started by srun"},
        EnvironmentCase{"batch_script_many_nodes",
                        {{"SLURM_PROCID", "0"}, {"SLURM_NTASKS", "5"}, {"SLURM_JOB_ID", "7"}},
                        std::nullopt,
                        "",
                        "the whole load is sent"},
        EnvironmentCase{"batch_script_count_alone",
                        {{"SLURM_NTASKS", "4"}},
                        std::nullopt,
                        "",
                        "SLURM_NTASKS is set, but this is not a step"},
        EnvironmentCase{"indexed_job_before_slurm",
                        {{"JOB_COMPLETION_INDEX", "1"},
                         {"TRELVIK_SHARDS", "3"},
                         {"SLURM_PROCID", "0"},
                         {"SLURM_NTASKS", "4"}},
                        Shard{1, 3},
                        ""},
        EnvironmentCase{
            "empty_values_are_unset",
            {{"JOB_COMPLETION_INDEX", ""},
             {"SLURM_PROCID", "1"},
             {"SLURM_STEP_ID", "0"},
             {"SLURM_STEP_NUM_TASKS", "2"},
             {"SLURM_NTASKS", ""}},
            Shard{1, 2},
            ""},
        EnvironmentCase{"index_without_count",
                        {{"JOB_COMPLETION_INDEX", "1"}},
                        std::nullopt,
                        "JOB_COMPLETION_INDEX is set but TRELVIK_SHARDS is not"},
        EnvironmentCase{"count_without_index",
                        {{"TRELVIK_SHARDS", "4"}},
                        std::nullopt,
                        "TRELVIK_SHARDS is set but JOB_COMPLETION_INDEX is not"},
        EnvironmentCase{
            "half_a_job_is_not_hidden_by_slurm",
            {{"JOB_COMPLETION_INDEX", "1"}, {"SLURM_PROCID", "0"}, {"SLURM_NTASKS", "2"}},
            std::nullopt,
            "TRELVIK_SHARDS is not"},
        EnvironmentCase{"step_without_its_rank",
                        {{"SLURM_STEP_ID", "0"}, {"SLURM_STEP_NUM_TASKS", "4"}},
                        std::nullopt,
                        "SLURM_STEP_NUM_TASKS is set but SLURM_PROCID is not"},
        EnvironmentCase{"index_past_the_end",
                        {{"SLURM_PROCID", "4"}, {"SLURM_STEP_ID", "0"}, {"SLURM_STEP_NUM_TASKS", "4"}},
                        std::nullopt,
                        "SLURM_PROCID=4, SLURM_STEP_NUM_TASKS=4: the shard index counts from 0"},
        EnvironmentCase{"too_many",
                        {{"JOB_COMPLETION_INDEX", "0"}, {"TRELVIK_SHARDS", "20000"}},
                        std::nullopt,
                        "1 to 10000"},
        EnvironmentCase{"not_a_number",
                        {{"JOB_COMPLETION_INDEX", "0"}, {"TRELVIK_SHARDS", "four"}},
                        std::nullopt,
                        "TRELVIK_SHARDS=four is not a whole number"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvik::cli
