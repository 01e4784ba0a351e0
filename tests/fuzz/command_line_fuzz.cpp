// Arguments separated by NUL bytes. Each argument is read on its own, so parsing the whole list
// gives what parsing every argument alone gives, in order; paths come out trimmed and never
// start with "-".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "system/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaro;
  std::vector<std::string> args{"tessaro"};
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  if (size) args.push_back(std::move(cur));

  const ParsedCommandLine all = ParseCommandLine(args);
  if (all.result != (args.size() > 1)) std::abort();

  ParsedCommandLine pieces;
  for (size_t i = 1; i < args.size(); ++i) {
    const ParsedCommandLine one = ParseCommandLine({args[0], args[i]});
    if (one.paths.size() + one.actions.size() > 1) std::abort();
    pieces.paths.insert(pieces.paths.end(), one.paths.begin(), one.paths.end());
    pieces.actions.insert(pieces.actions.end(), one.actions.begin(), one.actions.end());
  }
  if (all.paths != pieces.paths || all.actions != pieces.actions) std::abort();
  for (const std::string& p : all.paths) {
    if (p.empty() || p.front() == '-') std::abort();
    if (static_cast<unsigned char>(p.front()) <= ' ' || static_cast<unsigned char>(p.back()) <= ' ')
      std::abort();
  }
  return 0;
}
