// What the property-list reader makes of a file, for comparing it with
// other readers (tools/check_peer_plists.py):
//
//   plist_json FILE
//
// Prints the file's root value as JSON, in the form `prefs read --json`
// prints a value, and exits 0; or prints the reader's error on stderr and
// exits 1. Exit status 2 when FILE cannot be read or is not given.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "host/values/json_writer.h"
#include "host/common/output_buffer.h"
#include "platform/plist/plist_codec.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: plist_json FILE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !in.is_open()) {
    std::cerr << "plist_json: " << argv[1] << " cannot be read\n";
    return 2;
  }
  const kb::PlistReadResult read = kb::decodePlist(bytes);
  if (!read.value) {
    std::cerr << read.error << "\n";
    return 1;
  }
  kb::host::OutputBuffer out(std::cout);
  kb::host::writeJson(*read.value, 0, out);
  out.append('\n');
  out.flush();
  return 0;
}
