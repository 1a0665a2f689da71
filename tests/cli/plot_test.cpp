// --plot: the chart of a run is well-formed XML with one point per second of the run.
#include <expat.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace trelvik::cli {
namespace {

using testing::Listener;
using testing::Outcome;
using testing::RunCli;

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    path_ = fs::temp_directory_path() /
            ("trelvik-plot-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  [[nodiscard]] std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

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
  XML_SetUserData(parser, &chart);
  XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char** atts) {
    Chart& c = *static_cast<Chart*>(data);
    if (c.root.empty()) c.root = name;
    if (std::string(name) != "polyline") return;
    std::string series;
    std::string points;
    for (int i = 0; atts[i] != nullptr; i += 2) {
      if (std::string(atts[i]) == "data-series") series = atts[i + 1];
      if (std::string(atts[i]) == "points") points = atts[i + 1];
    }
    std::istringstream pairs(points);
    std::size_t n = 0;
    for (std::string pair; pairs >> pair;) n += pair.find(',') != std::string::npos ? 1 : 0;
    c.pointsPerSeries[series] = n;
  });
  chart.wellFormed =
      XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  if (!chart.wellFormed) chart.error = XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return chart;
}

TEST(Plot, ListenDrawsReceivedAndDroppedOncePerSecond) {
  TempFolder folder;
  const std::string svg = folder.File("listen.svg");
  Listener listener({"--duration", "3", "--plot", svg, "--json"});
  ASSERT_NE(listener.port(), 0);
  const Outcome batch = RunCli({"batch", "--port", listener.portText(), "--threads", "1",
                                "--interval", "5", "--duration", "2"});
  const Outcome listen = listener.Join();
  ASSERT_EQ(batch.code, 0) << batch.err;
  ASSERT_EQ(listen.code, 0) << listen.err;

  const Chart chart = ReadChart(svg);
  ASSERT_TRUE(chart.wellFormed) << chart.error;
  EXPECT_EQ(chart.root, "svg");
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
  listener.Stop();
  ASSERT_EQ(batch.code, 0) << batch.err;

  const Chart chart = ReadChart(svg);
  ASSERT_TRUE(chart.wellFormed) << chart.error;
  EXPECT_EQ(chart.pointsPerSeries,
            (std::map<std::string, std::size_t>{{"sent", 2}, {"refused", 2}}));
}

// A chart that cannot be written fails the command before it starts, not after a long run.
TEST(Plot, AnUnwritableFileFailsAtOnce) {
  TempFolder folder;
  const std::string svg = folder.File("no-such-folder/x.svg");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"listen", "--port", "0", "--duration", "30", "--plot", svg},
        std::vector<std::string>{"batch", "--port", "9", "--duration", "30", "--plot", svg}}) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = RunCli(args);
    EXPECT_EQ(run.code, 1) << args[0];
    EXPECT_NE(run.err.find("cannot write " + svg), std::string::npos) << run.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

}  // namespace
}  // namespace trelvik::cli
