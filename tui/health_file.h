// The health-check file that both interactive modes leave behind once their screen is built, so
// that an update or packaging check can see that the program started.
#pragma once

#include <string_view>

namespace zelk::tui {

// The environment variable naming the file.
inline constexpr std::string_view kHealthFileVariable = "ZELK2_UPDATE_HEALTH_FILE";

// Creates the file at path and writes the product version and a line feed into it in one write.
// The file is created exclusively (an existing file is left alone), never through a symbolic link
// (also not a dangling one), with mode 0600. An empty path, and every failure, does nothing and
// reports nothing: the check must never stop the program.
void WriteHealthFileAt(std::string_view path);

// WriteHealthFileAt with the path the environment variable gives; nothing when it is unset or
// empty.
void WriteHealthFile();

}  // namespace zelk::tui
