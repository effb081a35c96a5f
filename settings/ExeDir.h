#pragma once

#include <string>

// The folder the running program was loaded from, ending in '/'.
std::string GetExeDir();
