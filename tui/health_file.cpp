#include "tui/health_file.h"

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "model/records.h"

namespace zelk::tui {

void WriteHealthFileAt(std::string_view path) {
  if (path.empty()) return;
  const std::string terminated(path);  // the view need not be terminated
  const int fd = open(terminated.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string content = std::string(kProductVersion) + "\n";
  // A short or failed write is neither repeated nor reported.
  [[maybe_unused]] const ssize_t written = write(fd, content.data(), content.size());
  close(fd);
}

void WriteHealthFile() {
  const char* path = std::getenv(std::string(kHealthFileVariable).c_str());
  if (path == nullptr) return;
  WriteHealthFileAt(path);
}

}  // namespace zelk::tui
