#pragma once
// Display names of the control characters 0 to 31 ("<NUL>" to "<US>").
#include <string>
#include <vector>

class ControlCharNames {
public:
    // The 32 names, 0 first; built once on first use.
    static const std::vector<std::string>& Table();
    // The name of a value from 0 to 31; "" for any other value.
    static const std::string& Name(int value);
};
