#pragma once
// Where the program's files live on this platform.
#include <string>

namespace Paths {
// Folder of the real executable (/proc/self/exe), or VIREON_PROGRAM_DIR.
std::string ProgramDir();
// $XDG_CONFIG_HOME/vireon (default ~/.config/vireon).
std::string ConfigDir();
// $XDG_STATE_HOME/vireon (default ~/.local/state/vireon).
std::string StateDir();
// $XDG_RUNTIME_DIR/vireon, or <tmp>/vireon-<uid> when there is none.
std::string RuntimeDir();
// Creates a folder and its parents (mode 0700 for new ones).
bool MakeDirs(const std::string& path);
// Joins a folder and a name with exactly one '/'.
std::string Join(const std::string& dir, const std::string& name);
}  // namespace Paths
