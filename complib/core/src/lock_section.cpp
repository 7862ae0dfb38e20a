#include "complib/core/lock_section.h"

namespace complib {

LockSection::~LockSection() {
  // Wait for a thread that still holds the lock before it goes away.
  cs_.enter();
  cs_.leave();
}

LockSection* LockSection::create() { return new (std::nothrow) LockSection(); }

} // namespace complib
