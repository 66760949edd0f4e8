// Waits made instant for the host-call fuzzer, without touching the library: this program
// defines usleep, nanosleep and clock_nanosleep, which the library's pauses call, and poll,
// on which the capture thread waits between cycles. Only threads that the fuzzer marks
// skip their sleeps; every other thread (the fuzzer's own) sleeps as usual.
//
// A pause between cycles goes on until the monotonic clock reaches its end, so the program
// also defines clock_gettime: a poll made instant that nothing ended moves that clock on by
// its time-out, for every thread, and pthread_cond_clockwait takes its ends back to the real
// clock. Skipped sleeps leave the clock alone: a loop that sleeps while another thread
// finishes still gives that thread real time.
//
// The capture thread is held in its pause between cycles until the fuzzer lets it run one
// more cycle, so that it and the host calls take turns on the link and an input always
// runs the same way.
#pragma once

#include <atomic>

namespace fuzz {

// Marks the calling thread, for the lifetime of the object, as one whose sleeps end at once.
class InstantSleeps {
public:
    InstantSleeps();
    ~InstantSleeps();
    InstantSleeps(const InstantSleeps&) = delete;
    InstantSleeps& operator=(const InstantSleeps&) = delete;
};

// Holds the capture thread whose pauses poll `cancelDescriptor`. A pause of the marked
// thread itself (a capture loop run in the host's thread) ends at once.
class CaptureGate {
public:
    CaptureGate(int cancelDescriptor, const std::atomic<int>& runsActive);
    // Opens the gate: pauses end at once from then on, so that a join cannot wait on it.
    ~CaptureGate();
    CaptureGate(const CaptureGate&) = delete;
    CaptureGate& operator=(const CaptureGate&) = delete;

    // Waits until the capture thread is held in a pause or its run has ended.
    void settle();
    // Lets a held capture thread go on until its next pause or the end of its run.
    void step();
    void open();

private:
    const std::atomic<int>& runsActive_;
};

}  // namespace fuzz
