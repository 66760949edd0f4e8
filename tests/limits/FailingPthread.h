// pthread_create and pthread_mutex_init made to fail on demand, as they do at the system's
// thread limit or when memory runs out. This test program defines both functions itself, so
// the library's calls reach these definitions; each forwards to the next definition in line
// (a sanitizer's, or the C library's) unless the calling thread asked for a failure. Calls
// from other threads, such as the simulator's, are never refused.
#pragma once

namespace limits {

// While on, every pthread_create of the calling thread fails with EAGAIN.
void FailThreadCreation(bool on);
// While on, every pthread_mutex_init of the calling thread fails with EAGAIN.
void FailMutexInit(bool on);
// Calls refused so far, of either function.
int CallsRefused();

}  // namespace limits
