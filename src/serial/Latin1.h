#pragma once
// The instrument keeps its texts in an 8-bit character set (Latin-1); the
// program's own texts are UTF-8. These convert at that boundary.
#include <cstddef>

#include "String.h"

// Reads at most length bytes, stopping at the first NUL.
String Latin1ToUtf8(const char* text, size_t length);
String Latin1ToUtf8(const std::string& text);
// Characters outside Latin-1 become '?'; bytes that are not valid UTF-8 are
// taken as Latin-1 characters as they stand.
std::string Utf8ToLatin1(const String& text);
