#pragma once
// The colour value types that measurements carry: filter, white base,
// illuminant, observer, density standard, the physical and measuring
// conditions, and the 36-value spectrum (380 nm to 730 nm in 10 nm steps).
// Plain values; each holds the numeric type code that the instruments and the
// client protocol use.
#include <array>
#include <cstddef>

#include "String.h"

// Filter code of a measurement: 1 to 11, 0 when unknown.
enum ValueFilterType : int {
    FilterUnknown = 0,
    FilterNone = 1,
    FilterPolarisation = 2,
};

class ActualFilterClass {
public:
    ActualFilterClass() = default;
    explicit ActualFilterClass(int type) : mType(static_cast<ValueFilterType>(type)) {}
    // geometry: the measuring geometry the filter belongs to (0 45/0,
    // 1 sphere, 2 the third kind some driver libraries report).
    ActualFilterClass(int type, int geometry) : mType(static_cast<ValueFilterType>(type)), mGeometry(geometry) {}
    ValueFilterType GetType() const { return mType; }
    int GetGeometry() const { return mGeometry; }
    // The filter's name as files and the user ini keep it; no name is a part
    // of another, so a name search inside a text finds one filter.
    String GetName() const { return Name(mType); }
    static String Name(int type);
    static constexpr int MaxType = 11;
    bool operator==(const ActualFilterClass&) const = default;

private:
    ValueFilterType mType = FilterUnknown;
    int mGeometry = 0;
};

class WBaseClass {
public:
    WBaseClass() = default;
    explicit WBaseClass(int type) : mType(type) {}
    int GetType() const { return mType; }
    String GetName() const { return Name(mType); }
    static String Name(int type);   // types 0 and 1
    bool operator==(const WBaseClass&) const = default;

private:
    int mType = 0;
};

class IllumClass {
public:
    // Type 23 is a daylight illuminant given by its temperature in hundreds
    // of kelvin (the "D" number).
    static constexpr int Daylight = 23;
    IllumClass() = default;
    IllumClass(int type, int temperature) : mType(type), mTemperature(temperature) {}
    int GetType() const { return mType; }
    int GetTemperature() const { return mTemperature; }
    // The illuminant's name as measurement texts keep it; the temperature
    // only matters for the daylight type ("D" and the number). The names
    // that texts are searched for (types 0 to 3, 8 to 11, 24 to 35) are no
    // part of one another nor of a "D" number.
    String GetName() const { return Name(mType, mTemperature); }
    static String Name(int type, int temperature);
    static constexpr int MaxType = 35;
    bool operator==(const IllumClass&) const = default;

private:
    int mType = 0;
    int mTemperature = 65;
};

class ObserverClass {
public:
    ObserverClass() = default;
    explicit ObserverClass(int type) : mType(type) {}   // 0: 2 degree, 1: 10 degree
    int GetType() const { return mType; }
    String GetName() const { return mType == 1 ? "10 degree" : "2 degree"; }
    bool operator==(const ObserverClass&) const = default;

private:
    int mType = 0;
};

class DStdClass {
public:
    DStdClass() = default;
    explicit DStdClass(int type) : mType(type) {}
    int GetType() const { return mType; }
    bool operator==(const DStdClass&) const = default;

private:
    int mType = 0;
};

class PhysicalConditions {
public:
    PhysicalConditions() = default;
    PhysicalConditions(ActualFilterClass filter, WBaseClass whiteBase, int surfaceType)
        : mFilter(filter), mWhiteBase(whiteBase), mSurfaceType(surfaceType) {}
    const ActualFilterClass& GetFilter() const { return mFilter; }
    void SetFilter(ActualFilterClass filter) { mFilter = filter; }
    const WBaseClass& GetWhiteBase() const { return mWhiteBase; }
    void SetWhiteBase(WBaseClass whiteBase) { mWhiteBase = whiteBase; }
    int GetSurfaceType() const { return mSurfaceType; }
    bool operator==(const PhysicalConditions&) const = default;

private:
    ActualFilterClass mFilter;
    WBaseClass mWhiteBase;
    int mSurfaceType = 4;
};

class MeasuringCondition {
public:
    MeasuringCondition() = default;
    MeasuringCondition(IllumClass illuminant, ObserverClass observer, DStdClass densityStandard,
                       PhysicalConditions physical)
        : mIlluminant(illuminant), mObserver(observer), mDensityStandard(densityStandard), mPhysical(physical) {}
    const IllumClass& GetIlluminant() const { return mIlluminant; }
    const ObserverClass& GetObserver() const { return mObserver; }
    const DStdClass& GetDensityStandard() const { return mDensityStandard; }
    const PhysicalConditions& GetPhysicalConditions() const { return mPhysical; }
    void SetPhysicalConditions(const PhysicalConditions& physical) { mPhysical = physical; }
    bool operator==(const MeasuringCondition&) const = default;

private:
    IllumClass mIlluminant;
    ObserverClass mObserver;
    DStdClass mDensityStandard;
    PhysicalConditions mPhysical;
};

class Spectrum {
public:
    static constexpr int Count = 36;
    static constexpr int FirstWavelength = 380;
    static constexpr int Step = 10;
    using Values = std::array<float, Count>;

    Spectrum() { mValues.fill(0.0f); }
    Spectrum(const float* values, const PhysicalConditions& conditions) : mConditions(conditions) {
        for (int i = 0; i < Count; ++i) mValues[i] = values[i];
    }
    Spectrum(const Values& values, const PhysicalConditions& conditions) : mValues(values), mConditions(conditions) {}

    float& operator[](size_t i) { return mValues.at(i); }
    float operator[](size_t i) const { return mValues.at(i); }
    // The value at a wavelength of the grid (380, 390, ... 730 nm).
    float AtWavelength(int nm) const { return mValues.at(static_cast<size_t>((nm - FirstWavelength) / Step)); }
    const Values& GetValues() const { return mValues; }
    Values& GetValues() { return mValues; }

    const PhysicalConditions& GetPhysicalConditions() const { return mConditions; }
    void SetPhysicalConditions(const PhysicalConditions& conditions) { mConditions = conditions; }
    bool operator==(const Spectrum&) const = default;

private:
    Values mValues;
    PhysicalConditions mConditions;
};
