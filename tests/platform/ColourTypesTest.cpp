/*
 * Checks that the filter and white base names can be told apart inside a longer text, and that a
 * spectrum finds its values by wavelength and keeps its measuring conditions.
 */
#include <gtest/gtest.h>

#include "ColourTypes.h"

namespace {

// Measurement texts are parsed by searching the names inside a text, so no
// name may be part of another.
TEST(ColourTypes, NoNameIsPartOfAnother) {
    std::vector<std::string> filters, whiteBases;
    for (int t = 1; t <= ActualFilterClass::MaxType; ++t) filters.push_back(ActualFilterClass(t).GetName());
    for (int t = 0; t <= 1; ++t) whiteBases.push_back(WBaseClass(t).GetName());
    for (const auto* names : {&filters, &whiteBases})
        for (size_t i = 0; i < names->size(); ++i)
            for (size_t j = 0; j < names->size(); ++j) {
                // A name always contains itself, so only different entries are compared, in both
                // directions.
                if (i != j) {
                    EXPECT_EQ((*names)[j].find((*names)[i]), std::string::npos) << (*names)[i];
                }
            }
}

TEST(ColourTypes, SpectrumGrid) {
    float values[Spectrum::Count];
    // Each value equals its index: 550 gives (550 - 380) / 10 = 17 and 730 gives 35, the last of
    // 36 values.
    for (int i = 0; i < Spectrum::Count; ++i) values[i] = static_cast<float>(i);
    Spectrum s(values, PhysicalConditions(ActualFilterClass(FilterPolarisation), WBaseClass(1), 4));
    EXPECT_EQ(s.AtWavelength(380), 0.0f);
    EXPECT_EQ(s.AtWavelength(550), 17.0f);
    EXPECT_EQ(s.AtWavelength(730), 35.0f);
    EXPECT_EQ(s.GetPhysicalConditions().GetFilter().GetType(), FilterPolarisation);
    EXPECT_THROW(s[36], std::out_of_range);
    EXPECT_EQ(Spectrum(), Spectrum());
    EXPECT_NE(Spectrum(), s);
}

}  // namespace
