/*
 * Looks up display names by using the character's value as the table index, so the entries must
 * stay in code order.
 */
#include "ControlCharNames.h"

const std::vector<std::string>& ControlCharNames::Table() {
    static const std::vector<std::string> table = {
        "<NUL>", "<SOH>", "<STX>", "<ETX>", "<EOT>", "<ENQ>", "<ACK>", "<BEL>", "<BS>",  "<TAB>", "<LF>",
        "<VT>",  "<FF>",  "<CR>",  "<SO>",  "<SI>",  "<DLE>", "<DC1>", "<DC2>", "<DC3>", "<DC4>", "<NAK>",
        "<SYN>", "<ETB>", "<CAN>", "<EM>",  "<SUB>", "<ESC>", "<FS>",  "<GS>",  "<RS>",  "<US>"};
    return table;
}

const std::string& ControlCharNames::Name(int value) {
    // The function returns a reference, so the empty result must outlive the call.
    static const std::string none;
    const auto& table = Table();
    return value >= 0 && value < static_cast<int>(table.size()) ? table[static_cast<size_t>(value)] : none;
}
