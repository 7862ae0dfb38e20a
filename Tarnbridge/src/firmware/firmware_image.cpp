// Placeholder: the image checks refuse every image until they are written.
#include "firmware/firmware_image.h"

namespace tarnbridge {

std::uint32_t firmwareCrc32(const std::uint8_t*, std::size_t, std::uint32_t crc) { return crc; }
EndpointImageInfo checkEndpointImage(const std::uint8_t*, std::size_t) { return {}; }
std::size_t endpointSendLength(const std::uint8_t*, std::size_t, int) { return 0; }
bool checkDlvkImage(const std::uint8_t*, std::size_t) { return false; }
bool checkZoneControllerImage(const std::uint8_t*, std::size_t) { return false; }

}  // namespace tarnbridge
