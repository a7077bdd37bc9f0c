// The host's own lines on stderr: "kbmigrate: error: ..." and
// "kbmigrate: warning: ...", one line each, whatever the text they carry.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace kb::host {

// Writes "kbmigrate: error: MESSAGE" to `err` as one line, the message
// escaped (escaped_text.h).
void printError(std::string_view message, std::ostream& err);

// The warnings of one command. Lines written to it as a stream (the store
// writes one line per warning) and lines added whole are kept escaped
// (escaped_text.h), as printed, for the JSON report, and passed on to the
// echo stream as "kbmigrate: warning: LINE" as they complete.
class WarningLog : public std::ostream {
 public:
  // Passes every line on to `echo`; nullptr keeps them only, until
  // echoKept().
  explicit WarningLog(std::ostream* echo);
  WarningLog(const WarningLog&) = delete;
  WarningLog& operator=(const WarningLog&) = delete;

  void add(std::string line);
  // Every line so far, without the prefix.
  const std::vector<std::string>& lines() const { return lines_; }
  // Passes the lines kept so far, and every later one, on to `echo`.
  void echoKept(std::ostream& echo);

 private:
  class LineBuffer : public std::streambuf {
   public:
    explicit LineBuffer(WarningLog& log) : log_(log) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

   private:
    WarningLog& log_;
    std::string partial_;
  };

  void echo(const std::string& line);

  LineBuffer buffer_;
  std::ostream* echo_;
  std::vector<std::string> lines_;
};

// A stream that drops what it is given: the log of a --quiet run.
class DiscardingStream : public std::ostream {
 public:
  DiscardingStream() : std::ostream(nullptr) {}
};

}  // namespace kb::host
