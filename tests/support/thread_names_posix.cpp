/*
 * Counts the threads of this process whose comm file under /proc/self/task holds exactly the
 * wanted name, and answers nothing when that directory cannot be opened.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include "support/thread_names.h"

namespace reelpost::testing {

std::optional<int> CountThreadsNamed(std::string_view name) {
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/self/task", error);
  if (error) return std::nullopt;
  int count = 0;
  for (const auto& task : tasks) {
    std::ifstream comm(task.path() / "comm");
    std::string task_name;
    std::getline(comm, task_name);
    if (task_name == name) ++count;
  }
  return count;
}

}  // namespace reelpost::testing
