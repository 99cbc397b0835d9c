#pragma once
// Which instrument the user chose: a vendor and a device name. The device
// name is the factory key; the vendor decides the fallback when no family
// registered the name.
#include <string>
#include <utility>
#include <vector>

template <typename E, typename T> class EnumConverter;

// 0 the server's own families and the driver-library instruments,
// 1 Datacolor, 2 and 3 vendors without devices.
using InstrumentVendor = int;

class InstrumentSelection {
public:
    InstrumentSelection() = default;
    InstrumentSelection(InstrumentVendor vendor, const std::string& device) : mVendor(vendor), mDevice(device) {}

    void SetVendor(InstrumentVendor vendor) { mVendor = vendor; }
    InstrumentVendor GetVendor() const { return mVendor; }
    // Through the vendor table in the current language; an unknown text
    // throws EnumConverterException and leaves the vendor as it was.
    void SetVendorText(const std::string& text);
    std::string GetVendorText() const;

    void SetDevice(const std::string& device) { mDevice = device; }
    std::string GetDevice() const { return mDevice; }

    // User ini "Settings" "Vendor" and "Device". Texts written in another
    // shipped language are recognised and turned into the current one, so a
    // change of language keeps the choice.
    static InstrumentSelection Load();
    void Save() const;
    void SaveEmpty() const;

    bool operator==(const InstrumentSelection&) const = default;

private:
    InstrumentVendor mVendor = 0;
    std::string mDevice;
};

// The vendors in table order with their text entries of "QMTEinstellung".
struct VendorText {
    InstrumentVendor vendor;
    int textIndex;
};
const std::vector<VendorText>& VendorTexts();

// The vendor table of EnumConverter: the vendors with their texts in the
// language current when the table is first used.
template <typename E, typename T> struct EnumConverterFill;
template <> struct EnumConverterFill<InstrumentVendor, std::string> {
    static void Fill(std::vector<std::pair<InstrumentVendor, std::string>>& table);
};
using VendorConverter = EnumConverter<InstrumentVendor, std::string>;
