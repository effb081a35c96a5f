#pragma once

#include <string>

// Checks for a recording folder typed or picked by the user. Paths are
// absolute: "/" plays the drive root, "/" separates the components.
enum FolderCheck { kFolderValid = 0, kFolderInvalid = 1, kFolderCannotCreate = 2 };

// One component: not empty, no blank, tab or period at either end, none of " * / : < > ? \ |.
bool IsValidFolderName(const std::string& name);

// checkOnly: only look at the text. Otherwise also create the folder, level
// by level; kFolderValid then means it exists now.
int ValidateFolder(const std::string& path, bool checkOnly);
