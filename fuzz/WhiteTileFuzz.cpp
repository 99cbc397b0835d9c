// A Datacolor white-tile reference file.
#include "DataColor.h"
#include "FuzzSupport.h"
#include "FuzzTarget.h"

VIREON_FUZZ_TARGET(white_tile) {
    fuzz::Setup();
    // Static, so one driver is built on the first run and serves the later inputs too.
    static DataColor driver;
    double reference[36];
    driver.ReadWhiteTileFile(fuzz::WriteInput("white.tile", data, size), reference);
    return 0;
}
