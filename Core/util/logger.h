#pragma once
#include <functional>
#include <string>

namespace vlx {

// The level of a log line, by use. Every level is written and none is shown
// in the line; only an error is also echoed to the host console. A value
// outside the four is written like any other and not echoed.
enum class LogLevel : int {
  Detail = 0,   // solver convergence notes, transfer counts, scope lines
  Info = 1,     // version and device reports
  Warning = 2,  // e.g. OpenGL errors
  Error = 3,    // failed file operations, exceptions caught at borders, CUDA errors
};

// Appends one line "[h:mm:ss.mmm] message" to the process's log file. Error
// lines are also echoed to the host console once the echo is switched on.
// Safe from any thread, at any time (also during static destruction), and
// never throws.
void log_message(const std::string& message, LogLevel level);

// Switches the echo of error lines to the host console.
void set_log_host_echo(bool on);

// Prints one line (UTF-8) on the host's console: the plug-in installs the
// host's print when it starts. It is called under the log's lock, from any
// thread; what it throws is swallowed.
using LogConsole = std::function<void(const std::string& line)>;
// Installs the console of the echo (empty: error lines reach only the file).
void set_log_host_console(LogConsole console);

// Sends the log of this process to `path` from now on instead of the
// shared file: appended to with `append`, else emptied by the first line.
// A program that runs one job logs it beside the job's output this way, so
// that two jobs at once keep a log each.
//
// Every log file is a file the program keeps in its folder: opened relative
// to the folder, never through a link, never when it is a pipe or device;
// whatever else than a folder stands in its place (a link, a pipe, a file
// with a second name) is replaced by a new log, what it led to untouched.
void set_log_file(const std::string& path, bool append);
// The same for the file `name` of the folder open as `folder_fd` (a folder
// the caller holds; the log holds a duplicate of the descriptor), reached
// through that descriptor whatever the folder's path leads to meanwhile;
// `path` is the log's path that log_file_path() answers. False when the
// descriptor cannot be duplicated (the log stays where it was).
bool set_log_file_in_folder(int folder_fd, const std::string& name, const std::string& path, bool append);

// Full path of the log file: set_log_file's, else "solvane.log" in
// app_data_dir, whose folder is created when no file exists yet (a failure
// raises a filesystem error).
std::string log_file_path();

// The maker's folder "korvel" inside the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config). Creates nothing.
std::string app_data_dir();

// Writes indented BEGIN / END lines around a scope.
class LogScope {
 public:
  LogScope(const std::string& name, const std::string& detail, int number);
  ~LogScope();
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;

 private:
  std::string name_;
  std::string detail_;
  int number_;
};

}  // namespace vlx
