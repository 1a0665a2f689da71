// The CPUs a process may use: the cgroup limit's text and folders, and the affinity mask.
#include "platform/cpu_count.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#if defined(__linux__)
#include <sched.h>
#endif

namespace trelvik::platform {
namespace {

struct CpuMaxCase {
  const char* name;
  const char* text;
  int cpus;
};

class CpuMax : public ::testing::TestWithParam<CpuMaxCase> {};

TEST_P(CpuMax, GivesWholeCpusRoundedUp) {
  EXPECT_EQ(CpuMaxLimit(GetParam().text), GetParam().cpus) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, CpuMax,
                         ::testing::Values(CpuMaxCase{"no_limit", "max 100000\n", 0},
                                           CpuMaxCase{"two_cpus", "200000 100000\n", 2},
                                           CpuMaxCase{"a_fraction_rounds_up", "250000 100000", 3},
                                           CpuMaxCase{"less_than_one_is_one", "5000 100000\n", 1},
                                           CpuMaxCase{"other_period", "150000 50000\n", 3},
                                           CpuMaxCase{"zero_quota", "0 100000", 0},
                                           CpuMaxCase{"no_period", "200000", 0},
                                           CpuMaxCase{"not_numbers", "lots often", 0},
                                           CpuMaxCase{"negative", "-1 100000", 0},
                                           CpuMaxCase{"empty", "", 0}),
                         [](const auto& row) { return std::string(row.param.name); });

class CgroupFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("trelvik-cgroup-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_ / "user.slice" / "job" / "step");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void Write(const std::string& folder, const char* cpuMax) {
    std::ofstream(root_ / folder / "cpu.max") << cpuMax;
  }
  int Limit(const char* procSelfCgroup) { return CgroupCpuLimit(root_.string(), procSelfCgroup); }

  std::filesystem::path root_;
};

// A container's or a Slurm step's limit may sit on any cgroup above the process's own.
TEST_F(CgroupFolders, TheTightestLimitFromTheProcesssCgroupUpCounts) {
  Write("user.slice/job/step", "max 100000\n");
  Write("user.slice/job", "300000 100000\n");
  Write("user.slice", "800000 100000\n");
  EXPECT_EQ(Limit("0::/user.slice/job/step\n"), 3);
  Write(".", "150000 100000\n");
  EXPECT_EQ(Limit("0::/user.slice/job/step\n"), 2);
}

TEST_F(CgroupFolders, NoLimitWithoutCpuMaxOrAV2Line) {
  EXPECT_EQ(Limit("0::/user.slice/job/step\n"), 0);
  Write("user.slice/job", "200000 100000\n");
  // Only cgroup v1 lines: no v2 path to follow.
  EXPECT_EQ(Limit("4:cpu,cpuacct:/user.slice/job\n1:name=systemd:/\n"), 0);
  // A cgroup namespace shows the process at its root.
  Write(".", "400000 100000\n");
  EXPECT_EQ(Limit("0::/\n"), 4);
}

#if defined(__linux__)
// Under `taskset -c N` the count is that one CPU, however many the machine has.
TEST(UsableCpus, FollowTheAffinityMask) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  const int allowed = CPU_COUNT(&before);
  EXPECT_GE(UsableCpuCount(), 1);
  EXPECT_LE(UsableCpuCount(), allowed);
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const int pinned = UsableCpuCount();
  ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
  EXPECT_EQ(pinned, 1);
}
#endif

}  // namespace
}  // namespace trelvik::platform
