#pragma once
// What the program knows about one model of the line: its protocol variant,
// its measuring geometry and whether it takes exchangeable physical filters.
class OrvanaDeviceConfiguration {
public:
    OrvanaDeviceConfiguration() = default;
    OrvanaDeviceConfiguration(int protocol, int geometry, bool canChangePhysicalFilter)
        : protocol(protocol), geometry(geometry), canChangePhysicalFilter(canChangePhysicalFilter) {}

    // 1: the T42 protocol; 2: the T72 protocol (also the sphere models).
    int GetProtocol() const { return protocol; }
    // 0: 45/0; 1: sphere.
    int GetGeometry() const { return geometry; }
    bool CanChangePhysicalFilter() const { return canChangePhysicalFilter; }

private:
    int protocol = 0;
    int geometry = 0;
    bool canChangePhysicalFilter = false;
};
