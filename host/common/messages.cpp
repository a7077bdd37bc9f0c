/*
 * Writes error and warning lines, each with its prefix and with its message escaped. A WarningLog
 * is a stream whose buffer gathers text up to a newline and passes the line to add, which keeps it
 * and echoes it if a stream is set. echoKept sets that stream later and repeats the kept lines.
 */
#include "host/common/messages.h"

#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

// One line goes out as one write and is flushed at once, so that it stands
// whole among the log lines.
void writeLine(std::ostream& out, std::string_view prefix, std::string_view escapedMessage) {
  std::string line(prefix);
  line += escapedMessage;
  line += '\n';
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
}

}  // namespace

void printError(std::string_view message, std::ostream& err) {
  writeLine(err, "kbmigrate: error: ", escaped(message));
}

// The base starts with no buffer because buffer_ is constructed after it; rdbuf then installs the
// buffer and clears the error state.
WarningLog::WarningLog(std::ostream* echo) : std::ostream(nullptr), buffer_(*this), echo_(echo) { rdbuf(&buffer_); }

void WarningLog::add(std::string line) {
  lines_.push_back(escaped(line));
  echo(lines_.back());
}

void WarningLog::echo(const std::string& line) {
  if (echo_) writeLine(*echo_, "kbmigrate: warning: ", line);
}

void WarningLog::echoKept(std::ostream& echo) {
  echo_ = &echo;
  for (const std::string& line : lines_) this->echo(line);
}

WarningLog::LineBuffer::int_type WarningLog::LineBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  xsputn(&ch, 1);
  return c;
}

std::streamsize WarningLog::LineBuffer::xsputn(const char* text, std::streamsize count) {
  for (std::streamsize i = 0; i < count; ++i) {
    if (text[i] == '\n') {
      log_.add(std::move(partial_));
      // A moved-from string has unspecified content, so it is emptied before the next line.
      partial_.clear();
    } else {
      partial_ += text[i];
    }
  }
  return count;
}

}  // namespace kb::host
