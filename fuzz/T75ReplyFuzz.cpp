// The T71/T73/T75 driver's replies: the instrument's whole output is the
// input. The driver identifies and reads the spectra the instrument sends.
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "OrvanaT71_T73_T75.h"

VIREON_FUZZ_TARGET(t75_replies) {
    fuzz::Setup();
    auto port = std::make_shared<fuzz::BytePort>(data, size);
    OrvanaT71_T73_T75 driver;
    driver.AttachPort(port);
    float spectrum[36];
    for (int i = 0; i < 8 && !port->Empty(); ++i) {
        driver.IsMeasurementAvailable(nullptr, nullptr);
        driver.GetSpectrum(spectrum);
    }
    return 0;
}
