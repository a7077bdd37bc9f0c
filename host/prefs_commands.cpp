/*
 * Reads, sets and deletes keys in the preference domains of a device directory. Each command
 * checks the key first, then builds a ResolvedDomain, which opens the store and refuses a domain
 * it cannot resolve. Writing and deleting both go through setValue and then makeDurable, which
 * reports a change that did not reach the disk. Store warnings collect in a string stream and end
 * up either in the error message or on stderr.
 */
#include "host/prefs_commands.h"

#include <iostream>
#include <sstream>
#include <stdexcept>

#include "host/device_inputs.h"
#include "host/host_error.h"
#include "host/json_writer.h"
#include "host/output_buffer.h"
#include "host/readable_value.h"
#include "host/value_parser.h"
#include "platform/file_preference_store.h"
#include "platform/utf8.h"

namespace kb::host {
namespace {

// Throws HostError when `key` is not valid UTF-8: a domain file holds its
// keys as Unicode text, so such a key could never be found again.
void checkKey(const std::string& key) {
  // `at` moves by whole characters and is reported counting from 1: a bad byte right after "a" is
  // byte 2. An empty key passes.
  for (size_t at = 0; at < key.size();) {
    const std::optional<utf8::Decoded> decoded = utf8::decodeAt(key, at);
    if (!decoded) throw HostError("KEY is not valid UTF-8 (at byte " + std::to_string(at + 1) + ")");
    at += decoded->length;
  }
}

// A store on the device whose domain `domain` resolves. The store's warning
// about a damaged file becomes part of the one-line error; a read of the
// device that failed is a failure of the command.
class ResolvedDomain {
 public:
  ResolvedDomain(const std::string& device, const std::string& domain)
      : store_(checkDeviceDirectory(device), warnings_) {
    if (!store_.sharedDomainFor(domain)) {
      // Tested first, so that a device that cannot be read is not reported as a bad domain.
      if (store_.failedRead()) throw std::runtime_error(*store_.failedRead());
      std::string reason = warnings_.str();
      // rfind at position 0 tests for a prefix, and 9 is the length of "warning: ". With the
      // trimming and joining below, "warning: a\nb\n" becomes "a b".
      if (reason.rfind("warning: ", 0) == 0) reason.erase(0, 9);
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
      for (char& c : reason) {
        if (c == '\n') c = ' ';
      }
      if (reason.empty()) {
        reason = "not a valid domain name (empty, longer than 255 bytes, \".\" or \"..\", or holding \"/\" or NUL)";
      }
      throw HostError("the domain " + quoted(domain) + " cannot be used: " + reason);
    }
    // The domain resolved, so its warnings are no error; they are shown now, and makeDurable will
    // not repeat them.
    forwardWarnings();
  }

  FilePreferenceStore& store() { return store_; }

  // Writes the change to `domain`; throws when it did not reach the disk.
  void makeDurable(const std::string& domain) {
    store_.synchronize(domain);
    store_.commitPendingWrites();
    // Comes before the checks, so that the warnings are shown even when one of them throws.
    forwardWarnings();
    if (store_.failedRead()) throw std::runtime_error(*store_.failedRead() + "; the change was not written");
    if (!store_.everyWriteSucceeded()) throw std::runtime_error("the change could not be written");
  }

  // Passes on what the store warned about so far.
  void forwardWarnings() {
    std::cerr << warnings_.str();
    // Empties the stream, so each warning is passed on once.
    warnings_.str("");
  }

 private:
  // Declared before store_, which is given this stream in its constructor: members are built in
  // this order and destroyed in reverse.
  std::ostringstream warnings_;
  FilePreferenceStore store_;
};

}  // namespace

int prefsRead(const std::string& device, const std::string& domain, const std::optional<std::string>& key, bool json,
              std::ostream& out) {
  if (key) checkKey(*key);
  ResolvedDomain resolved(device, domain);
  PreferenceStore& store = resolved.store();
  if (key) {
    OptionalValue value = store.copyValue(*key, domain);
    if (!value) {
      // A key that is not set is an exit status, not an exception, and `out` gets nothing.
      std::cerr << "kbmigrate: " << quoted(*key) << " is not set in " << quoted(domain) << '\n';
      return kExitFailure;
    }
    OutputBuffer text(out);
    if (json) {
      writeJson(*value, 0, text);
    } else {
      writeReadableBlock(*value, 0, text);
    }
    text.append('\n');
    text.flush();
    return kExitSuccess;
  }
  PrefDict content;
  // Without a key list the domain counts as empty: JSON output is then an empty object, readable
  // output nothing at all.
  for (const std::string& name : store.copyKeyList(domain).value_or(std::vector<std::string>{})) {
    if (OptionalValue value = store.copyValue(name, domain)) content.set(name, std::move(*value));
  }
  OutputBuffer text(out);
  if (json) {
    writeJson(content, 0, text);
    text.append('\n');
  } else {
    for (const auto& entry : content) {
      text.append(entry.key);
      text.append(" = ");
      writeReadableBlock(entry.value, 0, text);
      text.append('\n');
      // Hands text on between entries, so a large domain need not be held as one text.
      text.flushIfFull();
    }
  }
  text.flush();
  return kExitSuccess;
}

void prefsWrite(const std::string& device, const std::string& domain, const std::string& key,
                const std::string& valueText) {
  checkKey(key);
  // Parsed before the store is opened, so a bad VALUE fails without touching the device. The
  // lambda lets `value` be initialised from inside the try block.
  PrefValue value = [&] {
    try {
      return parseValue(valueText);
    } catch (const HostError& e) {
      throw HostError(std::string("VALUE: ") + e.what());
    }
  }();
  ResolvedDomain resolved(device, domain);
  if (resolved.store().formOf(domain) == PlistFormat::Xml) {
    // The key goes into the check along with the value, as both end up in the file. `value` is
    // copied here because setValue still needs it.
    PrefDict entry;
    entry.set(key, value);
    if (const std::optional<XmlUnwritable> unwritable = findXmlUnwritable(PrefValue(std::move(entry)))) {
      throw HostError("the domain " + quoted(domain) + " is kept in XML form, which cannot hold " +
                      unwritable->message() + "; nothing was changed");
    }
  }
  // Only reached once the XML check has passed, so a refused value leaves the store as it was.
  resolved.store().setValue(key, std::move(value), domain);
  resolved.makeDurable(domain);
}

void prefsDelete(const std::string& device, const std::string& domain, const std::string& key) {
  checkKey(key);
  ResolvedDomain resolved(device, domain);
  // nullopt in place of a value asks for the deletion; whether the key was set is not checked.
  resolved.store().setValue(key, std::nullopt, domain);
  resolved.makeDurable(domain);
}

}  // namespace kb::host
