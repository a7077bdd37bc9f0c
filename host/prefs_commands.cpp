#include "host/prefs_commands.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "host/device_inputs.h"
#include "host/host_error.h"
#include "host/json_value.h"
#include "host/json_writer.h"
#include "host/output_buffer.h"
#include "host/readable_value.h"
#include "platform/file_preference_store.h"
#include "platform/plist_codec.h"

namespace kb::host {
namespace {

// A store on the device whose domain `domain` resolves. The store's warning
// about a damaged file becomes part of the one-line error.
class ResolvedDomain {
 public:
  ResolvedDomain(const std::string& device, const std::string& domain)
      : store_(checkDeviceDirectory(device), warnings_) {
    if (!store_.sharedDomainFor(domain)) {
      std::string reason = warnings_.str();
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
    forwardWarnings();
  }

  FilePreferenceStore& store() { return store_; }

  // Passes on what the store warned about so far.
  void forwardWarnings() {
    std::cerr << warnings_.str();
    warnings_.str("");
  }

 private:
  std::ostringstream warnings_;
  FilePreferenceStore store_;
};

// How many containers are nested in `value`, itself included.
size_t containerDepth(const PrefValue& value) {
  size_t deepest = 0;
  if (const PrefValue::Array* array = value.asArray()) {
    for (const PrefValue& element : *array) deepest = std::max(deepest, containerDepth(element));
    return deepest + 1;
  }
  if (const PrefDict* dict = value.asDict()) {
    for (const auto& entry : *dict) deepest = std::max(deepest, containerDepth(entry.value));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

int prefsRead(const std::string& device, const std::string& domain, const std::optional<std::string>& key, bool json,
              std::ostream& out) {
  ResolvedDomain resolved(device, domain);
  PreferenceStore& store = resolved.store();
  if (key) {
    OptionalValue value = store.copyValue(*key, domain);
    if (!value) {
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
      text.flushIfFull();
    }
  }
  text.flush();
  return kExitSuccess;
}

void prefsWrite(const std::string& device, const std::string& domain, const std::string& key,
                const std::string& jsonValue) {
  PrefValue value = [&] {
    try {
      return fromJson(parseJsonText(jsonValue));
    } catch (const HostError& e) {
      throw HostError(std::string("VALUE: ") + e.what());
    }
  }();
  // The domain's own dictionary is one more level in its file.
  if (containerDepth(value) + 1 > kMaxPlistDepth) {
    throw HostError("VALUE is nested too deeply: a domain file holds at most " + std::to_string(kMaxPlistDepth) +
                    " levels, its own dictionary included");
  }
  ResolvedDomain resolved(device, domain);
  if (resolved.store().formOf(domain) == PlistFormat::Xml) {
    PrefDict entry;
    entry.set(key, value);
    if (const std::optional<XmlUnwritable> unwritable = findXmlUnwritable(PrefValue(std::move(entry)))) {
      throw HostError("the domain " + quoted(domain) + " is kept in XML form, which cannot hold " +
                      unwritable->message() + "; nothing was changed");
    }
  }
  resolved.store().setValue(key, std::move(value), domain);
  resolved.store().synchronize(domain);
  resolved.store().commitPendingWrites();
  resolved.forwardWarnings();
  if (!resolved.store().everyWriteSucceeded()) throw std::runtime_error("the change could not be written");
}

void prefsDelete(const std::string& device, const std::string& domain, const std::string& key) {
  ResolvedDomain resolved(device, domain);
  resolved.store().setValue(key, std::nullopt, domain);
  resolved.store().synchronize(domain);
  resolved.store().commitPendingWrites();
  resolved.forwardWarnings();
  if (!resolved.store().everyWriteSucceeded()) throw std::runtime_error("the change could not be written");
}

}  // namespace kb::host
