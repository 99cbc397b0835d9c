/*
 * Answers each identity query by a fresh request to the scanning table, converting the raw reply
 * to text.
 */
#include "TalvexScan.h"

#include <cstdint>

#include "AssertFailed.h"
#include "Latin1.h"
#include "QMTxx.h"

namespace {

QMTxx* AsQMT(QMTDevice* device) {
    QMTxx* plQMT = dynamic_cast<QMTxx*>(device);
    VIREON_ASSERT(plQMT != 0);
    return plQMT;
}

}  // namespace

std::string TalvexScan::GetDeviceName() {
    QMTxx* qmt = AsQMT(mDevice);
    // One byte more than the 18 converted below, zeroed beforehand; the version buffer follows the
    // same pattern with 13 and 12.
    char name[19] = {};
    if (!qmt || !qmt->ScanReadModelName(name)) return "";
    return Latin1ToUtf8(name, 18);
}

std::string TalvexScan::GetSerialNumber() {
    QMTxx* qmt = AsQMT(mDevice);
    unsigned short words[2] = {};
    if (!qmt || !qmt->ScanCommand31(words)) return "";
    // The low word comes first: words 5 and 1 give 1 * 65536 + 5 = 65541.
    return std::to_string(static_cast<uint32_t>(words[1]) * 65536u + words[0]);
}

std::string TalvexScan::GetFirmwareVersion() {
    QMTxx* qmt = AsQMT(mDevice);
    char version[13] = {};
    if (!qmt || !qmt->ScanReadVersion(version)) return "";
    return Latin1ToUtf8(version, 12);
}
