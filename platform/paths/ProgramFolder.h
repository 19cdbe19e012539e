#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace halvora {

// The folder of the running executable (from /proc/self/exe).
std::filesystem::path ExecutableFolder();

// The program folder: where setup.ini, contacts.tbl, errors.log (and the
// operator's own Languages/, HELP/, Skins/) live. An explicit SetProgramFolder
// (the --home option), else HALVORA_HOME; else the executable's folder when
// the program runs from its build tree (a CMakeCache.txt beside it) and may
// write there; else, installed, $XDG_DATA_HOME/halvora (~/.local/share/halvora),
// made when first asked for.
std::filesystem::path ProgramFolder();
void SetProgramFolder(const std::filesystem::path& folder);

// Whether ProgramFolder is the installed program's per-user folder.
bool RunsInstalled();

// The user's data folder ($XDG_DATA_HOME, else ~/.local/share).
std::filesystem::path UserDataFolder();

// A folder of what the program ships (Languages, Skins, HELP): the program
// folder's own when it has one with something in it, else the one beside the
// executable, else the installed data folder (share/halvora); when none has
// it, the program folder's, so that messages name where it was looked for.
std::filesystem::path ShippedFolder(const std::string& name);

// The places ShippedFolder looks, in its order, for the operator.
std::vector<std::filesystem::path> ShippedFolderPlaces(const std::string& name);

}  // namespace halvora
