/*
 * Reads, changes, lists and exports a device's preferences through a FilePreferenceStore. Commands
 * on one domain build a ResolvedDomain, which opens the device, first finishes interrupted work
 * when it is to write, and throws unless the domain can be used. A change takes two steps:
 * setValue on the store, then makeDurable, which commits it and turns a failure recorded by the
 * store into an exception. Listing has no single domain to resolve, so it builds its own store.
 */
#include "host/commands/prefs_commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "host/values/value_parser.h"
#include "host/values/json_writer.h"
#include "host/common/output_buffer.h"
#include "host/values/readable_value.h"
#include "host/device/device_commit.h"
#include "host/device/device_inputs.h"
#include "host/device/device_lock.h"
#include "host/common/host_error.h"
#include "host/common/messages.h"
#include "platform/store/file_preference_store.h"
#include "platform/values/escaped_text.h"
#include "platform/values/utf8.h"

namespace kb::host {
namespace {

// Throws UsageError when `key` is not valid UTF-8: a domain file holds its
// keys as Unicode text, so such a key could never be found again.
void checkKey(const std::string& key) {
  // The valid length is also the zero-based index of the first bad byte, so the message adds 1:
  // for two good bytes and then a bad one, 2 < 3 and it names byte 3. An empty key passes.
  if (const size_t valid = utf8::validUtf8Length(key); valid < key.size()) {
    throw UsageError("KEY is not valid UTF-8 (at byte " + std::to_string(valid + 1) + ")");
  }
}

// What a command does with a domain.
enum class Access { Read, Write };

// A store on the device whose domain `domain` resolves. The store's warning
// about a damaged file (or a preferences folder that is no folder) becomes
// the one-line error; a read of the device that failed is a failure of the
// command. A command that writes first finishes what an interrupted command
// left in the device's journal.
class ResolvedDomain {
 public:
  // The order matters: the device is opened, the store is given its descriptor, interrupted work
  // is finished, and only then is the domain looked up, so that the lookup comes after recovery.
  // An object that exists has a domain that resolved.
  ResolvedDomain(FileSystem& files, const std::string& device, const std::string& domain, Access access,
                 PreferencesFolder preferences = PreferencesFolder::Required)
      : device_(openDeviceDirectory(files, device, preferences)),
        domain_(domain),
        store_(files, device_.path, warnings_) {
    store_.reachDeviceThrough(device_.fd.get());
    if (access == Access::Write) {
      // While another command works on the device, its journal is its own.
      const DeviceLock owner(files, device_, DeviceLock::IfFree{});
      // Not getting the lock is no error here: the journal is left alone and the command goes on.
      if (owner.held()) {
        finishInterruptedCommand(files, device_.fd.get(), device_.path, false, warnings_, kDefaultLockWait);
      }
    }
    // A recorded store failure is tested first, so that a failed read is not blamed on the name.
    // With neither a failure nor a warning the name itself was refused; otherwise the warnings
    // become the error, joined as "a; b".
    if (!store_.sharedDomainFor(domain)) {
      if (const std::optional<StoreFailure>& failure = store_.failure()) throw std::runtime_error(failure->message);
      if (warnings_.lines().empty()) {
        throw UsageError("the domain " + quotedExcerpt(domain) +
                         " cannot be used: not a valid domain name (empty, longer than 255 bytes, \".\" or \"..\", "
                         "or holding \"/\" or NUL)");
      }
      std::string reason;
      for (const std::string& line : warnings_.lines()) reason += (reason.empty() ? "" : "; ") + line;
      throw HostError(reason);
    }
    // Warnings were held back until now because a failed lookup puts them in its exception. From
    // here on the kept ones are shown and later ones go to stderr at once.
    warnings_.echoKept(std::cerr);
  }

  FilePreferenceStore& store() { return store_; }

  // "the domain "NAME" of DEVICE", for a message.
  std::string named() const { return "the domain " + quotedExcerpt(domain_) + " of " + device_.path; }
  // The line that says `key` is not set.
  std::string notSet(const std::string& key) const { return quotedExcerpt(key) + " is not set in " + named(); }

  // Writes the change to the domain; throws when it did not reach the disk.
  void makeDurable() {
    // The outcome of the commit is read from failure(), so this must follow each setValue before a
    // command reports success.
    store_.commitPendingWrites();
    const std::optional<StoreFailure>& failure = store_.failure();
    if (!failure) return;
    switch (failure->kind) {
      // The store's message tells of a read, so the text adds what became of the change.
      case StoreFailure::Kind::ReadFailed:
        throw std::runtime_error(failure->message + "; the change was not written");
      case StoreFailure::Kind::WriteFailed:
        throw std::runtime_error(failure->message);
      // The warning this text points to can reach stderr because the constructor turned the echo
      // on.
      case StoreFailure::Kind::DomainRefused:
        throw std::runtime_error("the change could not be written (see the warning above)");
    }
  }

  // The whole domain, in stored order; exit 1 with one line when it has no
  // file.
  std::optional<PrefDict> content() {
    // Tells a domain without a file from one whose file holds no keys: the latter gives an empty
    // PrefDict, which counts as success.
    if (!store_.hasFile(domain_)) {
      printError("there is no domain " + quotedExcerpt(domain_) + " in " + device_.path, std::cerr);
      return std::nullopt;
    }
    PrefDict content;
    for (const std::string& name : store_.copyKeyList(domain_).value_or(std::vector<std::string>{})) {
      if (OptionalValue value = store_.copyValue(name, domain_)) content.set(name, std::move(*value));
    }
    return content;
  }

 private:
  // The log and the device must be declared before the store, which is constructed from both and
  // uses the device's descriptor; it is also destroyed before them. The null echo keeps warnings
  // silent at first.
  WarningLog warnings_{nullptr};
  DeviceFolder device_;
  std::string domain_;
  FilePreferenceStore store_;
};

// The bytes are not trimmed here, so a newline at the end of the input reaches parseValue too.
std::string readStandardInput(FileSystem& files) {
  std::string bytes;
  if (!readAll(files, STDIN_FILENO, bytes, SIZE_MAX)) {
    throw HostError(std::string("VALUE cannot be read from stdin (") + std::strerror(errno) + ")");
  }
  return bytes;
}

void writeDomainJson(const PrefDict& content, std::ostream& out) {
  OutputBuffer text(out);
  writeJson(content, 0, text);
  text.append('\n');
  text.flush();
}

// Hands the encoded bytes on to a stream.
class StreamSink final : public ByteSink {
 public:
  explicit StreamSink(std::ostream& out) : ByteSink(1 << 16), out_(out) {}

 protected:
  void take(std::string_view bytes) override { out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); }

 private:
  std::ostream& out_;
};

}  // namespace

int prefsRead(FileSystem& files, const std::string& device, const std::string& domain,
              const std::optional<std::string>& key, bool json, std::ostream& out) {
  // Checked before the device is opened, so a bad key is reported even where DEVICE is wrong as
  // well.
  if (key) checkKey(*key);
  ResolvedDomain resolved(files, device, domain, Access::Read);
  if (key) {
    OptionalValue value = resolved.store().copyValue(*key, domain);
    if (!value) {
      printError(resolved.notSet(*key), std::cerr);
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
  const std::optional<PrefDict> content = resolved.content();
  if (!content) return kExitFailure;
  if (json) {
    writeDomainJson(*content, out);
    return kExitSuccess;
  }
  OutputBuffer text(out);
  for (const auto& entry : *content) {
    writeName(entry.key, NameUse::BeforeMore, text);
    text.append(" = ");
    writeReadableBlock(entry.value, 0, text);
    text.append('\n');
    // Lets a large domain go out in pieces; the flush after the loop sends the rest.
    text.flushIfFull();
  }
  text.flush();
  return kExitSuccess;
}

void prefsWrite(FileSystem& files, const std::string& device, const std::string& domain, const std::string& key,
                const std::string& valueText, bool create) {
  checkKey(key);
  // Only a VALUE that is exactly "-" means stdin; "-12" is parsed as it stands.
  const std::string text = valueText == "-" ? readStandardInput(files) : valueText;
  // Parsing comes before the device is opened, so a bad value leaves it untouched, and --create
  // makes no folder for it.
  PrefValue value = [&] {
    try {
      return parseValue(text);
    } catch (const HostError& e) {
      throw UsageError(std::string("VALUE: ") + e.what());
    }
  }();
  ResolvedDomain resolved(files, device, domain, Access::Write,
                          create ? PreferencesFolder::Created : PreferencesFolder::RequiredUnlessCreated);
  // Tested before setValue, while nothing has changed yet. Key and value are wrapped in a
  // dictionary so that both are examined, and the value is copied because it is still needed
  // below.
  if (resolved.store().formOf(domain) == PlistFormat::Xml) {
    PrefDict entry;
    entry.set(key, value);
    if (const std::optional<XmlUnwritable> unwritable = findXmlUnwritable(PrefValue(std::move(entry)))) {
      throw HostError(resolved.named() + " is kept in XML form, which cannot hold " + unwritable->message() +
                      "; nothing was changed");
    }
  }
  resolved.store().setValue(key, std::move(value), domain);
  resolved.makeDurable();
}

int prefsDelete(FileSystem& files, const std::string& device, const std::string& domain, const std::string& key) {
  checkKey(key);
  ResolvedDomain resolved(files, device, domain, Access::Write);
  // Looking first lets an absent key answer 1 without any write.
  if (!resolved.store().copyValue(key, domain)) {
    printError(resolved.notSet(key) + "; nothing was deleted", std::cerr);
    return kExitFailure;
  }
  // Setting no value is how the store deletes a key.
  resolved.store().setValue(key, std::nullopt, domain);
  resolved.makeDurable();
  return kExitSuccess;
}

void prefsDomains(FileSystem& files, const std::string& device, std::ostream& out) {
  const DeviceFolder folder = openDeviceDirectory(files, device);
  // Echoes at once, since no later step here turns warnings into an error.
  WarningLog warnings(&std::cerr);
  FilePreferenceStore store(files, folder.path, warnings);
  store.reachDeviceThrough(folder.fd.get());
  const std::optional<std::vector<std::string>> names = store.domainNames();
  if (!names) {
    if (const std::optional<StoreFailure>& failure = store.failure()) throw std::runtime_error(failure->message);
    return;
  }
  OutputBuffer text(out);
  for (const std::string& name : *names) {
    writeName(name, NameUse::RestOfLine, text);
    text.append('\n');
  }
  text.flush();
}

int prefsExport(FileSystem& files, const std::string& device, const std::string& domain, ExportForm form,
                std::ostream& out) {
  ResolvedDomain resolved(files, device, domain, Access::Read);
  const std::optional<PrefDict> content = resolved.content();
  if (!content) return kExitFailure;
  if (form == ExportForm::Json) {
    writeDomainJson(*content, out);
    return kExitSuccess;
  }
  const PrefValue root(*content);
  PlistFormat format = form == ExportForm::Binary ? PlistFormat::Binary : PlistFormat::Xml;
  // Stored takes the form of the file. If that is XML but the content does not fit it, the export
  // falls back to binary, whereas an explicit --xml throws.
  if (form == ExportForm::Stored) format = resolved.store().formOf(domain);
  if (format == PlistFormat::Xml) {
    if (const std::optional<XmlUnwritable> unwritable = findXmlUnwritable(root)) {
      if (form == ExportForm::Xml) {
        throw HostError("the XML form cannot hold " + resolved.named() + ": it holds " + unwritable->message() +
                        "; export it with --binary or --json");
      }
      format = PlistFormat::Binary;
    }
  }
  StreamSink sink(out);
  encodePlist(root, format, sink);
  // The sink must be flushed before the stream, or bytes still held by the sink would miss the
  // stream's flush.
  sink.flush();
  out.flush();
  return kExitSuccess;
}

}  // namespace kb::host
