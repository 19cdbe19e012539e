#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace halvora {

// The folder of the running executable (from /proc/self/exe).
std::filesystem::path ExecutableFolder();

// The program folder: where setup.ini, contacts.tbl, errors.log, Languages/,
// HELP/ and Skins/ live. The executable's folder unless HALVORA_HOME or an
// explicit SetProgramFolder (the --home option) names another.
std::filesystem::path ProgramFolder();
void SetProgramFolder(const std::filesystem::path& folder);

// A folder of what the program ships (Languages, Skins, HELP): the program
// folder's own when it has one with something in it, else the one beside the
// executable, else the installed data folder (share/halvora); when none has
// it, the program folder's, so that messages name where it was looked for.
std::filesystem::path ShippedFolder(const std::string& name);

// The places ShippedFolder looks, in its order, for the operator.
std::vector<std::filesystem::path> ShippedFolderPlaces(const std::string& name);

}  // namespace halvora
