#pragma once

#include <complex>
#include <cstdint>
#include <vector>

// Complex response at query frequencies from real transfer samples: magnitudes
// interpolated linearly in log10, with straight-line extrapolation to 0 and
// past the last sample; phases interpolated linearly.
namespace INTERP_SPARAM_SCOPE {

// S and f hold n samples (f ascending and distinct), q the queries. The fits
// need n >= 2, and n >= 10 when f[0] > 0; callers check that.
void interp_Sparam(const std::vector<double>& S, const std::vector<double>& f, const std::vector<double>& q,
                   std::vector<std::complex<double>>& H);

// The same on plain arrays; out receives nq values.
void interp_Sparam_std(const double* values, const double* frequencies, int32_t n, const double* queries,
                       int32_t nq, std::complex<double>* out);

// Least-squares line through ten points: p[0] slope, p[1] intercept.
void polyfit(const double x[10], const double y[10], double p[2]);
// The same through x.size() points.
void b_polyfit(const std::vector<double>& x, const std::vector<double>& y, double p[2]);

// Linear interpolation with straight-line extrapolation at both ends; all
// zeros when an x is NaN. Needs at least two samples.
void interp1(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& xq,
             std::vector<double>& out);

void angle(const std::vector<double>& x, std::vector<double>& out);
void b_abs(const std::vector<double>& x, std::vector<double>& out);
void b_log10(std::vector<double>& x);

} // namespace INTERP_SPARAM_SCOPE
