// --plot: the chart of a run is well-formed XML with one point per second of the run.
#include <expat.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "batch/behaviour_record.h"
#include "batch/manifest.h"
#include "batch/record_text.h"
#include "cli_harness.h"

namespace trelvik::cli {
namespace {

using testing::Catcher;
using testing::Listener;
using testing::Outcome;
using testing::RunCli;

namespace fs = std::filesystem;

// The folder is named after the running test, so an object must be made inside one; elsewhere
// current_test_info() is null.
class TempFolder {
 public:
  TempFolder() {
    path_ = fs::temp_directory_path() /
            ("trelvik-plot-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The same name can come up again in a later run, so whatever is there is removed first;
    // leftovers would upset the tests that compare the list of names.
    fs::remove_all(path_);
    // The name of a parameterised test contains a slash, which makes this a path of more than one
    // level; create_directories makes them all.
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    // One row takes away the write permission of this folder, and what is in such a folder cannot
    // be removed, so the permission is restored first. In the other tests the folder does not
    // exist and the error is dropped.
    fs::permissions(path_ / "read-only", fs::perms::owner_all, ignored);
    fs::remove_all(path_);
  }
  [[nodiscard]] std::string File(const std::string& name) const { return (path_ / name).string(); }
  [[nodiscard]] std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives no fixed order; sorting lets two lists be compared with ==.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

// What ReadChart found. The error is filled in only if the text is not well-formed, and the counts
// then cover just the part before the fault.
struct Chart {
  bool wellFormed = false;
  std::string error;
  std::string root;
  std::map<std::string, std::size_t> pointsPerSeries;  // polyline data-series -> points
};

// Parses the whole file with expat; counts the x,y pairs of each series' polyline.
Chart ReadChart(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  const std::string text = bytes.str();
  Chart chart;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  // The handler below has to be a plain function pointer, so the lambda captures nothing and
  // reaches the chart only through this pointer.
  XML_SetUserData(parser, &chart);
  XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char** atts) {
    Chart& c = *static_cast<Chart*>(data);
    // The first element to start is the root, so the name is set once and kept.
    if (c.root.empty()) c.root = name;
    if (std::string(name) != "polyline") return;
    std::string series;
    std::string points;
    // expat passes the attributes as name, value, name, value and a closing null, hence the steps
    // of two.
    for (int i = 0; atts[i] != nullptr; i += 2) {
      if (std::string(atts[i]) == "data-series") series = atts[i + 1];
      if (std::string(atts[i]) == "points") points = atts[i + 1];
    }
    std::istringstream pairs(points);
    std::size_t n = 0;
    // Splits at white space and counts only the pieces with a comma: "0,5 1,7" gives 2.
    for (std::string pair; pairs >> pair;) n += pair.find(',') != std::string::npos ? 1 : 0;
    // Stored and not added, so if a series had two polylines the later count would stand.
    c.pointsPerSeries[series] = n;
  });
  // The final 1 tells expat that no more text follows, so an element left open counts as an error.
  chart.wellFormed =
      XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  // Has to be read before the parser is freed.
  if (!chart.wellFormed) chart.error = XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return chart;
}

TEST(Plot, ListenDrawsReceivedAndDroppedOncePerSecond) {
  TempFolder folder;
  const std::string svg = folder.File("listen.svg");
  // The listener runs for 3 seconds and the batch sends for 2, so 3 points per series are right
  // only if a second without traffic gets a point as well.
  Listener listener({"--duration", "3", "--plot", svg, "--json"});
  ASSERT_NE(listener.port(), 0);
  const Outcome batch = RunCli({"batch", "--port", listener.portText(), "--threads", "1",
                                "--interval", "5", "--duration", "2"});
  // The listener ends by its own --duration, so the test waits for it; the chart is read only
  // after that.
  const Outcome listen = listener.Join();
  ASSERT_EQ(batch.code, 0) << batch.err;
  ASSERT_EQ(listen.code, 0) << listen.err;

  const Chart chart = ReadChart(svg);
  ASSERT_TRUE(chart.wellFormed) << chart.error;
  EXPECT_EQ(chart.root, "svg");
  // The whole map is compared, so a missing series and an extra one both fail.
  EXPECT_EQ(chart.pointsPerSeries,
            (std::map<std::string, std::size_t>{{"received", 3}, {"dropped", 3}}));
}

TEST(Plot, BatchDrawsSentAndRefusedOncePerSecond) {
  TempFolder folder;
  const std::string svg = folder.File("batch.svg");
  Listener listener({"--json"});
  ASSERT_NE(listener.port(), 0);
  const Outcome batch = RunCli({"batch", "--port", listener.portText(), "--threads", "1",
                                "--interval", "5", "--duration", "2", "--plot", svg});
  // This listener has no --duration and must be told to stop.
  listener.Stop();
  ASSERT_EQ(batch.code, 0) << batch.err;

  const Chart chart = ReadChart(svg);
  ASSERT_TRUE(chart.wellFormed) << chart.error;
  EXPECT_EQ(chart.pointsPerSeries,
            (std::map<std::string, std::size_t>{{"sent", 2}, {"refused", 2}}));
}

// check draws one point a second of the manifest for each of its six figures.
TEST(Plot, CheckDrawsEveryFigurePerSecond) {
  TempFolder folder;
  trelvik::ManifestData data;
  data.target = "127.0.0.1:6789";
  std::string store;
  for (int s = 0; s < 3; ++s) {
    trelvik::ManifestSecond second;
    second.unix = 1798869600 + s;
    second.local = {2027, 1, 2, 6, 0, s, 0};
    second.counts[7] = 2;
    data.seconds.push_back(second);
    trelvik::platform::LocalTime local = second.local;
    local.millisecond = 7;
    store += trelvik::RecordText(
                 trelvik::BuildBehaviourRecordAt(local, static_cast<std::uint32_t>(second.unix))) +
             "\n";
  }
  std::ofstream(folder.File("m")) << [&] {
    std::ostringstream out;
    trelvik::WriteManifest(data, out);
    return out.str();
  }();
  std::ofstream(folder.File("store")) << store;
  const std::string svg = folder.File("check.svg");
  const Outcome check =
      RunCli({"check", "--plot", svg, "-m", folder.File("m"), folder.File("store")});
  EXPECT_EQ(check.code, 1) << check.err;  // half of it missing
  const Chart chart = ReadChart(svg);
  ASSERT_TRUE(chart.wellFormed) << chart.error;
  EXPECT_EQ(chart.pointsPerSeries,
            (std::map<std::string, std::size_t>{{"sent", 3},
                                                {"stored", 3},
                                                {"missing", 3},
                                                {"duplicated", 3},
                                                {"altered", 3},
                                                {"foreign", 3}}));
}

// A chart that cannot be written fails the command before it starts, not after a long run.
TEST(Plot, AnUnwritableFileFailsAtOnce) {
  TempFolder folder;
  // The folder in this path is never created, so no file can be opened there.
  const std::string svg = folder.File("no-such-folder/x.svg");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"listen", "--port", "0", "--duration", "30", "--plot", svg},
        std::vector<std::string>{"batch", "--port", "9", "--duration", "30", "--plot", svg}}) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = RunCli(args);
    EXPECT_EQ(run.code, 1) << args[0];
    EXPECT_NE(run.err.find("cannot write " + svg), std::string::npos) << run.err;
    // Both commands ask for 30 seconds. Ending in under 10 shows that the chart's path was checked
    // before the run and not after it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

// A regular file's bytes; empty for anything else (a device may never end).
std::string Contents(const std::string& path) {
  // Follows symbolic links, so a link to the replay input gives that file's bytes. A path that
  // does not exist gives an empty string, and a named pipe is never opened, which could block.
  if (!fs::is_regular_file(path)) return {};
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// A --plot target that a run must not destroy, or cannot write: refused before anything is
// sent, or left as it was by a run that failed; no temporary file is left behind.
struct KeptTarget {
  enum class Make {
    kFile,
    kLinkToReplay,
    kFifo,
    kFolder,
    kReadOnlyFolder,
    kPlantedLink,  // another user's link in a sticky world-writable folder, to a 0600 file
    kNothing
  };
  const char* name;
  Make make;
  std::string target;             // in the folder, or an absolute path
  std::vector<std::string> args;  // "{port}": a busy port nothing is sent to; "{target}"
  int code;
  // A text that the command must print on standard error.
  std::string names;

  friend void PrintTo(const KeptTarget& row, std::ostream* out) { *out << row.name; }
};

class PlotTarget : public ::testing::TestWithParam<KeptTarget> {};

TEST_P(PlotTarget, IsLeftAsItWas) {
  const KeptTarget& row = GetParam();
  TempFolder folder;
  const std::string replay = folder.File("x.jsonl");
  std::ofstream(replay, std::ios::binary) << "{\"a\":1}\n";
  std::string target = row.target.front() == '/' ? row.target : folder.File(row.target);
  switch (row.make) {
    case KeptTarget::Make::kFile:
      std::ofstream(target, std::ios::binary) << "data";
      break;
    case KeptTarget::Make::kLinkToReplay:
      fs::create_symlink(replay, target);
      break;
    case KeptTarget::Make::kFifo:
      ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
      break;
    case KeptTarget::Make::kFolder:
      fs::create_directory(target);
      break;
    case KeptTarget::Make::kReadOnlyFolder:
      fs::create_directory(folder.File("read-only"));
      fs::permissions(folder.File("read-only"), fs::perms::owner_read | fs::perms::owner_exec);
      if (access(folder.File("read-only").c_str(), W_OK) == 0) {
        GTEST_SKIP() << "this user may write into any folder";
      }
      break;
    case KeptTarget::Make::kPlantedLink: {
      if (geteuid() != 0) GTEST_SKIP() << "only root can make a link that another user owns";
      const std::string shared = folder.File("shared");
      fs::create_directory(shared);
      ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
      const std::string secret = folder.File("secret");
      std::ofstream(secret, std::ios::binary) << "secret";
      fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
      fs::create_symlink(secret, target);
      ASSERT_EQ(lchown(target.c_str(), 65534, 65534), 0);  // nobody
      break;
    }
    case KeptTarget::Make::kNothing:
      break;
  }
  const std::vector<std::string> before = folder.Names();
  const std::string contents = Contents(target);
  const fs::perms mode = fs::status(target).permissions();
  Catcher busy;
  ASSERT_TRUE(busy.ok());
  std::vector<std::string> args = row.args;
  for (std::string& arg : args) {
    if (arg == "{port}") arg = busy.portText();
    if (arg == "{target}") arg = target;
    if (arg == "{replay}") arg = replay;
  }
  const Outcome run = RunCli(args);

  EXPECT_EQ(run.code, row.code) << run.err;
  EXPECT_NE(run.err.find(row.names), std::string::npos) << run.err;
  EXPECT_TRUE(busy.Take(1, 200).empty()) << "something was sent";
  EXPECT_EQ(folder.Names(), before) << "a file was left behind or removed";
  EXPECT_EQ(Contents(target), contents);
  EXPECT_EQ(fs::status(target).permissions(), mode);
  EXPECT_EQ(Contents(replay), "{\"a\":1}\n");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlotTarget,
    ::testing::Values(KeptTarget{"failed_listen_keeps_the_file",
                                 KeptTarget::Make::kFile,
                                 "k.svg",
                                 {"listen", "-p", "{port}", "-d", "1", "--plot", "{target}"},
                                 1,
                                 "Address already in use"},
                      KeptTarget{"the_replay_input",
                                 KeptTarget::Make::kNothing,
                                 "x.jsonl",
                                 {"batch", "-p", "{port}", "-f", "{replay}", "--plot", "{target}"},
                                 2,
                                 "is the replay input"},
                      KeptTarget{"a_link_to_the_replay_input",
                                 KeptTarget::Make::kLinkToReplay,
                                 "link.svg",
                                 {"batch", "-p", "{port}", "-f", "{replay}", "--plot", "{target}"},
                                 2,
                                 "is the replay input"},
                      KeptTarget{"a_device",
                                 KeptTarget::Make::kNothing,
                                 "/dev/full",
                                 {"batch", "-p", "{port}", "-c", "1", "--plot", "{target}"},
                                 1,
                                 "not a regular file"},
                      KeptTarget{"a_named_pipe",
                                 KeptTarget::Make::kFifo,
                                 "pipe.svg",
                                 {"listen", "-p", "0", "-d", "1", "--plot", "{target}"},
                                 1,
                                 "not a regular file"},
                      KeptTarget{"a_folder",
                                 KeptTarget::Make::kFolder,
                                 "chart.svg",
                                 {"batch", "-p", "{port}", "-c", "1", "--plot", "{target}"},
                                 1,
                                 "it is a folder"},
                      KeptTarget{"batch_through_a_planted_link",
                                 KeptTarget::Make::kPlantedLink,
                                 "shared/chart.svg",
                                 {"batch", "-p", "{port}", "-c", "3", "--plot", "{target}"},
                                 1,
                                 "is a link that another user made"},
                      KeptTarget{"listen_through_a_planted_link",
                                 KeptTarget::Make::kPlantedLink,
                                 "shared/chart.svg",
                                 {"listen", "-p", "0", "-d", "0.2", "--plot", "{target}"},
                                 1,
                                 "is a link that another user made"},
                      KeptTarget{"a_read_only_folder",
                                 KeptTarget::Make::kReadOnlyFolder,
                                 "read-only/chart.svg",
                                 {"batch", "-p", "{port}", "-c", "1", "--plot", "{target}"},
                                 1,
                                 "Permission denied"}),
    [](const auto& row) { return std::string(row.param.name); });

// The user's own chart, and one reached through the user's own link in a sticky folder, is
// replaced with its permissions kept, and the link stays a link.
TEST(Plot, ReplacingTheUsersOwnChartKeepsItsMode) {
  TempFolder folder;
  const std::string shared = folder.File("shared");
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string chart = folder.File("chart.svg");
  const std::string link = shared + "/link.svg";
  fs::create_symlink(chart, link);
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  for (const auto& [given, mode] :
       {std::pair{chart, fs::perms::owner_read | fs::perms::owner_write},
        std::pair{link, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}}) {
    std::ofstream(chart, std::ios::binary) << "old";
    fs::permissions(chart, mode);
    const Outcome batch = RunCli({"batch", "-p", catcher.portText(), "-c", "3", "--plot", given});
    ASSERT_EQ(batch.code, 0) << batch.err;
    EXPECT_TRUE(ReadChart(chart).wellFormed) << given;
    EXPECT_EQ(fs::status(chart).permissions(), mode) << given;
    EXPECT_TRUE(fs::is_symlink(link));
  }
}

// A chart replaces the file it is written over, and only that file remains.
TEST(Plot, AFinishedChartReplacesTheFileAndNothingIsLeftBeside) {
  TempFolder folder;
  const std::string svg = folder.File("batch.svg");
  // The old content is not XML, so the chart can parse as well-formed only if this text is gone.
  std::ofstream(svg, std::ios::binary) << "old";
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  const Outcome batch = RunCli({"batch", "-p", catcher.portText(), "-c", "3", "--plot", svg});
  ASSERT_EQ(batch.code, 0) << batch.err;
  const Chart chart = ReadChart(svg);
  EXPECT_TRUE(chart.wellFormed) << chart.error;
  // The exact list also rules out a temporary file left beside the chart.
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"batch.svg"});
}

}  // namespace
}  // namespace trelvik::cli
