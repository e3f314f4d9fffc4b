// Crash points: every durable write of the adapters (a message file written,
// renamed or removed, an item-store commit, a change to the contacts
// database) passes one just before it happens.
//
//   crashPoint("rename");       // in the adapter, before the write
//
// In the program people run a crash point does nothing. The crash-test
// build of the program (option TOLLGATE_CRASH_POINTS) links a definition
// that ends the process with _exit at the n-th point, n taken from the
// environment, so that a test can stop the program between any two writes
// and check that the next start finishes the job.
#pragma once

namespace tollgate::platform {

void crashPoint(const char* write);

}  // namespace tollgate::platform
