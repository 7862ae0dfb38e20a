// A shared object carrying a version note, for the version reader's tests.
#include "platform/version_note.h"

TAVORIN_FILE_VERSION_NOTE("9.8.7.6-test");

extern "C" int version_fixture_answer();
extern "C" int version_fixture_answer() { return 42; }
