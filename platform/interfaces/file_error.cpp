/*
 * Turns an errno value into a FileError whose userInfo holds the number and its strerror text
 * beside the path and operation.
 */
#include <cstring>

#include "platform/interfaces/file_manager.h"

namespace kb {

FileError FileError::fromErrno(const std::string& path, int code, const std::string& operation) {
  FileError e;
  e.userInfo.set("Path", PrefValue(path));
  e.userInfo.set("Operation", PrefValue(operation));
  e.userInfo.set("Code", PrefValue::integer(code));
  e.userInfo.set("Reason", PrefValue(std::string(std::strerror(code))));
  return e;
}

}  // namespace kb
