/*
 * Reads the hex files under the test-data directory into bytes, joining each line's bytes after
 * its '#' comment is cut off.
 */
#include "TestWireData.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "TestHex.h"

std::string wireDataPath(const std::string& name) { return std::string(KO_TEST_DATA_DIR) + "/" + name + ".hex"; }

std::vector<uint8_t> wireData(const std::string& name) {
  const std::string path = wireDataPath(name);
  std::ifstream in(path);
  if (!in) throw std::runtime_error("no wire data file " + path);
  std::vector<uint8_t> out;
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    // With no '#', find gives npos and substr keeps the whole line.
    const std::optional<std::vector<uint8_t>> bytes = hexBytes(std::string_view(line).substr(0, line.find('#')));
    if (!bytes) throw std::runtime_error(path + ":" + std::to_string(lineNumber) + ": not hex bytes");
    out.insert(out.end(), bytes->begin(), bytes->end());
  }
  // A file with only comments or blank lines also throws, so a test never compares against
  // nothing.
  if (out.empty()) throw std::runtime_error("no bytes in wire data file " + path);
  return out;
}
