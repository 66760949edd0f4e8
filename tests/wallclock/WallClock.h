// A wall clock that can be set 8 s ahead, as CLOCK_REALTIME reads just after an 8 s step
// back of the wall clock undoes a deadline taken just before it. This test program defines
// clock_gettime itself, so that the library's calls, and those of the shared libraries it
// uses, reach this definition; every clock is read from the kernel, and only CLOCK_REALTIME is
// moved while the step is on.
#pragma once

namespace wallclock {

constexpr int kStepSeconds = 8;

// While on, CLOCK_REALTIME reads kStepSeconds ahead of the kernel's, for every thread.
void StepAhead(bool on);

}  // namespace wallclock
