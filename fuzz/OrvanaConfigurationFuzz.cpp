// The Orvana device configuration file.
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "OrvanaDeviceConfigurationReader.h"

VIREON_FUZZ_TARGET(orvana_configuration) {
    // A new reader for each input, so nothing it holds carries over from one run to the next.
    OrvanaDeviceConfigurationReader reader;
    reader.ReadFile(fuzz::WriteInput("OrvanaDeviceConfiguration.cfg", data, size));
    return 0;
}
