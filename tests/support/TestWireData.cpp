#include "TestWireData.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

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
    const size_t comment = line.find('#');
    if (comment != std::string::npos) line.resize(comment);
    int high = -1;
    for (char c : line) {
      if (std::isspace(static_cast<unsigned char>(c))) {
        if (high >= 0) throw std::runtime_error(path + ":" + std::to_string(lineNumber) + ": odd hex digit");
        continue;
      }
      if (!std::isxdigit(static_cast<unsigned char>(c)))
        throw std::runtime_error(path + ":" + std::to_string(lineNumber) + ": not hex: " + c);
      const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
      if (high < 0) {
        high = v;
      } else {
        out.push_back(static_cast<uint8_t>(high << 4 | v));
        high = -1;
      }
    }
    if (high >= 0) throw std::runtime_error(path + ":" + std::to_string(lineNumber) + ": odd hex digit");
  }
  if (out.empty()) throw std::runtime_error("no bytes in wire data file " + path);
  return out;
}
