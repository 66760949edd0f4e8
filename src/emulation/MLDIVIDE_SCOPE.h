#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "emulation/Matrix.h"

// Least squares by Householder QR with column pivoting, LU for square systems,
// and the kernels that the straight-line fits of the interpolation share.
// Slice positions (`start`) are 1-based, as are pivot and interchange entries.
namespace MLDIVIDE_SCOPE {

using QX::SignalTestKit::Matrix;

// x receives the column of M\N whose residual figure is smallest (p values).
// Figures within their rounding error of the smallest tie with it, and of
// tied columns the earliest wins.
void mldivide_M_by_N_prod(const Matrix& M, const Matrix& N, Matrix& x);

// X = A\B: LU for square A, the basic least-squares solution otherwise.
void mldivide(const Matrix& A, const Matrix& B, Matrix& X);

void lusolve(const Matrix& A, const Matrix& B, Matrix& X);

// Factors A in place; tau receives min(m, n) entries, pivot n entries.
void mldivide_xgeqp3(Matrix& A, std::vector<double>& tau, std::vector<int32_t>& pivot);

// Applies Q' of a factored matrix to B and back-substitutes the first `rank`
// pivots; the other components of X stay zero.
void mldivide_qrsolve(const Matrix& QR, const std::vector<double>& tau, const std::vector<int32_t>& pivot,
                      int32_t rank, const Matrix& B, Matrix& X);

double mldivide_xnrm2(int32_t n, std::span<const double> x, int32_t start);
void mldivide_xscal(int32_t n, double a, std::span<double> x, int32_t start);

// 1-based offset of the first largest |x| among n entries; 0 when n < 1.
int32_t ixamax(int32_t n, std::span<const double> x, int32_t start);

} // namespace MLDIVIDE_SCOPE
