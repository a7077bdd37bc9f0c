/*
 * Routes decoding by the leading bytes and encoding by the requested format; the string overload
 * gathers binary output through a sink of its own.
 */
#include "platform/plist/plist_codec.h"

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

}  // namespace

std::string encodePlist(const PrefValue& value, PlistFormat format) {
  if (format == PlistFormat::Xml) return plist::writeXmlPlist(value);
  StringSink out;
  plist::writeBinaryPlist(value, out);
  // Without this, up to 64 KiB still in the buffer would be missing from the result.
  out.flush();
  return std::move(out.bytes);
}

void encodePlist(const PrefValue& value, PlistFormat format, ByteSink& out) {
  if (format == PlistFormat::Xml) {
    // The XML is built whole in memory first; only binary output is streamed.
    out.append(plist::writeXmlPlist(value));
    return;
  }
  plist::writeBinaryPlist(value, out);
}

}  // namespace kb
