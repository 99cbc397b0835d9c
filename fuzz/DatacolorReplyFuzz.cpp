// The Datacolor driver's replies: the instrument's whole output is the
// input. The driver attaches (presence, status, model), reads the device
// information and the status fields; the input's lines also go to the
// measurement-value reader and the device-information parser directly,
// since a measurement needs a calibration first.
#include <string>
#include <vector>

#include "DataColor.h"
#include "FuzzSupport.h"
#include "FuzzTarget.h"

VIREON_FUZZ_TARGET(datacolor_replies) {
    fuzz::Setup();
    DataColor driver;
    driver.AttachPort(std::make_shared<fuzz::BytePort>(data, size));
    driver.ReadDeviceInfo();
    driver.GetSWVersion();
    driver.GetFilter();
    driver.GetApertureFromStatus();
    driver.GetUVFilterFromStatus();
    driver.IsConnected();

    std::vector<String> lines(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') lines.emplace_back();
        else lines.back() += static_cast<char>(data[i]);
    }
    double values[datacolor::kBands];
    datacolor::ParseValues(lines, values, 5, 8);
    datacolor::ParseValues(lines, values, 1 + (size ? data[0] % 8 : 0), size > 1 ? data[1] % 12 : 0);
    DatacolorDeviceInfo info;
    datacolor::ParseDeviceInfo(info, lines.front());
    return 0;
}
