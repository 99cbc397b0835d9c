#pragma once
// The text type of the whole program: UTF-8 in a std::string.
#include <string>

using String = std::string;
