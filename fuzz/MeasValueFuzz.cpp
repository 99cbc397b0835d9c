// The "MeasValue" text: the keyed-text reader and the measurement value
// read from it, then written back out.
#include <sstream>

#include "ASCIIFile.h"
#include "FuzzTarget.h"
#include "TPtMesswert.h"

VIREON_FUZZ_TARGET(measvalue) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    ASCIIFile file(in);
    String text;
    file.GetString("Name", text);
    int y, mo, d, h, mi, s;
    file.GetDate("Date", y, mo, d, h, mi, s);
    double values[36];
    file.GetRealArray("Values", values, 36);

    TPtMesswert value;
    if (value.Read(file)) {
        std::ostringstream out;
        ASCIIFile written(out);
        written.SetVersion(2);
        value.Write(written);
        value.GetSpectrum();
    }
    return 0;
}
