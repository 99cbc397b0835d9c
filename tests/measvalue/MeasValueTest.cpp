/*
 * Checks how measurement values become text and come back, and how they behave as objects. Most
 * tests build a TPtMesswert from a Spectrum or from a hand-written text, pass it through
 * ObjectText and ASCIIFile, and compare state, conditions and values afterwards. Success of Read
 * and the state it leaves are separate things: a text can be read successfully and still give a
 * value without data. The remaining tests cover the base objectId, the reference count and the
 * small colour swatch.
 */
#include <QImage>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "ASCIIFile.h"
#include "TPtMesswert.h"

namespace {

// A line break at the end of the text adds no empty entry, so a size check on the result counts
// the written lines alone.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Reads a text into a fresh measurement value; the read's result in `ok`.
TPtMesswert ReadText(const std::string& text, bool* ok = nullptr) {
    std::istringstream in(text);
    ASCIIFile file(in);
    TPtMesswert value;
    const bool result = value.Read(file);
    if (ok) *ok = result;
    return value;
}

// Repeats one value 36 times, the number a remission line needs. The value is passed as text so
// that a caller can also put in something that is no number, such as "x".
std::string Remission36(const char* value = "0.5") {
    std::string line = "Remission=";
    for (int i = 0; i < 36; ++i) line += std::string(i ? " " : "") + value;
    return line + "\n";
}

Spectrum Sample(int filter, int whiteBase) {
    Spectrum s;
    // Values that no short decimal text gives exactly.
    for (int i = 0; i < 36; ++i) s[i] = 1.0f / static_cast<float>(i + 3) + 1e-7f * static_cast<float>(i);
    s[35] = 123.456f;
    // The third condition is 4 because that is what a measurement value hands back whatever it was
    // given; DefaultsAndSpectrumConversion shows a 7 coming back as 4. Another number here would
    // break the comparison of whole spectra in the round trip.
    s.SetPhysicalConditions(PhysicalConditions(ActualFilterClass(filter), WBaseClass(whiteBase), 4));
    return s;
}

TEST(MeasValue, WritesTheMeasValueLayout) {
    TPtMesswert value(Sample(FilterPolarisation, 1));
    value.SetName("Probe 1");
    value.SetDate(QDate(2024, 3, 5));
    value.SetTime(QTime(7, 8, 9));
    const auto lines = Lines(ObjectText(value, 2));
    // Version line, title, four lines of text keys and the remission line make seven.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "ASCIIFile 2");
    EXPECT_EQ(lines[1], "[MeasValue]");
    EXPECT_EQ(lines[2], "ID=Probe 1");
    EXPECT_EQ(lines[3], "Info=");
    EXPECT_EQ(lines[4], "Date=2024-03-05 07:08:09");
    EXPECT_EQ(lines[5], "M_Cond=Polarisation filter\tAbsolute white");
    ASSERT_EQ(lines[6].rfind("Remission=", 0), 0u);
    // "Remission=" has ten characters, so the numbers start at position 10. Extraction stops at
    // the first thing that is no number, so a broken value would lower the count.
    std::istringstream numbers(lines[6].substr(10));
    int count = 0;
    for (double v; numbers >> v;) ++count;
    EXPECT_EQ(count, 36);
}

TEST(MeasValue, RoundTripKeepsEverything) {
    // Starts at 1 because type 0 is what reading gives when it recognises no filter, as the cases
    // of ReadingTexts show.
    for (int filter = 1; filter <= ActualFilterClass::MaxType; ++filter)
        for (int whiteBase = 0; whiteBase <= 1; ++whiteBase) {
            const Spectrum spectrum = Sample(filter, whiteBase);
            TPtMesswert original(spectrum);
            // Tab, line break and backslash all have a meaning in the layout, and the tab also
            // separates the parts of the M_Cond line. The name must come back unharmed by either
            // use.
            original.SetName("Probe\t7\nzweite Zeile \\ \xc3\xa4");
            original.SetInfo("Info = [x]");
            original.SetDate(QDate(1999, 12, 31));
            original.SetTime(QTime(23, 59, 58));

            bool ok = false;
            const TPtMesswert read = ReadText(ObjectText(original, 2), &ok);
            ASSERT_TRUE(ok);
            EXPECT_EQ(read.GetState(), TPtMesswert::RemissionData);
            // The floats are compared for equality, without a tolerance. The text therefore has to
            // carry enough digits to restore each of them exactly.
            EXPECT_EQ(read.GetValues(), original.GetValues());
            EXPECT_EQ(read.GetSpectrum(), spectrum) << filter << " " << whiteBase;
            EXPECT_EQ(read.GetName(), original.GetName());
            EXPECT_EQ(read.GetInfo(), original.GetInfo());
            EXPECT_EQ(read.GetDate(), original.GetDate());
            EXPECT_EQ(read.GetTime(), original.GetTime());
        }
}

TEST(MeasValue, LabValuesRoundTripForEveryNamedIlluminantAndObserver) {
    // D names are given as text because their number is part of the name; they read back as type
    // 23 with that number, so D50 is IllumClass(23, 50). The loop adds the names of the other
    // types and leaves out 4 to 7 and 12 to 23. D30 and D330 lie towards the ends of the accepted
    // numbers: ReadingTexts shows D25 and D400 refused.
    std::vector<std::string> illuminants = {"D50", "D30", "D330"};
    for (int type = 0; type <= IllumClass::MaxType; ++type)
        if (!((type >= 4 && type <= 7) || (type >= 12 && type <= 23))) illuminants.push_back(IllumClass::Name(type, 65));
    for (const auto& illuminant : illuminants)
        for (const char* observer : {"2 degree", "10 degree"}) {
            // Lab values need four parts separated by tabs: filter, white base, illuminant and
            // observer. The text has no version line, so it counts as version 1 and may go without
            // a title.
            const TPtMesswert lab = ReadText(std::string("M_Cond=UV filter\tRelative white\t") + illuminant + "\t" +
                                             observer + "\nLab=50.5 -10.25 20\n");
            ASSERT_EQ(lab.GetState(), TPtMesswert::LabData) << illuminant;
            // The second pass reads what the value itself writes, now as version 2 with a title.
            // Comparing both results shows that nothing is lost between reading and writing.
            const TPtMesswert again = ReadText(ObjectText(lab, 2));
            EXPECT_EQ(again.GetState(), TPtMesswert::LabData) << illuminant;
            EXPECT_EQ(again.GetIlluminant(), lab.GetIlluminant()) << illuminant;
            EXPECT_EQ(again.GetIlluminant().GetName(), illuminant);
            EXPECT_EQ(again.GetObserver(), lab.GetObserver());
            EXPECT_EQ(again.GetFilter().GetType(), 4);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(again.GetValues()[i], lab.GetValues()[i]);
        }
}

TEST(MeasValue, ReadingTexts) {
    const std::string good = "M_Cond=No filter\tRelative white\n";
    const std::string lab = "M_Cond=No filter\tRelative white\t";
    // One text with what reading it should give. The fields after the result matter only if the
    // result is true, since the loop skips them otherwise.
    struct Case {
        const char* name;
        std::string text;
        bool result;
        int state;
        int filter;
        IllumClass illuminant;
        int observer;
    };
    // A default illuminant is what a value reports when its text gave it none.
    const IllumClass none;
    // State 0 means no data, 2 remission and 4 Lab. A Lab line counts only with three values, a
    // known illuminant and a known observer. If it fails, the filter is kept and a remission line
    // can still take its place: "Lab of two values" ends with state 2. An unknown white base also
    // drops the filter, so "UV filter" with "Grey" gives filter 0 while the remission values stay.
    // Without any M_Cond line the values are dropped as well.
    const std::vector<Case> cases = {
        {"version 1 needs no title", good + Remission36(), true, 2, 1, none, 0},
        {"version 2 needs the title", "ASCIIFile 2\n" + good + Remission36(), false, 0, 0, none, 0},
        {"another title", "ASCIIFile 2\n[Other]\n" + good + Remission36(), false, 0, 0, none, 0},
        {"titled", "ASCIIFile 2\n[MeasValue]\n" + good + Remission36(), true, 2, 1, none, 0},
        {"unknown filter", "M_Cond=Mystery\tAbsolute white\n" + Remission36(), true, 2, 0, none, 0},
        {"unknown white base", "M_Cond=UV filter\tGrey\n" + Remission36(), true, 2, 0, none, 0},
        {"no measuring condition", Remission36(), true, 0, 0, none, 0},
        {"no values", good, true, 0, 1, none, 0},
        {"35 values", good + "Remission=1 2 3\n", true, 0, 1, none, 0},
        {"bad number", good + Remission36("x"), true, 0, 1, none, 0},
        {"Lab, named illuminant", lab + "Illuminant C\t2 degree\nLab=50 10 -20\n", true, 4, 1, IllumClass(2, 65), 0},
        {"Lab, D50", lab + "D50\t10 degree\nLab=50 10 -20\n", true, 4, 1, IllumClass(23, 50), 1},
        {"Lab wins over remission", lab + "D65\t2\nLab=1 2 3\n" + Remission36(), true, 4, 1, IllumClass(23, 65), 0},
        {"Lab, D25", lab + "D25\t2 degree\nLab=50 10 -20\n", true, 0, 1, none, 0},
        {"Lab, D400", lab + "D400\t2 degree\nLab=50 10 -20\n", true, 0, 1, none, 0},
        {"Lab, D alone", lab + "D\t2 degree\nLab=50 10 -20\n", true, 0, 1, none, 0},
        {"Lab, unknown observer", lab + "D50\tnone\nLab=50 10 -20\n", true, 0, 1, none, 0},
        {"Lab, three tokens", lab + "D50\nLab=50 10 -20\n", true, 0, 1, none, 0},
        {"Lab of two values", lab + "D50\t2\nLab=50 10\n" + Remission36(), true, 2, 1, none, 0},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected result, so the check cannot pass unless ReadText
        // really sets it.
        bool ok = !c.result;
        const TPtMesswert value = ReadText(c.text, &ok);
        EXPECT_EQ(ok, c.result) << c.name;
        if (!c.result) continue;
        EXPECT_EQ(value.GetState(), c.state) << c.name;
        EXPECT_EQ(value.GetFilter().GetType(), c.filter) << c.name;
        EXPECT_EQ(value.GetIlluminant(), c.illuminant) << c.name;
        EXPECT_EQ(value.GetObserver().GetType(), c.observer) << c.name;
        // Picks out the Illuminant C case, whose text gives 50 10 -20. The numbers would not fit
        // all Lab cases, as one of them uses 1 2 3.
        if (c.state == TPtMesswert::LabData && c.illuminant == IllumClass(2, 65)) {
            EXPECT_EQ(value.GetValues()[0], 50.0f);
            EXPECT_EQ(value.GetValues()[2], -20.0f);
        }
        // All cases that end as remission use the default line of 0.5, so the last of the 36
        // values shows that the whole line was taken.
        if (c.state == TPtMesswert::RemissionData) {
            EXPECT_EQ(value.GetValues()[35], 0.5f) << c.name;
        }
    }
}

// If one name were contained in another, a search for the shorter one would also hit a text with
// the longer one, and the result would depend on the order of the search. A new illuminant name
// has to keep this rule.
TEST(MeasValue, SearchedIlluminantNamesAreNoPartOfOneAnother) {
    std::vector<std::string> names;
    for (int type = 0; type <= IllumClass::MaxType; ++type)
        if (!((type >= 4 && type <= 7) || (type >= 12 && type <= 23))) names.push_back(IllumClass::Name(type, 65));
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t j = 0; j < names.size(); ++j) {
            if (i != j) {
                EXPECT_EQ(names[j].find(names[i]), std::string::npos) << names[i] << " in " << names[j];
            }
        }
        // The names made of D and a number are checked too: no fixed name may turn up inside D30
        // to D330.
        for (int n = 30; n <= 330; ++n) EXPECT_EQ(("D" + std::to_string(n)).find(names[i]), std::string::npos);
    }
}

TEST(MeasValue, BaseObjectWritesItsKeysWithoutTitle) {
    objectId root;
    root.SetName("QMT");
    root.SetDate(QDate(2020, 1, 2));
    root.SetTime(QTime(3, 4, 5));
    // An empty info text still gets its line. The base class writes the version line but no title,
    // so a derived class has to bring its own, as the measurement value does with [MeasValue].
    EXPECT_EQ(ObjectText(root, 2), "ASCIIFile 2\nID=QMT\nInfo=\nDate=2020-01-02 03:04:05\n");
    EXPECT_EQ(root.GetType(), 5);
    EXPECT_EQ(TPtMesswert().GetType(), 6);
    std::vector<std::shared_ptr<objectId>> children;
    // All 41 flags are set here, and a measurement value still has no children and matches none of
    // them.
    EXPECT_FALSE(TPtMesswert().GetChildren(children, FlagSet(-1, 41)));
    EXPECT_FALSE(TPtMesswert().Match(FlagSet(-1, 41)));
    EXPECT_TRUE(children.empty());
}

TEST(MeasValue, DefaultsAndSpectrumConversion) {
    const TPtMesswert empty;
    EXPECT_EQ(empty.GetState(), TPtMesswert::NoData);
    for (float v : empty.GetValues()) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(empty.GetName(), "");
    EXPECT_TRUE(empty.GetDate().isValid());
    // The text stores whole seconds. A default time with milliseconds would not equal itself after
    // writing and reading.
    EXPECT_EQ(empty.GetTime().msec(), 0);

    Spectrum s = Sample(3, 1);
    s.SetPhysicalConditions(PhysicalConditions(ActualFilterClass(3), WBaseClass(1), 7));
    TPtMesswert value;
    value.SetFromSpectrum(s);
    EXPECT_EQ(value.GetState(), TPtMesswert::RemissionData);
    EXPECT_EQ(value.GetSpectrum().GetValues(), s.GetValues());
    // The filter and the white base survive the conversion, but the third condition comes back as
    // 4 and not as the 7 that was set.
    EXPECT_EQ(value.GetSpectrum().GetPhysicalConditions(), PhysicalConditions(ActualFilterClass(3), WBaseClass(1), 4));
}

// Reports its own destruction through a flag owned by the test. The flag must outlive the object.
struct Probe : objectId {
    explicit Probe(bool* deleted) : mDeleted(deleted) {}
    ~Probe() override { *mDeleted = true; }
    bool* mDeleted;
};

TEST(MeasValue, ReferenceCount) {
    bool deleted = false;
    auto* object = new Probe(&deleted);
    // A new object starts with a count of 1. AddRef returns the count before the call and Release
    // the count after it: two AddRefs give 1 and 2 and leave the count at 3, and the Release that
    // follows returns 2.
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(object->Release(), 2);

    // A copy is a new object with a count of its own.
    bool copyDeleted = false;
    auto* copy = new Probe(*object);
    // The copy took over the pointer to the first flag. Without this line its destruction would
    // set the flag of the original, which is still alive.
    copy->mDeleted = &copyDeleted;
    // A single Release brings the copy to 0 and deletes it, although the original stood at 2 when
    // it was copied. The pointer must not be used after this.
    EXPECT_EQ(copy->Release(), 0);
    EXPECT_TRUE(copyDeleted);

    EXPECT_EQ(object->Release(), 1);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_TRUE(deleted);

    // Shared pointers own theirs: Release does not delete it under them.
    bool sharedDeleted = false;
    auto shared = std::make_shared<Probe>(&sharedDeleted);
    // The count reaches 0 here as well, but the object stays alive until the last shared pointer
    // lets go of it. Deleting it in Release would destroy it twice.
    EXPECT_EQ(shared->Release(), 0);
    EXPECT_FALSE(sharedDeleted);
    shared.reset();
    EXPECT_TRUE(sharedDeleted);
}

TEST(MeasValue, Swatch) {
    const QRgb white = qRgb(255, 255, 255), black = qRgb(0, 0, 0);
    QImage image;
    ASSERT_TRUE(TPtMesswert().GetBitmap(image));
    ASSERT_EQ(image.size(), QSize(24, 12));
    struct Pixel {
        int x, y;
        QRgb colour;
    };
    // Without data the picture has a white margin one pixel wide, a black frame with corners at
    // 1,1 and 22,10, and a black mark in the white middle. The mask drops the alpha byte, so the
    // image format makes no difference to the comparison.
    for (const Pixel& p : {Pixel {0, 0, white}, Pixel {1, 1, black}, Pixel {22, 10, black}, Pixel {23, 11, white},
                           Pixel {5, 5, white}, Pixel {10, 6, black}, Pixel {14, 6, black}, Pixel {15, 6, white}})
        EXPECT_EQ(image.pixel(p.x, p.y) & 0xffffff, p.colour & 0xffffff) << p.x << "," << p.y;

    // Fills a spectrum from a function of the wavelength, in steps of 10 nm from 380 to 730, and
    // returns the colour at the centre of the swatch, clear of margin and frame.
    auto colourOf = [](auto value) {
        Spectrum s;
        for (int i = 0; i < 36; ++i) s[i] = value(380 + 10 * i);
        QImage swatch;
        EXPECT_TRUE(TPtMesswert(s).GetBitmap(swatch));
        EXPECT_EQ(swatch.size(), QSize(24, 12));
        return QColor(swatch.pixel(12, 6));
    };
    const QColor whiteSwatch = colourOf([](int) { return 1.0f; });
    // Full remission at all wavelengths has to come out nearly white; the limit of 245 leaves room
    // for rounding in the colour conversion.
    EXPECT_GE(std::min({whiteSwatch.red(), whiteSwatch.green(), whiteSwatch.blue()}), 245);
    EXPECT_EQ(colourOf([](int) { return 100.0f; }), whiteSwatch);   // percent
    EXPECT_EQ(colourOf([](int) { return 0.0f; }), QColor(0, 0, 0));
    // Remission is high from index 22 on, since 380 + 10 * 22 = 600 nm. Red must lead green and
    // blue by more than 60 steps.
    const QColor red = colourOf([](int nm) { return nm >= 600 ? 0.9f : 0.05f; });
    EXPECT_GT(red.red(), red.green() + 60);
    EXPECT_GT(red.red(), red.blue() + 60);

    // Lab values have no swatch.
    const TPtMesswert lab = ReadText("M_Cond=No filter\tRelative white\tD50\t2\nLab=50 0 0\n");
    // The odd size of 5 by 5 differs from that of a swatch, so a refused call that still replaced
    // the image would be noticed.
    QImage untouched(5, 5, QImage::Format_RGB32);
    EXPECT_FALSE(lab.GetBitmap(untouched));
    EXPECT_EQ(untouched.size(), QSize(5, 5));
}

}  // namespace
