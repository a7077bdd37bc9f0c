/*
 * Turns the argument vector into one command, runs it and gives back the exit status. CLI11
 * options are bound to local variables, so parsing fills them in place; the first try block parses
 * and reports usage errors, and the second runs the chosen command with the values parsing left
 * behind. The run and test-keyboards commands each have a RunOptions of their own, while the prefs
 * commands share plain locals. Help requests and parse errors return before a command starts.
 */
#include "host/command_line.h"

#include <CLI/CLI.hpp>

#include <iostream>

#include "host/demo.h"
#include "host/host_error.h"
#include "host/migration_run.h"
#include "host/prefs_commands.h"

namespace kb::host {
namespace {

// CLI11 holds references to the fields of `options` and writes them during the parse, so the
// object passed in must outlive it. Each caller passes its own RunOptions, which keeps the flags
// of one command out of the other.
void addFactFlags(CLI::App& command, RunOptions& options) {
  command.add_option("--build", options.facts.build, "Current build version string");
  command.add_option("--device-class", options.facts.deviceClass, "Device class: a number, phone (1) or pad (3)");
  command.add_option("--screen-width", options.facts.screenWidth, "Main screen width");
  command.add_option("--screen-height", options.facts.screenHeight, "Main screen height");
  command.add_option("--screen-scale", options.facts.screenScale, "Main screen scale");
  command.add_flag("--internal", options.facts.internal, "Run as an internal variant of the system");
  command.add_option("--locale", options.locale, "Current locale, instead of the user's OrvaneLocale");
  command.add_option("--input-modes", options.inputModes, "Input-mode data file, instead of the bundled one");
  command.add_flag("--dry-run", options.dryRun, "Migrate a scratch copy; DEVICE stays unchanged");
  command.add_flag("--json", options.json, "Print the report as JSON");
  command.add_flag("--no-wait", options.noWait, "Refuse, rather than wait, while another command works on DEVICE");
}

}  // namespace

int runCommandLine(int argc, char** argv) {
  CLI::App app{"kbmigrate: runs the keyboard-settings migration plug-in on a device directory"};
  app.require_subcommand(1);
  // Lets an option that a subcommand does not know be matched against its parent, so `run DEVICE
  // --plugin X` works as well as `--plugin X run DEVICE`. Subcommands inherit the setting when
  // they are added, so it has to be set before them.
  app.fallthrough();
  std::string plugin = KB_DEFAULT_PLUGIN;
  app.add_option("--plugin", plugin, "The plug-in library to load")->capture_default_str();

  RunOptions run;
  CLI::App* runCommand = app.add_subcommand("run", "Migrate DEVICE once");
  runCommand->add_option("DEVICE", run.device, "Device directory")->required();
  addFactFlags(*runCommand, run);
  // Added here and not in addFactFlags, so test-keyboards refuses --force as a usage error.
  runCommand->add_flag("--force", run.force, "Migrate even when DEVICE is recorded as migrated to the build");

  RunOptions test;
  std::string testLocale;
  CLI::App* testCommand = app.add_subcommand("test-keyboards", "Rewrite DEVICE's keyboard list alone, for a locale");
  testCommand->add_option("DEVICE", test.device, "Device directory")->required();
  testCommand->add_option("--test-locale", testLocale, "Locale handed to the test entry")->required();
  addFactFlags(*testCommand, test);

  CLI::App* demoCommand = app.add_subcommand("demo", "Migrate a copy of the bundled example device");

  CLI::App* prefs = app.add_subcommand("prefs", "Read and change a device's preferences");
  prefs->require_subcommand(1);
  prefs->fallthrough();
  // One set of variables serves read, write and delete: require_subcommand(1) admits a single one
  // of them per run, so only that one fills them.
  std::string device, domain, key, value;
  // Optional, unlike `key`, because leaving KEY out has a meaning of its own here: an unset value
  // asks for the whole domain.
  std::optional<std::string> readKey;
  bool json = false;
  CLI::App* read = prefs->add_subcommand("read", "Print a value, or a whole domain");
  read->add_option("DEVICE", device, "Device directory")->required();
  read->add_option("DOMAIN", domain, "Preference domain")->required();
  read->add_option("KEY", readKey, "Key; the whole domain when left out");
  read->add_flag("--json", json, "Print JSON");
  CLI::App* write = prefs->add_subcommand("write", "Store a value given as prefs read prints it");
  // After DEVICE every word is an argument, so that a KEY or a VALUE may
  // begin with "-" (-Infinity, -12, -Key).
  write->positionals_at_end();
  write->add_option("DEVICE", device, "Device directory")->required();
  write->add_option("DOMAIN", domain, "Preference domain")->required();
  write->add_option("KEY", key, "Key")->required();
  write->add_option("VALUE", value,
                    "As prefs read prints it, in JSON or text: \"text\", 12, 1.5, -inf, true, [..], {..}, "
                    "<0001feff> or {\"data\": base64}, 2024-05-01T12:00:00Z or {\"date\": ISO}")
      ->required();
  CLI::App* remove = prefs->add_subcommand("delete", "Delete a key");
  // As for write, a KEY may begin with "-"; an option such as --plugin therefore has to stand
  // before DEVICE.
  remove->positionals_at_end();
  remove->add_option("DEVICE", device, "Device directory")->required();
  remove->add_option("DOMAIN", domain, "Preference domain")->required();
  remove->add_option("KEY", key, "Key")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Help arrives as an exception that is itself a ParseError, so it must be caught ahead of that
    // type. Here exit() prints the help text and returns 0.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // A word that names no command is left over, and the missing command is
    // what CLI11 reports; name the word instead.
    const std::vector<std::string> leftOver = app.remaining(true);
    // With `kbmigrate rnu dev` no subcommand matches and the first word left over is "rnu", which
    // is the one to name. The second branch does the same one level down, for a word after
    // `prefs`.
    if (!app.got_subcommand(runCommand) && !app.got_subcommand(testCommand) && !app.got_subcommand(demoCommand) &&
        !app.got_subcommand(prefs) && !leftOver.empty()) {
      std::cerr << "kbmigrate: unknown command \"" << leftOver.front()
                << "\" (commands: run, test-keyboards, demo, prefs; see kbmigrate --help)\n";
    } else if (app.got_subcommand(prefs) && !prefs->got_subcommand(read) && !prefs->got_subcommand(write) &&
               !prefs->got_subcommand(remove) && !leftOver.empty()) {
      std::cerr << "kbmigrate: unknown prefs command \"" << leftOver.front()
                << "\" (read, write or delete; see kbmigrate prefs --help)\n";
    } else {
      std::cerr << "kbmigrate: " << e.what() << " (see kbmigrate --help)\n";
    }
    return kExitUsage;
  }

  try {
    // An App converts to true when it was met during the parse. For the prefs commands the nested
    // App is tested, not `prefs` itself.
    if (*runCommand) {
      // The --plugin option belongs to the top-level app, so its value is copied into the options
      // only now that parsing has settled it.
      run.plugin = plugin;
      runMigrationCommand(run, std::cout);
    } else if (*testCommand) {
      test.plugin = plugin;
      test.testLocale = testLocale;
      runMigrationCommand(test, std::cout);
    } else if (*demoCommand) {
      runDemo(plugin, std::cout);
    } else if (*read) {
      // The only command whose own result becomes the exit status; the others report failure by
      // throwing and otherwise reach the success status at the end.
      return prefsRead(device, domain, readKey, json, std::cout);
    } else if (*write) {
      prefsWrite(device, domain, key, value);
    } else if (*remove) {
      prefsDelete(device, domain, key);
    }
  } catch (const HostError& e) {
    // Pushes out what the command already printed, so that it comes ahead of the error line when
    // both streams go to one terminal.
    std::cout.flush();
    std::cerr << "kbmigrate: " << e.what() << '\n';
    return kExitUsage;
  } catch (const std::exception& e) {
    // Out of memory, or a failure of the system below the host: the command
    // did not complete.
    std::cout.flush();
    std::cerr << "kbmigrate: the command failed: " << e.what() << '\n';
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace kb::host
