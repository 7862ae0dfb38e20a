// The language file reader over arbitrary bytes.
#include "texts/language.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mirevale::LanguageFile lf;
  std::string error;
  mirevale::parseLanguageText(std::string_view(reinterpret_cast<const char*>(data), size), lf, error);
  return 0;
}
