// The process-wide registry of cache files some thread is reading or
// writing: a thread takes a file's name before it touches the file and
// gives it back afterwards, so two threads of the process never use one
// cache file at once. Names are compared exactly (letter case counts). It
// does not lock against other processes.
//
// The registry is made on first use and released for good by
// shutdownCacheFileLocks (the library's global clean-up); after that every
// lock and unlock fails with "Cannot lock cache file -- already finalized.".
#pragma once

namespace complib {

class LogSink;

// Makes the registry unless it exists or was shut down.
void initCacheFileLocks();
// Takes the name; while another holds it, waits 50 ms up to 100 times,
// then fails with "Cache file locked.".
bool lockCacheFile(const char* nameUtf8, LogSink& log);
// Gives the name back; true also when it was not held.
bool unlockCacheFile(const char* nameUtf8, LogSink& log);
// Frees the registry; later calls do nothing.
void shutdownCacheFileLocks();

}  // namespace complib
