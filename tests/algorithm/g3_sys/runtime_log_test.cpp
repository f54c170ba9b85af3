/*
 * Checks output_log and its settings. Messages below g_log_level are dropped, and the rest become
 * "[file] [function:line] message \n", with an "ERROR !! " prefix at level 6. g_log_level is
 * global, so each test sets it before relying on it.
 */
#include "g3_test_support.h"

#include <cstdio>
#include <string>

namespace {

using g3test::LogCapture;

// At level 4 the level-3 call is dropped, null names print as empty brackets, and a null format
// produces no line at all.
TEST(OutputLog, FiltersByLevelAndFormatsTheLine) {
  LogCapture log;
  g_log_level = 4;
  output_log(3, "T", "file", "fn", 1, "%s", "trace");
  output_log(4, "T", "file", "fn", 12, "%d==>%s", 9, "info");
  output_log(6, "T", "VidiZ3IdazividuDAV", "g3_verify_one_finger", 1697, "991901==>");
  output_log(5, nullptr, nullptr, nullptr, 0, "nulls");
  output_log(6, "T", "file", "fn", 1, nullptr);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "[file] [fn:12] 9==>info \n",
                             "ERROR !! [VidiZ3IdazividuDAV] [g3_verify_one_finger:1697] 991901==> \n",
                             "[] [:0] nulls \n"}));
  EXPECT_EQ(log.lines()[0].level, 4u);
  EXPECT_EQ(log.lines()[0].tag, "T");
}

TEST(OutputLog, CutsTheMessageAt1023Characters) {
  LogCapture log;
  const std::string long_message(1500, 'x');
  output_log(4, "T", "f", "g", 2, "%s", long_message.c_str());
  ASSERT_EQ(log.lines().size(), 1u);
  // The 1500 characters are cut to 1023 before the trailing space and newline are added.
  EXPECT_EQ(log.lines()[0].text, "[f] [g:2] " + std::string(1023, 'x') + " \n");
}

TEST(OutputLog, SetDebugLevelLogsTheChangeThenLetsTheNewLevelThrough) {
  LogCapture log;
  g_log_level = 4;
  set_debug_level(3);
  output_log(3, "T", "f", "g", 3, "now visible");
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"ERROR !! [] [:0] set_debug_level 4 -> 3 \n",
                                                   "[f] [g:3] now visible \n"}));
  // Raising the level above 6 silences even its own announcement next time.
  set_debug_level(7);
  // Drops whatever the 3 to 7 change emitted, so only the 7 to 4 call is checked.
  log.clear();
  set_debug_level(4);
  EXPECT_TRUE(log.lines().empty());
}

TEST(OutputLog, WritesToTheRedirectedStream) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  ASSERT_NE(stream, nullptr);
  // Setting a stream returns the previous one. The memory stream must be closed before text holds
  // the output.
  EXPECT_EQ(output_log_set_stream(stream), nullptr);
  output_log(4, "T", "f", "g", 5, "to %s", "stream");
  EXPECT_EQ(output_log_set_stream(nullptr), stream);
  std::fclose(stream);
  EXPECT_STREQ(text, "[f] [g:5] to stream \n");
  std::free(text);
}

}  // namespace
