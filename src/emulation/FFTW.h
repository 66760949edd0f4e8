#pragma once

#include <complex>

namespace QX::SignalTestKit {

// Unscaled forward DFT in place, computed in single precision:
// bin k = sum over m of data[m] * exp(-j 2 pi m k / n). False for a null
// array, a length below 1 or when the transform cannot be set up.
bool fft_ifft_Forward(std::complex<double>* data, int n);

} // namespace QX::SignalTestKit
