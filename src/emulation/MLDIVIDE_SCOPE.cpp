/*
 * Solves linear systems A\B: square systems by LU with partial pivoting, others by Householder QR
 * with column pivoting followed by a basic least-squares solve over the leading rank pivots.
 * mldivide_xgeqp3 factors in place, leaving R on and above the diagonal and the reflector vectors
 * below it, with their tau values. mldivide_qrsolve must get that same matrix, tau and pivot to
 * apply Q' and back-substitute. The norm and scaling kernels work on 1-based slices of
 * column-major storage. mldivide_M_by_N_prod solves for every column of N and keeps one of them by
 * its residual figure.
 */
#include "emulation/MLDIVIDE_SCOPE.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace MLDIVIDE_SCOPE {

namespace {

constexpr double kEps = 2.220446049250313e-16;          // 2^-52
constexpr double kTiny = 1.0020841800044864e-292;       // 2^-970
constexpr double kHuge = 9.9792015476736e291;           // 2^970
constexpr double kDowndateLimit = 1.4901161193847656e-8; // 2^-26
constexpr double kNormScale = 3.312168642111238e-170;   // 2^-563

// hypot of two non-negative values without overflow; NaN in a wins over b.
double scaledHypot(double a, double b)
{
    if (a > b) {
        const double r = b / a;
        return a * std::sqrt(r * r + 1.0);
    }
    if (b > a) {
        const double r = a / b;
        return b * std::sqrt(r * r + 1.0);
    }
    if (std::isnan(a)) {
        return a;
    }
    return b * 1.4142135623730951;
}

// Householder reflector that maps (alpha, x) onto (beta, 0): x becomes the
// tail of v, and the return value is tau. x starts at the 1-based `start`.
double makeReflector(double& alpha, int32_t n, std::span<double> a, int32_t start)
{
    double xi = mldivide_xnrm2(n, a, start);
    // A zero tail needs no reflection: tau 0 makes the reflector the identity, and alpha stays as
    // it was.
    if (xi == 0.0) {
        return 0.0;
    }
    double beta = scaledHypot(std::fabs(xi), std::fabs(alpha));
    // beta takes the sign opposite to alpha, so alpha - beta below adds magnitudes instead of
    // cancelling.
    beta = alpha >= 0.0 ? -beta : beta;
    int knt = 0;
    // Each pass scales the tail, alpha and beta by kHuge and counts the pass in knt. The final
    // loop multiplies beta by kTiny as many times, and by the constants' stated powers 2^-970
    // times 2^970 is 1, so beta returns to the original scale.
    if (std::fabs(beta) < kTiny) {
        // Rescale so that the reflector is formed without underflow.
        do {
            ++knt;
            mldivide_xscal(n, kHuge, a, start);
            beta *= kHuge;
            alpha *= kHuge;
        } while (std::fabs(beta) < kTiny);
        xi = mldivide_xnrm2(n, a, start);
        beta = scaledHypot(std::fabs(xi), std::fabs(alpha));
        beta = alpha >= 0.0 ? -beta : beta;
    }
    const double tau = (beta - alpha) / beta;
    // Dividing the tail by alpha - beta gives the reflector vector an implicit leading 1, which
    // mldivide_xgeqp3 and mldivide_qrsolve rely on.
    mldivide_xscal(n, 1.0 / (alpha - beta), a, start);
    for (int k = 0; k < knt; ++k) {
        beta *= kTiny;
    }
    alpha = beta;
    return tau;
}

} // namespace

double mldivide_xnrm2(int32_t n, std::span<const double> x, int32_t start)
{
    if (n < 1) {
        return 0.0;
    }
    const size_t k0 = static_cast<size_t>(start) - 1;
    if (n == 1) {
        return std::fabs(x[k0]);
    }
    // Keeps a running scale equal to the largest magnitude seen and sums squares relative to it,
    // so no square overflows or underflows. Example: 3 then 4 gives sum 1 and scale 3, then sum 1
    // * 0.75^2 + 1 = 1.5625 and scale 4, and the result is 4 * 1.25 = 5.
    double scale = kNormScale;
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double a = std::fabs(x[k0 + i]);
        if (a > scale) {
            const double t = scale / a;
            sum = sum * t * t + 1.0;
            scale = a;
        } else {
            const double t = a / scale;
            sum += t * t;
        }
    }
    return scale * std::sqrt(sum);
}

void mldivide_xscal(int32_t n, double a, std::span<double> x, int32_t start)
{
    // start is 1-based, so start 1 touches x[0] through x[n - 1].
    const size_t k0 = static_cast<size_t>(start) - 1;
    for (int32_t i = 0; i < n; ++i) {
        x[k0 + i] *= a;
    }
}

int32_t ixamax(int32_t n, std::span<const double> x, int32_t start)
{
    if (n < 1) {
        return 0;
    }
    const size_t k0 = static_cast<size_t>(start) - 1;
    int32_t best = 1;
    double largest = std::fabs(x[k0]);
    // Strict > keeps the first of equal maxima. A NaN is returned only when it comes first,
    // because every comparison with it is false.
    for (int32_t k = 2; k <= n; ++k) {
        const double v = std::fabs(x[k0 + k - 1]);
        if (v > largest) {
            best = k;
            largest = v;
        }
    }
    return best;
}

void mldivide_xgeqp3(Matrix& A, std::vector<double>& tau, std::vector<int32_t>& pivot)
{
    const int32_t m = A.rows;
    const int32_t n = A.cols;
    const int32_t minmn = std::max(0, std::min(m, n));
    pivot.resize(std::max(0, n));
    // pivot starts as 1..n and, after each swap, names the original column now at each position.
    std::iota(pivot.begin(), pivot.end(), 1);
    tau.assign(minmn, 0.0);
    if (m <= 0 || n <= 0) {
        return;
    }
    std::span<double> a(A.data);
    const size_t mm = static_cast<size_t>(m);

    // vn1 holds each remaining column's norm below the processed rows, downdated at each step. vn2
    // keeps the norm from its last full computation as the yardstick for that downdate.
    std::vector<double> vn1(n);
    std::vector<double> vn2(n);
    for (int32_t j = 0; j < n; ++j) {
        vn1[j] = vn2[j] = mldivide_xnrm2(m, a, static_cast<int32_t>(j * mm + 1));
    }

    for (int32_t i = 0; i < minmn; ++i) {
        const size_t ii = i + i * mm;
        // The remaining column with the largest partial norm moves to position i, with ties going
        // to the leftmost.
        const int32_t pvt = i + ixamax(n - i, vn1, i + 1) - 1;
        if (pvt != i) {
            std::swap_ranges(a.begin() + pvt * mm, a.begin() + (pvt + 1) * mm, a.begin() + i * mm);
            std::swap(pivot[pvt], pivot[i]);
            // Only position i's norms are copied across, because later steps look only to the
            // right of i.
            vn1[pvt] = vn1[i];
            vn2[pvt] = vn2[i];
        }

        // On the last row there is no tail to reflect, so tau[i] stays 0.
        if (i < m - 1) {
            double alpha = a[ii];
            tau[i] = makeReflector(alpha, m - i - 1, a, static_cast<int32_t>(ii + 2));
            if (tau[i] != 0.0) {
                a[ii] = alpha;
            }
        }

        if (i < n - 1 && tau[i] != 0.0) {
            const double diagonal = a[ii];
            // Setting the diagonal to 1 turns column i, from row i down, into the reflector vector
            // with its leading 1. The R entry is put back after the update.
            a[ii] = 1.0;
            // lastv and lastc trim trailing zero entries of the vector, and trailing columns that
            // are zero within its rows, which shortens the update without changing the result.
            int32_t lastv = m - i;
            while (lastv > 0 && a[ii + lastv - 1] == 0.0) {
                --lastv;
            }
            int32_t lastc = n - i - 1;
            for (; lastc > 0; --lastc) {
                const size_t col = i + (i + lastc) * mm;
                if (std::any_of(a.begin() + col, a.begin() + col + lastv, [](double v) { return v != 0.0; })) {
                    break;
                }
            }
            // Applies I - tau v v' to each trailing column: w = v' c, then c -= tau w v.
            for (int32_t c = 0; c < lastc; ++c) {
                const size_t col = i + (i + 1 + c) * mm;
                double w = 0.0;
                for (int32_t l = 0; l < lastv; ++l) {
                    w += a[col + l] * a[ii + l];
                }
                const double f = -tau[i] * w;
                for (int32_t l = 0; l < lastv; ++l) {
                    a[col + l] += f * a[ii + l];
                }
            }
            a[ii] = diagonal;
        }

        for (int32_t l = i + 1; l < n; ++l) {
            if (vn1[l] == 0.0) {
                continue;
            }
            // The norm shrinks by row i's entry: new = old * sqrt(1 - (|a_il| / old)^2), with the
            // bracket clamped at 0 when rounding makes it negative.
            double t = std::fabs(a[i + l * mm]) / vn1[l];
            t = 1.0 - t * t;
            if (t < 0.0) {
                t = 0.0;
            }
            const double ratio = vn1[l] / vn2[l];
            const double u = ratio * ratio * t;
            // u measures the squared drop relative to vn2; above kDowndateLimit, or when u is NaN,
            // the cheap downdate is kept.
            if (u > kDowndateLimit || std::isnan(u)) {
                vn1[l] *= std::sqrt(t);
            } else if (i < m - 1) {
                // The downdated norm has lost too many digits: recompute it.
                vn1[l] = vn2[l] = mldivide_xnrm2(m - i - 1, a, static_cast<int32_t>(i + 1 + l * mm + 1));
            } else {
                // On the last row no entries remain below it, so the norm is zero.
                vn1[l] = vn2[l] = 0.0;
            }
        }
    }
}

void mldivide_qrsolve(const Matrix& QR, const std::vector<double>& tau, const std::vector<int32_t>& pivot,
                      int32_t rank, const Matrix& B, Matrix& X)
{
    const int32_t m = QR.rows;
    const int32_t n = QR.cols;
    const int32_t r = B.cols;
    const int32_t minmn = std::min(m, n);
    // X starts zero-filled at n by B.cols, and a row-count mismatch returns it that way.
    X.resize(n, r);
    if (B.rows != m) {
        return;
    }
    // One column at a time: B may be wide, and only its copy would be written.
    std::vector<double> w(m);
    for (int32_t c = 0; c < r; ++c) {
        std::copy_n(B.data.begin() + static_cast<size_t>(c) * m, m, w.begin());
        for (int32_t i = 0; i < minmn; ++i) {
            if (tau[i] == 0.0) {
                continue;
            }
            // Reflector i has an implicit 1 at row i and its stored tail below, so t = tau * (w_i
            // + the sum of tail times w), and then w -= t v.
            double t = w[i];
            for (int32_t l = i + 1; l < m; ++l) {
                t += QR(l, i) * w[l];
            }
            t *= tau[i];
            if (t != 0.0) {
                w[i] -= t;
                for (int32_t l = i + 1; l < m; ++l) {
                    w[l] -= QR(l, i) * t;
                }
            }
        }
        // Entries of w map to original unknowns through pivot; unknowns beyond rank keep their
        // zero.
        for (int32_t i = 0; i < rank; ++i) {
            X(pivot[i] - 1, c) = w[i];
        }
        // Back substitution from the last pivot upward: divide by R(i,i), then remove that
        // unknown's contribution from the rows above.
        for (int32_t i = rank - 1; i >= 0; --i) {
            const int32_t pi = pivot[i] - 1;
            X(pi, c) /= QR(i, i);
            for (int32_t l = 0; l < i; ++l) {
                X(pivot[l] - 1, c) -= X(pi, c) * QR(l, i);
            }
        }
    }
}

void lusolve(const Matrix& A, const Matrix& B, Matrix& X)
{
    const int32_t n = A.rows;
    const int32_t r = B.cols;
    // A non-square A, or a B whose row count differs from A's, leaves X as zeros of A.cols by
    // B.cols.
    if (A.cols != n || B.rows != n) {
        X.resize(A.cols, r);
        return;
    }
    // Factors a copy, so A is untouched; ipiv records 1-based row interchanges in the order they
    // are applied.
    Matrix F = A;
    std::span<double> f(F.data);
    std::vector<int32_t> ipiv(n);
    std::iota(ipiv.begin(), ipiv.end(), 1);
    for (int32_t j = 0; j < n - 1; ++j) {
        // p is the row with the largest magnitude in column j, on or below the diagonal.
        const int32_t p = j + ixamax(n - j, f, static_cast<int32_t>(j + static_cast<size_t>(j) * n + 1)) - 1;
        // A zero pivot column is left unscaled, which avoids dividing by zero; the trailing update
        // still runs.
        if (F(p, j) != 0.0) {
            if (p != j) {
                ipiv[j] = p + 1;
                for (int32_t c = 0; c < n; ++c) {
                    std::swap(F(j, c), F(p, c));
                }
            }
            for (int32_t l = j + 1; l < n; ++l) {
                F(l, j) /= F(j, j);
            }
        }
        for (int32_t c = j + 1; c < n; ++c) {
            if (F(j, c) != 0.0) {
                for (int32_t l = j + 1; l < n; ++l) {
                    F(l, c) -= F(j, c) * F(l, j);
                }
            }
        }
    }

    // The interchanges are replayed on B in the same order as during factoring, so its rows line
    // up with F.
    X = B;
    for (int32_t i = 0; i < n - 1; ++i) {
        if (ipiv[i] != i + 1) {
            for (int32_t c = 0; c < r; ++c) {
                std::swap(X(i, c), X(ipiv[i] - 1, c));
            }
        }
    }
    // Forward substitution with the unit lower triangle, then backward substitution with the upper
    // one. Zero entries are skipped, since they add nothing.
    for (int32_t c = 0; c < r; ++c) {
        for (int32_t k = 0; k < n; ++k) {
            if (X(k, c) != 0.0) {
                for (int32_t l = k + 1; l < n; ++l) {
                    X(l, c) -= X(k, c) * F(l, k);
                }
            }
        }
        for (int32_t k = n - 1; k >= 0; --k) {
            if (X(k, c) != 0.0) {
                X(k, c) /= F(k, k);
                for (int32_t l = 0; l < k; ++l) {
                    X(l, c) -= X(k, c) * F(l, k);
                }
            }
        }
    }
}

void mldivide(const Matrix& A, const Matrix& B, Matrix& X)
{
    const int32_t m = A.rows;
    const int32_t n = A.cols;
    // Empty or mismatched shapes give a zero X of n by B.cols.
    if (m <= 0 || n <= 0 || B.rows <= 0 || B.cols <= 0 || B.rows != m) {
        X.resize(std::max(0, n), std::max(0, B.cols));
        return;
    }
    if (m == n) {
        lusolve(A, B, X);
        return;
    }
    Matrix F = A;
    std::vector<double> tau;
    std::vector<int32_t> pivot;
    mldivide_xgeqp3(F, tau, pivot);
    const int32_t minmn = std::min(m, n);
    // Diagonal entries not above tol end the rank count. For example m = 10, n = 2 and |R(0,0)| =
    // 5 give tol = 10 * 5 * 2.2e-16, about 1.1e-14.
    const double tol = static_cast<double>(std::max(m, n)) * std::fabs(F(0, 0)) * kEps;
    int32_t rank = 0;
    // Because the test is written as !(|R| <= tol), a NaN diagonal still counts toward the rank.
    while (rank < minmn && !(std::fabs(F(rank, rank)) <= tol)) {
        ++rank;
    }
    mldivide_qrsolve(F, tau, pivot, rank, B, X);
}

void mldivide_M_by_N_prod(const Matrix& M, const Matrix& N, Matrix& x)
{
    const int32_t m = M.rows;
    const int32_t p = M.cols;
    const int32_t q = N.cols;
    Matrix X;
    mldivide(M, N, X);
    // x is zero-filled at p by 1 before the shape checks, so an early return yields zeros.
    x.resize(std::max(0, p), 1);
    if (q <= 0 || N.rows != m || p <= 0) {
        return;
    }

    // Figure of each column: diag(N'N) - diag(N'M X), the squared residual
    // in exact arithmetic. Exact zeros in the second factor are skipped so
    // that an infinite first factor does not make the sum NaN. The difference
    // cancels: its rounding error, about (m + p) eps (g + |s|), can be far larger
    // than the residual of a column that M fits almost exactly, so figures
    // closer than their rounding errors tie, and a tie keeps the earlier column
    // instead of whichever the rounding favours.
    std::vector<double> figures(q);
    std::vector<double> slack(q);
    std::vector<double> t(p);
    for (int32_t j = 0; j < q; ++j) {
        double g = 0.0;
        for (int32_t k = 0; k < m; ++k) {
            const double b = N(k, j);
            // With a single row the zero test is skipped, so that lone product is always added.
            if (m > 1 && b == 0.0) {
                continue;
            }
            g += N(k, j) * b;
        }
        for (int32_t c = 0; c < p; ++c) {
            double tc = 0.0;
            for (int32_t k = 0; k < m; ++k) {
                const double b = M(k, c);
                if (m > 1 && b == 0.0) {
                    continue;
                }
                tc += N(k, j) * b;
            }
            t[c] = tc;
        }
        double s = 0.0;
        for (int32_t c = 0; c < p; ++c) {
            const double b = X(c, j);
            if (p > 1 && b == 0.0) {
                continue;
            }
            s += t[c] * b;
        }
        figures[j] = std::fabs(g - s);
        const double error = static_cast<double>(m + p) * kEps * (std::fabs(g) + std::fabs(s));
        // A non-finite error estimate gets no slack, so it cannot make every column tie.
        slack[j] = std::isfinite(error) ? error : 0.0;
    }
    int32_t smallest = -1;
    for (int32_t j = 0; j < q; ++j) {
        // Strict < keeps the earliest of equal figures, and NaN figures are never picked.
        if (!std::isnan(figures[j]) && (smallest < 0 || figures[j] < figures[smallest])) {
            smallest = j;
        }
    }
    int32_t chosen = 0;
    // When every figure is NaN, column 0 is taken.
    if (smallest >= 0) {
        chosen = smallest;
        for (int32_t j = 0; j < smallest; ++j) {
            // Example: figures 2e-12 for column 0 and 1e-12 for column 1, each with slack 1e-11.
            // The difference 1e-12 is at most 2e-11, so column 0 is chosen.
            if (!std::isnan(figures[j]) && figures[j] - figures[smallest] <= slack[j] + slack[smallest]) {
                chosen = j;
                break;
            }
        }
    }
    for (int32_t c = 0; c < p; ++c) {
        x(c, 0) = X(c, chosen);
    }
}

} // namespace MLDIVIDE_SCOPE
