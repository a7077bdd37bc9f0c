#include "platform/plist/plist_codec.h"

#include <stdexcept>

#include "platform/plist/binary_plist.h"
#include "platform/plist/xml_plist.h"

namespace kb {

PlistReadResult decodePlist(std::string_view bytes) {
  if (bytes.empty()) return PlistReadResult{std::nullopt, PlistFormat::Binary, "the file is empty"};
  // Only "bplist" is compared, so a file with other version digits also goes to the binary reader.
  if (bytes.substr(0, 6) == plist::kBinaryMagic.substr(0, 6)) return plist::readBinaryPlist(bytes);
  return plist::readXmlPlist(bytes);
}

namespace {

// Collects the encoded bytes in a string.
class StringSink final : public ByteSink {
 public:
  StringSink() : ByteSink(size_t{64} << 10) {}
  std::string bytes;

 private:
  void take(std::string_view more) override { bytes += more; }
};

// Writes the value in `format`: the XML writer throws where it meets text
// that the form cannot hold.
void writeForm(const PrefValue& value, PlistFormat format, ByteSink& out) {
  if (format == PlistFormat::Xml) {
    plist::writeXmlPlist(value, out);
  } else {
    plist::writeBinaryPlist(value, out);
  }
}

}  // namespace

std::string encodePlist(const PrefValue& value, PlistFormat format) {
  // What was collected when the writer throws is dropped with the sink.
  StringSink out;
  writeForm(value, format, out);
  out.flush();
  return std::move(out.bytes);
}

void encodePlist(const PrefValue& value, PlistFormat format, ByteSink& out) {
  // The sink takes the bytes as they come: a value the XML form cannot hold
  // is refused before any is written.
  if (format == PlistFormat::Xml && findXmlUnwritable(value)) {
    throw std::invalid_argument("a string holds a character that XML cannot hold");
  }
  writeForm(value, format, out);
}

}  // namespace kb
