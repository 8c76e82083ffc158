/*
 * Runs child processes for tests and reduces their raw wait status to an exit status or a signal
 * number, either through a shell command built from quoted words or in a forked copy.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/test_process.h"

namespace platform {
namespace {

std::string ShellQuote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) {
    if (c == '\'') {
      // Nothing can be escaped within single quotes: close them, add an escaped quote, reopen. So
      // a'b becomes 'a'\''b'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& cwd, const std::string& out_path, const std::string& err_path,
               const std::vector<std::string>& env, int* end_signal) {
  std::string command = cwd.empty() ? "" : "cd " + ShellQuote(cwd) + " && ";
  // The program replaces the shell, so a signal that ends it shows in raw, not as a shell's exit
  // status.
  command += "exec ";
  if (!env.empty()) {
    command += "env";
    for (const std::string& entry : env) command += " " + ShellQuote(entry);
    command += " ";
  }
  command += ShellQuote(program);
  for (const std::string& arg : args) command += " " + ShellQuote(arg);
  command += " >" + ShellQuote(out_path) + " 2>" + ShellQuote(err_path) + " </dev/null";
  int raw = std::system(command.c_str());
  if (end_signal != nullptr) *end_signal = raw != -1 && WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

int RunForked(const std::function<void()>& body, int* end_signal) {
  const pid_t child = fork();
  if (child == 0) {
    body();
    // Skips exit handlers and stdio buffers copied from the parent.
    _exit(0);
  }
  int raw = 0;
  if (child < 0 || waitpid(child, &raw, 0) != child) raw = -1;
  if (end_signal != nullptr) *end_signal = raw != -1 && WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace platform
