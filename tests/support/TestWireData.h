/*
 * The byte examples under tests/data/, read by name. A file holds hex text,
 * bytes in any grouping; '#' starts a comment that runs to the end of the line.
 */
#ifndef KO_TESTS_SUPPORT_TESTWIREDATA_H
#define KO_TESTS_SUPPORT_TESTWIREDATA_H

#include <cstdint>
#include <string>
#include <vector>

/* The bytes of tests/data/<name>.hex, e.g. wireData("module/a1_frame").
 * A missing or malformed file throws std::runtime_error naming it: a test
 * that reads it fails, not one that compares against nothing. */
std::vector<uint8_t> wireData(const std::string& name);

/* The file's path, for tools run by a test. */
std::string wireDataPath(const std::string& name);

#endif
