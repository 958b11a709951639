#include "roziv/entry.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/file.h"
#include "base/file_lock.h"
#include "base/log.h"
#include "d2idu/formats.h"
#include "d2idu/instance.h"
#include "roziv/headless.h"
#include "roziv/logging.h"
#include "roziv/paths.h"
#include "roziv/run_options.h"
#include "roziv/start_failure.h"
#include "win32/windows.h"

namespace roziv {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kTarget = "roziv";
// In the data folder, locked by its instance, which notes its shell window's
// class in it.
constexpr const char* kLockFile = "roziv.lock";

// Whether nothing holds the mutex: this process became its first holder,
// and let go again at once.
bool mutex_free(std::string_view mutex) { return d2idu::acquire_single_instance(mutex).has_value(); }

bool post_quit(std::string_view shell_class) {
  return d2idu::post_instance_request(shell_class, d2idu::InstanceRequest::Quit);
}

// Asks the instance holding the folder's lock to show, through the window
// class it noted; a note that cannot be read asks nothing.
void show_lock_holder(const fs::path& data_dir) {
  auto note = base::read_file(data_dir / kLockFile, 256);
  if (note && !note->empty()) d2idu::post_instance_request(*note, d2idu::InstanceRequest::Show);
}

// A start without --headless in a build that has no window explains that
// and fails.
int no_window() {
  std::fputs("roziv: this build has no history window; start with --headless\n", stderr);
  base::log_error(kTarget, "this build has no history window; start with --headless");
  return 2;
}

}  // namespace

int quit_running_instance(std::string_view mutex, std::string_view shell_class, std::chrono::milliseconds limit) {
  if (!post_quit(shell_class)) {
    if (mutex_free(mutex)) return 0;
    // An instance that holds the mutex but has no window yet is still
    // starting: keep knocking until its window can take the request.
    const auto deadline = Clock::now() + limit;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (post_quit(shell_class)) break;
      if (mutex_free(mutex)) return 0;
      if (Clock::now() >= deadline) return 1;
    }
  }
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (Clock::now() >= deadline) return 1;
    if (mutex_free(mutex)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void report_fatal_start_error(const MigrationError& error, bool headless) {
  init_logging(error.log_path);
  report_start_failure(error.message, headless);
}


int run_program(std::span<const std::string> args, Clock::time_point started, const WindowRun& run_window) {
  const CommandLine command_line = parse_command_line(args);
  if (command_line.help) {
    // Before the data folder is settled, so asking for help creates nothing.
    const std::string_view help = command_line_help();
    std::fwrite(help.data(), 1, help.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  const fs::path data_dir = data_folder(command_line);
  const InstanceNames names = instance_names(data_dir);

  if (command_line.quit) return quit_running_instance(names.mutex, names.shell_class);

  // Held until this function returns, at the very end of the process.
  std::optional<d2idu::InstanceLock> instance = d2idu::acquire_single_instance(names.mutex);
  if (!instance) {
    // If the running instance has no shell window yet, the request is lost.
    if (!command_line.background) {
      d2idu::post_instance_request(names.shell_class, d2idu::InstanceRequest::Show);
    }
    return 0;
  }

  std::optional<MigrationOutcome> migration;
  if (!command_line.data_dir) {
    auto migrated = migrate_data_folder(local_app_data());
    if (!migrated) {
      report_fatal_start_error(migrated.error(), command_line.headless);
      return 2;
    }
    migration = std::move(*migrated);
  }

  // A folder that cannot be made shows as the lock file that cannot be.
  std::error_code made;
  fs::create_directories(data_dir, made);

  // The second guard, held until this function returns: a spelling of the
  // folder that the instance key missed (a link, a bind mount), or another
  // session, whose mutexes are others, still finds the folder locked. First
  // the folder itself, which nothing done to its files takes away (POSIX;
  // where it cannot be locked, roziv.lock alone guards it), then roziv.lock,
  // which earlier versions hold, and whose note names the holder's window.
  std::optional<base::FileLock> folder_guard;
  if (auto guarded = base::FileLock::try_acquire_folder(data_dir); guarded && !*guarded) {
    if (!command_line.background) show_lock_holder(data_dir);
    return 0;
  } else if (guarded) {
    folder_guard = std::move(**guarded);
  }
  std::optional<base::FileLock> folder_lock;
  if (auto locked = base::FileLock::try_acquire(data_dir / kLockFile); locked && !*locked) {
    if (!command_line.background) show_lock_holder(data_dir);
    return 0;
  } else if (locked) {
    folder_lock = std::move(**locked);
    (void)folder_lock->write_note(names.shell_class);
  } else {
    const std::string message = data_folder_lock_failure(data_dir, data_dir / kLockFile, made ? made : locked.error());
    report_fatal_start_error(MigrationError{data_dir / "roziv.log", message}, command_line.headless);
    return 1;
  }

  init_logging(data_dir / "roziv.log");
  base::log_info(kTarget, "{} {} starting (data {})", kProductName, kVersion, path_text(data_dir));
  if (migration) log_migration_outcome(*migration);

  int code;
  if (command_line.headless) {
    code = run_headless(data_dir, command_line.no_capture);
  } else if (run_window) {
    code = run_window(data_dir, RunOptions{std::nullopt, std::nullopt, started, command_line.show,
                                           command_line.no_capture});
  } else {
    code = no_window();
  }
  flush_log();
  return code;
}

}  // namespace roziv
