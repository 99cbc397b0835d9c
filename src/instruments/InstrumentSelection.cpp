/*
 * Stores the chosen vendor and device in the user ini as display texts and turns them back into a
 * selection. Loading tries the vendor converter first and compares the text with the other
 * languages only when that throws; the device name goes through a similar two-stage match against
 * the texts the families list. The vendor table feeds both the converter and the fallback, so a
 * vendor must be listed there to be saved or recognised.
 */
#include "InstrumentSelection.h"

#include <exception>

#include "Config.h"
#include "EnumConverter.h"
#include "InstrumentFamilies.h"
#include "Language.h"
#include "LocalisedText.h"

namespace {

const char* const kSettings = "Settings";
const char* const kVendor = "Vendor";
const char* const kDevice = "Device";
const char* const kVendorSegment = "QMTEinstellung";

// A stored device name that is a language text of some family becomes that
// text in the current language.
std::string CurrentDeviceName(const std::string& device) {
    if (device.empty()) return device;
    std::vector<LocalisedName> names;
    for (const InstrumentFamily& family : InstrumentFamilies())
        names.insert(names.end(), family.localisedIds.begin(), family.localisedIds.end());
    for (const VendorFamily& family : VendorFamilies())
        names.insert(names.end(), family.localisedNames.begin(), family.localisedNames.end());
    // The current language is compared first across all names because this needs no language
    // switch; the loop below goes through every language for each name it tests.
    for (const LocalisedName& name : names)
        if (TextSegment(name.segment)[name.index] == device) return device;
    for (const LocalisedName& name : names)
        if (IsTextInAnyLanguage(device, name.segment, name.index)) return TextSegment(name.segment)[name.index];
    // A name that matches no listed text is kept unchanged, so it can still serve as a factory
    // key.
    return device;
}

}  // namespace

const std::vector<VendorText>& VendorTexts() {
    // The pair carries the link, not the position or a common offset: vendor 2 has text 13, while
    // vendor 1 has text 15.
    static const std::vector<VendorText> texts = {{0, 10}, {2, 13}, {1, 15}, {3, 14}};
    return texts;
}

void EnumConverterFill<InstrumentVendor, std::string>::Fill(std::vector<std::pair<InstrumentVendor, std::string>>& table) {
    TextSegment segment(kVendorSegment);
    for (const VendorText& entry : VendorTexts()) table.emplace_back(entry.vendor, segment[entry.textIndex]);
}

void InstrumentSelection::SetVendorText(const std::string& text) { mVendor = VendorConverter(text).ToEnum(); }

std::string InstrumentSelection::GetVendorText() const { return VendorConverter(mVendor).ToText(); }

InstrumentSelection InstrumentSelection::Load() {
    InstrumentSelection selection;
    UserConfig& ini = UserConfig::Instance();
    const std::string vendorText = ini.ReadKey(kSettings, kVendor, "");
    try {
        selection.SetVendorText(vendorText);
    } catch (const std::exception&) {
        // Vendor 0 remains when no language matches the stored text, so loading still yields a
        // usable selection instead of passing the exception on.
        selection.mVendor = 0;
        for (const VendorText& entry : VendorTexts()) {
            if (IsTextInAnyLanguage(vendorText, kVendorSegment, entry.textIndex)) {
                selection.mVendor = entry.vendor;
                break;
            }
        }
    }
    selection.mDevice = CurrentDeviceName(ini.ReadKey(kSettings, kDevice, ""));
    return selection;
}

void InstrumentSelection::Save() const {
    UserConfig& ini = UserConfig::Instance();
    ini.WriteKey(kSettings, kVendor, GetVendorText());
    ini.WriteKey(kSettings, kDevice, mDevice);
}

// Blanks only the stored keys; the selection held in this object stays as it is.
void InstrumentSelection::SaveEmpty() const {
    UserConfig& ini = UserConfig::Instance();
    ini.WriteKey(kSettings, kVendor, "");
    ini.WriteKey(kSettings, kDevice, "");
}
