#include "services/version.h"

#include "platform/version_note.h"

// The program file's version, readable from the file (fileVersionText,
// `readelf -n`).
TAVORIN_FILE_VERSION_NOTE(MIREVALE_FILE_VERSION);

namespace mirevale {

const char* programFileVersion() { return MIREVALE_FILE_VERSION; }

}  // namespace mirevale
