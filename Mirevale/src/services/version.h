// The program's own file version.
#pragma once

namespace mirevale {

// The program file's version text ("1.0.0.1"), as its version note holds it.
const char* programFileVersion();

}  // namespace mirevale
