#include "emulation/FFTW.h"

#include <fftw3.h>

#include <cstddef>
#include <mutex>

namespace QX::SignalTestKit {

namespace {

// The FFT library's planner is process-wide and not thread-safe: every plan
// creation and destruction of this library goes through one lock. There is
// deliberately no library clean-up call, which would also destroy the host's plans.
std::mutex& fftwPlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

struct FftwBuffer {
    fftwf_complex* p = nullptr;
    explicit FftwBuffer(int n) : p(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * static_cast<size_t>(n)))) {}
    ~FftwBuffer() { fftwf_free(p); }
    FftwBuffer(const FftwBuffer&) = delete;
    FftwBuffer& operator=(const FftwBuffer&) = delete;
};

} // namespace

bool fft_ifft_Forward(std::complex<double>* data, int n)
{
    if (data == nullptr || n < 1) {
        return false;
    }
    FftwBuffer in(n);
    FftwBuffer out(n);
    if (in.p == nullptr || out.p == nullptr) {
        return false;
    }
    fftwf_plan plan;
    {
        std::lock_guard<std::mutex> lock(fftwPlannerMutex());
        plan = fftwf_plan_dft_1d(n, in.p, out.p, FFTW_FORWARD, FFTW_ESTIMATE);
    }
    if (plan == nullptr) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        in.p[i][0] = static_cast<float>(data[i].real());
        in.p[i][1] = static_cast<float>(data[i].imag());
    }
    fftwf_execute(plan);
    {
        std::lock_guard<std::mutex> lock(fftwPlannerMutex());
        fftwf_destroy_plan(plan);
    }
    for (int i = 0; i < n; ++i) {
        data[i] = std::complex<double>(out.p[i][0], out.p[i][1]);
    }
    return true;
}

} // namespace QX::SignalTestKit
