/*
 * Sets the measuring condition exactly as the base class does, but reads it back through
 * QueryCondition alone, since a 45/0 instrument has no specular state to ask for.
 */
#include "OrvanaT42Measurement.h"

#include "LogFile.h"
#include "OrvanaProtocol.h"
#include "OrvanaSerialPort.h"

OrvanaT42Measurement::OrvanaT42Measurement(std::shared_ptr<OrvanaSerialPort> port, int geometry)
    : OrvanaMeasurement(std::move(port), geometry) {}

bool OrvanaT42Measurement::SetMeasuringCondition(MeasuringCondition condition) {
    return OrvanaMeasurement::SetMeasuringCondition(condition);
}

MeasuringCondition OrvanaT42Measurement::GetMeasuringCondition() {
    AutoLog log("OVMeasurement - GetMeasuringCondition", kLogSection);
    return QueryCondition();
}
