#include "records/config_record.h"

#include <cstdio>
#include <cstring>

namespace tarnbridge {

int icomConfigLength(uint8_t version, uint8_t sub) {
    switch (version) {
    case 3:
        if (sub == 66 || sub >= 68) return 117;
        if (sub == 4 || sub == 67) return 44;
        return 42;
    case 4:
        return 144;
    case 5:
        return sub <= 2 ? 144 : 192;
    case 6:
        return 512;
    case 7:
        return sub == 0 ? 512 : 1024;
    case 8:
        return 1024;
    default:
        return 42;
    }
}

namespace {
std::string boundedText(const uint8_t* record, size_t size, size_t offset, size_t limit) {
    if (size <= offset) return {};
    size_t room = size - offset < limit ? size - offset : limit;
    const char* p = reinterpret_cast<const char*>(record + offset);
    return std::string(p, strnlen(p, room));
}
}  // namespace

std::string recordName(const uint8_t* record, size_t size) {
    return boundedText(record, size, icom::kName, icom::kNameSize);
}

std::string recordPassword(const uint8_t* record, size_t size) {
    return boundedText(record, size, icom::kPassword, icom::kPasswordSize);
}

uint32_t recordFirmwareNumber(const uint8_t* r) {
    return uint32_t(r[icom::kVersion]) << 24 | uint32_t(r[icom::kSubVersion]) << 16 |
           uint32_t(r[icom::kFirmwareThird]) << 8 | uint32_t(r[icom::kFirmwareBuild]);
}

}  // namespace tarnbridge
