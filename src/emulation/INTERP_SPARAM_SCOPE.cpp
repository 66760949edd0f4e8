/*
 * Builds a complex response at query frequencies from real-valued samples. Magnitudes are clamped,
 * taken to log10, extended with fitted straight-line points at frequency 0 and at the last query,
 * and then interpolated linearly. Phases come from the sign of each sample, are unwrapped and are
 * interpolated linearly. The straight-line fits go through fitLine, which hands a two-column
 * least-squares system to the pivoted QR kernels of MLDIVIDE_SCOPE. interp_Sparam_std copies plain
 * arrays into vectors and calls interp_Sparam.
 */
#include "emulation/INTERP_SPARAM_SCOPE.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "emulation/MLDIVIDE_SCOPE.h"

namespace INTERP_SPARAM_SCOPE {

namespace {

constexpr double kEps = 2.220446049250313e-16;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// 10^x with the common exponents exact.
double power10(double x)
{
    // Exact products avoid pow rounding for the exponents used most; for example 2 gives exactly
    // 100.
    if (x == 0.0) {
        return 1.0;
    }
    if (x == 1.0) {
        return 10.0;
    }
    if (x == -1.0) {
        return 1.0 / 10.0;
    }
    if (x == 2.0) {
        return 10.0 * 10.0;
    }
    if (x == 0.5) {
        return std::sqrt(10.0);
    }
    return std::pow(10.0, x);
}

// Nearest integer, an exact half toward zero.
double roundHalfTowardZero(double r)
{
    // An exact half goes toward zero: 2.5 gives 2, and -1.5 gives -1 (floor -2, difference 0.5),
    // while 2.6 gives 3.
    if (r - std::floor(r) == 0.5) {
        return std::trunc(r);
    }
    return std::round(r);
}

// Solves the m-by-2 system [x 1] p = y by pivoted QR, so p[0] is the slope and p[1] the intercept.
// With no points both stay zero; with one point only the pivoted coefficient is solved and the
// other stays zero.
void fitLine(const double* x, const double* y, int32_t m, double p[2])
{
    using QX::SignalTestKit::Matrix;
    p[0] = 0.0;
    p[1] = 0.0;
    if (m < 1) {
        return;
    }
    Matrix V(m, 2);
    Matrix w(m, 1);
    for (int32_t i = 0; i < m; ++i) {
        V(i, 0) = x[i];
        V(i, 1) = 1.0;
        w(i, 0) = y[i];
    }
    std::vector<double> tau;
    std::vector<int32_t> pivot;
    MLDIVIDE_SCOPE::mldivide_xgeqp3(V, tau, pivot);
    // No rank test: both coefficients are solved whenever there are two points.
    Matrix solution;
    MLDIVIDE_SCOPE::mldivide_qrsolve(V, tau, pivot, std::min(m, 2), w, solution);
    p[0] = solution(0, 0);
    p[1] = solution(1, 0);
}

// Leading non-finite entries are skipped, and with fewer than two entries left nothing changes.
// Later non-finite entries stay in place and do not move the reference. The reference is the raw
// previous value, so each jump is measured before correction, and the correction counts whole
// turns. Example: 3.0 then -3.0 gives d = -6, and -6/2pi is about -0.95, which rounds to -1, so
// -3.0 becomes -3.0 + 2pi, about 3.28. A jump of exactly pi gives 0.5, which rounds toward zero,
// so the jump is kept.
void unwrap(std::vector<double>& phase)
{
    const size_t n = phase.size();
    size_t k = 0;
    while (k < n && !std::isfinite(phase[k])) {
        ++k;
    }
    if (k + 1 >= n) {
        return;
    }
    double reference = phase[k];
    double correction = 0.0;
    for (size_t j = k + 1; j < n; ++j) {
        if (!std::isfinite(phase[j])) {
            continue;
        }
        const double d = phase[j] - reference;
        if (std::fabs(d) >= kPi) {
            correction += roundHalfTowardZero(d / kTwoPi);
        }
        reference = phase[j];
        phase[j] = correction * -kTwoPi + phase[j];
    }
}

} // namespace

void b_abs(const std::vector<double>& x, std::vector<double>& out)
{
    out.resize(x.size());
    std::transform(x.begin(), x.end(), out.begin(), [](double v) { return std::fabs(v); });
}

void angle(const std::vector<double>& x, std::vector<double>& out)
{
    out.resize(x.size());
    std::transform(x.begin(), x.end(), out.begin(), [](double v) {
        if (std::isnan(v)) {
            return v;
        }
        // Real samples give 0 for positive values and pi for negative ones. Testing for zero first
        // keeps -0.0, for which atan2 would give pi, at 0.
        return v == 0.0 ? 0.0 : std::atan2(0.0, v);
    });
}

void b_log10(std::vector<double>& x)
{
    // Zero gives -inf and a negative value gives NaN; interp_Sparam clamps its magnitudes to kEps
    // before taking logs.
    for (double& v : x) {
        v = std::log10(v);
    }
}

void polyfit(const double x[10], const double y[10], double p[2])
{
    fitLine(x, y, 10, p);
}

void b_polyfit(const std::vector<double>& x, const std::vector<double>& y, double p[2])
{
    // The shorter of the two vectors sets the point count.
    fitLine(x.data(), y.data(), static_cast<int32_t>(std::min(x.size(), y.size())), p);
}

void interp1(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& xq,
             std::vector<double>& out)
{
    // Every early return leaves all outputs at zero; NaN queries pass through as NaN.
    out.assign(xq.size(), 0.0);
    const size_t n = x.size();
    if (xq.empty() || n < 2 || y.size() != n) {
        return;
    }
    if (std::any_of(x.begin(), x.end(), [](double v) { return std::isnan(v); })) {
        return;
    }
    std::vector<double> xs = x;
    std::vector<double> ys = y;
    // Only the first pair decides the order; a descending table is reversed together with its
    // values, so the search below can assume ascending x.
    if (xs[0] > xs[1]) {
        std::reverse(xs.begin(), xs.end());
        std::reverse(ys.begin(), ys.end());
    }
    for (size_t k = 0; k < xq.size(); ++k) {
        const double v = xq[k];
        if (std::isnan(v)) {
            out[k] = v;
        } else if (v > xs[n - 1]) {
            // Beyond either end, the line through the two nearest samples is extended; for example
            // samples (1,10) and (2,20) with query 3 give 30.
            out[k] = ys[n - 1] + ((v - xs[n - 1]) / (xs[n - 1] - xs[n - 2])) * (ys[n - 1] - ys[n - 2]);
        } else if (v < xs[0]) {
            out[k] = ys[0] + ((v - xs[0]) / (xs[1] - xs[0])) * (ys[1] - ys[0]);
        } else {
            // 1-based bisection for the interval [lo, lo + 1] that holds v.
            size_t lo = 1;
            size_t hi = n;
            while (hi > lo + 1) {
                // Floor of (lo + hi) / 2 without forming the sum: lo = 1, hi = 3 gives 0 + 1 + 1 =
                // 2, and lo = 1, hi = 4 gives 0 + 2 = 2.
                const size_t mid = lo / 2 + hi / 2 + (((lo & 1) != 0 && (hi & 1) != 0) ? 1 : 0);
                // Keeps xs[lo - 1] <= v, so a query equal to the last sample ends with lo = n - 1
                // and r = 1.
                if (v >= xs[mid - 1]) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
            const double r = (v - xs[lo - 1]) / (xs[lo] - xs[lo - 1]);
            // Exact endpoints and flat segments return the sample itself rather than a blend that
            // could round.
            if (r == 0.0) {
                out[k] = ys[lo - 1];
            } else if (r == 1.0) {
                out[k] = ys[lo];
            } else if (ys[lo - 1] == ys[lo]) {
                out[k] = ys[lo - 1];
            } else {
                out[k] = ys[lo - 1] * (1.0 - r) + r * ys[lo];
            }
        }
    }
}

void interp_Sparam(const std::vector<double>& S, const std::vector<double>& f, const std::vector<double>& q,
                   std::vector<std::complex<double>>& H)
{
    const size_t n = S.size();
    const size_t nq = q.size();
    H.assign(nq, std::complex<double>(0.0, 0.0));
    // No queries, mismatched lengths, fewer than two samples, or fewer than ten samples when the
    // zero-frequency point must be fitted all give zeros.
    if (nq == 0 || f.size() != n || n < 2 || (f[0] > 0.0 && n < 10)) {
        return;
    }

    std::vector<double> magnitude;
    b_abs(S, magnitude);
    for (double& a : magnitude) {
        // Clamping to kEps keeps log10 finite for zero samples.
        if (a < kEps) {
            a = kEps;
        }
    }
    std::vector<double> phase;
    angle(S, phase);
    unwrap(phase);

    std::vector<double> ef;
    std::vector<double> ea;
    ef.reserve(n + 2);
    ea.reserve(n + 2);
    double p[2];
    // When the data start above zero, a line of log10 magnitude over the first ten frequencies is
    // fitted. Its value at 0, the intercept p[1], becomes an extra point at frequency 0.
    if (f[0] > 0.0) {
        double x10[10];
        double y10[10];
        for (int i = 0; i < 10; ++i) {
            x10[i] = f[i];
            y10[i] = std::log10(magnitude[i]);
        }
        polyfit(x10, y10, p);
        ef.push_back(0.0);
        ea.push_back(power10(0.0 * p[0] + p[1]));
    }
    ef.insert(ef.end(), f.begin(), f.end());
    ea.insert(ea.end(), magnitude.begin(), magnitude.end());

    const double lastQuery = q[nq - 1];
    if (lastQuery > f[n - 1]) {
        // Fit the upper half of the samples; the extrapolated end never rises.
        const size_t s = (n + 1) / 2;
        // s = (n + 1) / 2 makes the fit start at 1-based sample s: n = 10 fits samples 5 to 10,
        // and n = 11 fits samples 6 to 11.
        std::vector<double> xs(f.begin() + (s - 1), f.end());
        std::vector<double> ys(magnitude.begin() + (s - 1), magnitude.end());
        b_log10(ys);
        b_polyfit(xs, ys, p);
        const double e = power10(p[0] * lastQuery + p[1]);
        ef.push_back(lastQuery);
        ea.push_back(magnitude[n - 1] < e ? magnitude[n - 1] : e);
    }
    // Both the extended points and the samples go to log10 here, so interpolation is linear in log
    // magnitude.
    b_log10(ea);

    std::vector<double> logMagnitude;
    interp1(ef, ea, q, logMagnitude);
    std::vector<double> theta;
    // Phase uses the unextended frequencies, so interp1 extends it linearly beyond the samples.
    interp1(f, phase, q, theta);
    // The first query always gets phase 0, so its value is real and non-negative.
    theta[0] = 0.0;

    for (size_t k = 0; k < nq; ++k) {
        const double m = power10(logMagnitude[k]);
        H[k] = std::complex<double>(m * std::cos(theta[k]), m * std::sin(theta[k]));
    }
}

void interp_Sparam_std(const double* values, const double* frequencies, int32_t n, const double* queries,
                       int32_t nq, std::complex<double>* out)
{
    // Without queries or an output array nothing is written. Missing sample arrays leave S and f
    // empty, and interp_Sparam answers that with nq zeros.
    if (nq <= 0 || out == nullptr || queries == nullptr) {
        return;
    }
    std::vector<double> S;
    std::vector<double> f;
    if (n > 0 && values != nullptr && frequencies != nullptr) {
        S.assign(values, values + n);
        f.assign(frequencies, frequencies + n);
    }
    std::vector<double> q(queries, queries + nq);
    std::vector<std::complex<double>> H;
    interp_Sparam(S, f, q, H);
    std::copy(H.begin(), H.end(), out);
}

} // namespace INTERP_SPARAM_SCOPE
