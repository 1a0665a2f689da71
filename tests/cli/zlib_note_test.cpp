// send --gzip and batch --gzip tell once, on standard error, that the collector must inflate
// the streams itself; --quiet leaves the note out, and the datagrams are the same either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace trelvik::testing {
namespace {

// One command line and what it must lead to: notes is how often the phrase has to appear on
// standard error, and batch selects the input and the number of datagrams.
struct NoteRow {
  const char* name;
  std::vector<std::string> args;  // the port and the input follow
  bool batch;
  int notes;
};

void PrintTo(const NoteRow& row, std::ostream* out) {
  *out << row.name;
}

class ZlibNote : public ::testing::TestWithParam<NoteRow> {};

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST_P(ZlibNote, SaysItOnceUnlessQuiet) {
  const NoteRow& row = GetParam();
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  TempFolder folder;
  const std::string lines = (folder.path() / "lines.jsonl").string();
  // The temporary stream closes at the end of this statement, so the three lines are on disk
  // before the command reads them.
  std::ofstream(lines, std::ios::binary) << "{\"a\":1}\n{\"a\":2}\n{\"a\":3}\n";
  std::vector<std::string> args = row.args;
  args.insert(args.end(), {"-p", catcher.portText()});
  if (row.batch) {
    args.insert(args.end(), {"-w", "2", "-f", lines});
  } else {
    args.push_back("{\"a\":1}");
  }
  const Outcome run = RunCli(args);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(Count(run.err, "must inflate"), static_cast<std::size_t>(row.notes)) << run.err;
  // Each line of the batch file becomes one datagram, and a send makes one from its argument.
  const std::size_t datagrams = row.batch ? 3 : 1;
  const std::vector<Catcher::Caught> got = catcher.Take(datagrams);
  ASSERT_EQ(got.size(), datagrams);
  // The expectation comes from -z alone, so the quiet rows still have to send compressed
  // datagrams.
  const bool zlib = std::find(row.args.begin(), row.args.end(), "-z") != row.args.end();
  for (const Catcher::Caught& one : got) {
    // 78 9c is the usual two-byte zlib header at the default level; rfind from position 0 can
    // match only at the very start of the payload.
    EXPECT_EQ(one.payload.rfind("\x78\x9c", 0) == 0, zlib) << row.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ZlibNote,
    ::testing::Values(NoteRow{"SendGzip", {"send", "-z"}, false, 1},
                      NoteRow{"SendGzipQuiet", {"send", "-z", "--quiet"}, false, 0},
                      NoteRow{"SendPlain", {"send"}, false, 0},
                      NoteRow{"BatchGzip", {"batch", "-z"}, true, 1},
                      NoteRow{"BatchGzipQuiet", {"batch", "-z", "-q"}, true, 0},
                      NoteRow{"BatchPlain", {"batch"}, true, 0}),
    [](const ::testing::TestParamInfo<NoteRow>& row) { return row.param.name; });

}  // namespace
}  // namespace trelvik::testing
