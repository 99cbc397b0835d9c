#pragma once
// The folders every test program runs in (PrivateProgramFolder.cpp).
#include <string>

namespace testsupport {

// The program folder of this test process: the value VIREON_PROGRAM_DIR had
// before any test changed it. A test that points VIREON_PROGRAM_DIR elsewhere
// sets it back to this when it ends.
const std::string& PrivateProgramDir();

}  // namespace testsupport
