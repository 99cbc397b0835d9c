#pragma once
// A measurement value: the published object in which a measurement travels
// to the client applications (the new-measurement notice, the instrument's
// stored measurements). It holds either a remission spectrum of 36 values
// (380 nm to 730 nm in 10 nm steps) or colorimetric L, a, b values, with the
// measuring condition they were taken under.
//
// Its text, titled "MeasValue", is written and read through an ASCIIFile:
//   ID, Info, Date   the base keys (name, information text, date and time)
//   M_Cond           filter and white base, tab-separated; for Lab values
//                    also illuminant and observer
//   Remission        the 36 values (a spectrum), or
//   Lab              L, a and b (colorimetric values)
#include <array>

#include "ColourTypes.h"
#include "objectId.h"

class TPtMesswert : public objectId {
public:
    enum State {
        NoData = 0,        // nothing usable
        RemissionData = 2, // the 36 values are a remission spectrum
        LabData = 4,       // the first three values are L, a and b
    };
    static constexpr int ValueCount = Spectrum::Count;
    using Values = std::array<float, ValueCount>;

    // No data: all values 0.
    TPtMesswert();
    // The spectrum's values, filter and white base.
    explicit TPtMesswert(const Spectrum& spectrum);
    void SetFromSpectrum(const Spectrum& spectrum);
    // The values with filter, white base and surface kind 4.
    Spectrum GetSpectrum() const;

    // Writes the title "MeasValue", the base keys, the measuring condition
    // and the values of the state (no values in state NoData).
    void Write(ASCIIFile& file) const override;
    // False only when a titled text (version 2 and later) is not a
    // "MeasValue"; a text without usable values reads to state NoData.
    bool Read(ASCIIFile& file) override;
    // A 24 x 12 colour swatch: a placeholder without data, the spectrum's
    // colour for a spectrum; false for Lab values.
    bool GetBitmap(QImage& bitmap) const override;
    int GetType() const override { return TypeMeasValue; }

    State GetState() const { return mState; }
    const Values& GetValues() const { return mValues; }
    const ActualFilterClass& GetFilter() const { return mFilter; }
    const WBaseClass& GetWhiteBase() const { return mWhiteBase; }
    const IllumClass& GetIlluminant() const { return mIlluminant; }
    const ObserverClass& GetObserver() const { return mObserver; }

private:
    IllumClass mIlluminant;
    ObserverClass mObserver;
    ActualFilterClass mFilter;
    WBaseClass mWhiteBase;
    Values mValues {};
    State mState = NoData;
};
