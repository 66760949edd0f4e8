/*
 * Checks the MLDIVIDE_SCOPE solver against systems whose answers can be worked out by hand.
 * mldivide is tried on square, tall, wide, rank-deficient and empty inputs. mldivide_xgeqp3 is
 * checked by rebuilding its input from the stored reflectors. The 1-based vector kernels are
 * checked directly. mldivide_M_by_N_prod, which takes the column of N that M fits best, is checked
 * last. Matrices are built row by row through fromRows and compared entry by entry with per-case
 * tolerances.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "emulation/MLDIVIDE_SCOPE.h"

using QX::SignalTestKit::Matrix;
using namespace MLDIVIDE_SCOPE;

namespace {

// Builds a matrix from rows written as they read.
Matrix fromRows(std::initializer_list<std::initializer_list<double>> rows)
{
    // The column count comes from the first row alone, so every row is taken to be as long as that
    // one; an empty list gives a 0 by 0 matrix.
    const int32_t r = static_cast<int32_t>(rows.size());
    const int32_t c = r == 0 ? 0 : static_cast<int32_t>(rows.begin()->size());
    Matrix m(r, c);
    int32_t i = 0;
    for (const auto& row : rows) {
        int32_t j = 0;
        for (double v : row) {
            m(i, j++) = v;
        }
        ++i;
    }
    return m;
}

struct SolveCase {
    const char* name;
    Matrix A;
    Matrix B;
    Matrix expected;
    double tolerance;
};

// Expected values solved by hand (normal equations, or the system's obvious
// exact solution); rank-deficient cases keep the dependent component at zero.
std::vector<SolveCase> solveCases()
{
    // First case: AᵀA = [[2,1],[1,2]] and Aᵀb = (5,6), so x = (10-6, 12-5)/3 = (4/3, 7/3). LU
    // case: the determinant is 5 and x = (9-5, 10-3)/5 = (0.8, 1.4). The empty cases fix only the
    // shape of X, A's column count by B's.
    return {
        {"overdetermined full rank", fromRows({{1, 0}, {0, 1}, {1, 1}}), fromRows({{1}, {2}, {4}}),
         fromRows({{4.0 / 3.0}, {7.0 / 3.0}}), 1e-14},
        {"line through four points", fromRows({{0, 1}, {1, 1}, {2, 1}, {3, 1}}), fromRows({{1}, {3}, {5}, {7}}),
         fromRows({{2}, {1}}), 1e-14},
        {"two right-hand sides", fromRows({{1, 0}, {0, 1}, {1, 1}}), fromRows({{1, 2}, {2, 2}, {4, 4}}),
         fromRows({{4.0 / 3.0, 2}, {7.0 / 3.0, 2}}), 1e-14},
        {"zero column", fromRows({{0, 1}, {0, 2}, {0, 3}}), fromRows({{1}, {2}, {3}}), fromRows({{0}, {1}}), 1e-14},
        {"equal columns keep the first", fromRows({{1, 1}, {1, 1}, {1, 1}}), fromRows({{3}, {3}, {3}}),
         fromRows({{3}, {0}}), 1e-13},
        {"nearly parallel columns", fromRows({{1, 1}, {1, 1 + 1e-5}, {1, 1}}), fromRows({{5}, {5 + 3e-5}, {5}}),
         fromRows({{2}, {3}}), 1e-8},
        {"wide system takes the basic solution", fromRows({{1, 0, 0}, {0, 2, 0}}), fromRows({{1}, {4}}),
         fromRows({{1}, {2}, {0}}), 1e-14},
        {"square by LU", fromRows({{2, 1}, {1, 3}}), fromRows({{3}, {5}}), fromRows({{0.8}, {1.4}}), 1e-14},
        {"square needing a row interchange", fromRows({{0, 1}, {1, 0}}), fromRows({{2}, {3}}), fromRows({{3}, {2}}),
         0.0},
        {"square three by three", fromRows({{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}), fromRows({{6}, {15}, {25}}),
         fromRows({{1}, {1}, {1}}), 1e-13},
        {"no rows", Matrix(0, 2), Matrix(0, 3), Matrix(2, 3), 0.0},
        {"no right-hand sides", fromRows({{1, 0}, {0, 1}, {1, 1}}), Matrix(3, 0), Matrix(2, 0), 0.0},
    };
}

TEST(Mldivide, SolvesSmallSystems)
{
    for (const SolveCase& c : solveCases()) {
        Matrix X;
        // X starts default-constructed, so mldivide must size it; the shape is asserted first so
        // the element loop never reads outside expected.
        mldivide(c.A, c.B, X);
        ASSERT_EQ(X.rows, c.expected.rows) << c.name;
        ASSERT_EQ(X.cols, c.expected.cols) << c.name;
        for (int32_t i = 0; i < X.rows; ++i) {
            for (int32_t j = 0; j < X.cols; ++j) {
                EXPECT_NEAR(X(i, j), c.expected(i, j), c.tolerance) << c.name << " (" << i << "," << j << ")";
            }
        }
    }
}

TEST(Mldivide, SingularSquareGivesNonFiniteValues)
{
    Matrix X;
    // The second column is zero, so elimination meets a zero pivot; the test asks only that some
    // entry is not finite, without saying which.
    mldivide(fromRows({{1, 0}, {2, 0}}), fromRows({{1}, {1}}), X);
    ASSERT_EQ(X.rows, 2);
    EXPECT_FALSE(std::isfinite(X(0, 0)) && std::isfinite(X(1, 0)));
}

// Q (from the reflectors) times R must give the input with its columns permuted.
TEST(Xgeqp3, FactorsReproduceThePermutedInput)
{
    // A tall full-rank matrix, nearly parallel columns, a zero leading column the pivoting must
    // move, values near the bottom of the double range, and a wide matrix.
    const Matrix inputs[] = {
        fromRows({{1, 2, 3}, {4, 5, 6}, {7, 8, 10}, {1, -1, 2}, {0.5, 3, -4}}),
        fromRows({{1, 1}, {1, 1 + 1e-5}, {1, 1}, {1, 1}}),
        fromRows({{0, 3}, {0, 4}}),
        fromRows({{1e-300}, {2e-300}, {2e-300}}),
        fromRows({{2, 1, 0}, {1, 5, 2}}),
    };
    for (const Matrix& input : inputs) {
        Matrix F = input;
        std::vector<double> tau;
        std::vector<int32_t> pivot;
        // On return F holds R on and above the diagonal and the reflector vectors below it, tau
        // one scalar per reflector, and pivot the 1-based source column of each output column.
        mldivide_xgeqp3(F, tau, pivot);
        const int32_t m = input.rows;
        const int32_t n = input.cols;
        const int32_t k = std::min(m, n);
        ASSERT_EQ(static_cast<int32_t>(tau.size()), k);
        ASSERT_EQ(static_cast<int32_t>(pivot.size()), n);

        // Q = H_0 H_1 ... H_{k-1}, applied to R from the last reflector back.
        Matrix QR(m, n);
        // Only the upper triangle of F is copied, cut at the last row for wide inputs, so QR
        // starts as R.
        for (int32_t c = 0; c < n; ++c) {
            for (int32_t r = 0; r <= std::min(c, m - 1); ++r) {
                QR(r, c) = F(r, c);
            }
        }
        // Each reflector is I - tau_i v vᵀ with v = (1, F(i+1..m-1, i)); the leading 1 is implied,
        // which is why w starts from QR(i, c) with no factor.
        for (int32_t i = k - 1; i >= 0; --i) {
            for (int32_t c = 0; c < n; ++c) {
                double w = QR(i, c);
                for (int32_t l = i + 1; l < m; ++l) {
                    w += F(l, i) * QR(l, c);
                }
                w *= tau[i];
                QR(i, c) -= w;
                for (int32_t l = i + 1; l < m; ++l) {
                    QR(l, c) -= w * F(l, i);
                }
            }
        }
        double scale = 0.0;
        // The tolerance scales with the largest input magnitude, so the 1e-300 case is judged
        // against 1e-300 and not against an absolute 1e-14.
        for (double v : input.data) {
            scale = std::max(scale, std::fabs(v));
        }
        for (int32_t c = 0; c < n; ++c) {
            ASSERT_GE(pivot[c], 1);
            ASSERT_LE(pivot[c], n);
            for (int32_t r = 0; r < m; ++r) {
                EXPECT_NEAR(QR(r, c), input(r, pivot[c] - 1), 1e-14 * scale) << m << "x" << n << " (" << r << "," << c << ")";
            }
        }
        // Diagonal magnitudes do not grow: the pivoting takes the largest column first.
        for (int32_t i = 1; i < k; ++i) {
            EXPECT_LE(std::fabs(F(i, i)), std::fabs(F(i - 1, i - 1)) * (1 + 1e-12));
        }
    }
}

TEST(Xgeqp3, TinyColumnIsRescaledWithoutUnderflow)
{
    Matrix F = fromRows({{1e-300}, {2e-300}, {2e-300}});
    std::vector<double> tau;
    std::vector<int32_t> pivot;
    mldivide_xgeqp3(F, tau, pivot);
    // The column norm is sqrt(1+4+4)·1e-300 = 3e-300, and R(0,0) takes the sign opposite the
    // positive leading entry; squaring 1e-300 directly would underflow to zero.
    EXPECT_NEAR(F(0, 0) / 3e-300, -1.0, 1e-14);

    Matrix X;
    // B equal to A makes the exact answer 1, reached only if the solve avoids the same underflow.
    mldivide(fromRows({{1e-300}, {2e-300}, {2e-300}}), fromRows({{1e-300}, {2e-300}, {2e-300}}), X);
    EXPECT_NEAR(X(0, 0), 1.0, 1e-14);
}

TEST(Kernels, NormScaleAndMaximum)
{
    // Kernels take a count, a vector and a 1-based start: xnrm2(3, v, 1) reads 3, -4, 12 and gives
    // 13, and the pair 1e200, 1e200 must not overflow when squared.
    const std::vector<double> v = {3.0, -4.0, 12.0, 1e200, 1e200, 0.0, -7.0};
    EXPECT_DOUBLE_EQ(mldivide_xnrm2(3, v, 1), std::sqrt(9.0 + 16.0 + 144.0));
    EXPECT_DOUBLE_EQ(mldivide_xnrm2(2, v, 4), std::sqrt(2.0) * 1e200);
    EXPECT_EQ(mldivide_xnrm2(1, v, 2), 4.0);
    EXPECT_EQ(mldivide_xnrm2(0, v, 1), 0.0);
    EXPECT_TRUE(std::isnan(mldivide_xnrm2(2, std::vector<double>{1.0, NAN}, 1)));

    // ixamax gives a 1-based position, and 0 for no elements: 12 is third in 3, -4, 12.
    EXPECT_EQ(ixamax(3, v, 1), 3);
    EXPECT_EQ(ixamax(3, v, 4), 1) << "ties keep the first";
    EXPECT_EQ(ixamax(1, v, 7), 1);
    EXPECT_EQ(ixamax(0, v, 1), 0);

    std::vector<double> w = {1.0, 2.0, 3.0, 4.0};
    // Scaling two elements from position 2 turns 2 and 3 into -1 and -1.5 and leaves both ends
    // alone.
    mldivide_xscal(2, -0.5, w, 2);
    EXPECT_EQ(w, (std::vector<double>{1.0, -1.0, -1.5, 4.0}));
}

TEST(ColumnChoice, TakesTheColumnWithTheSmallestResidual)
{
    struct Case {
        const char* name;
        Matrix N;
        std::vector<double> expected;
    };
    // M spans the first two coordinates of R^3, so each residual is the third.
    const Matrix M = fromRows({{1, 0}, {0, 1}, {0, 0}});
    // In the first case the residuals are 3, 0.5 and 0, so the third column wins and its fit on M
    // is (1, 1).
    const Case cases[] = {
        {"smallest residual wins", fromRows({{1, 4, 1}, {2, 5, 1}, {3, 0.5, 0}}), {1, 1}},
        {"ties keep the earlier column", fromRows({{1, 2}, {2, 1}, {1, 1}}), {1, 2}},
        // The figure of the first column, 1e-12, lies within its rounding (about 5e-12 for
        // squares summing to 2500) of the exact fit's 0; 1e-8 does not.
        {"figures within their rounding tie", fromRows({{30, 3}, {40, 4}, {1e-6, 0}}), {30, 40}},
        {"figures apart by more than their rounding", fromRows({{30, 3}, {40, 4}, {1e-4, 0}}), {3, 4}},
        {"NaN figures never win", fromRows({{NAN, 5}, {1, 6}, {0, 2}}), {5, 6}},
    };
    for (const Case& c : cases) {
        Matrix x;
        mldivide_M_by_N_prod(M, c.N, x);
        ASSERT_EQ(x.rows, 2) << c.name;
        EXPECT_EQ(x(0, 0), c.expected[0]) << c.name;
        EXPECT_EQ(x(1, 0), c.expected[1]) << c.name;
    }

    Matrix x;
    // When every figure is NaN, column 0 is taken and x is its fit, NaN in the first row.
    mldivide_M_by_N_prod(M, fromRows({{NAN, 1}, {1, NAN}, {0, 0}}), x);
    EXPECT_TRUE(std::isnan(x(0, 0))) << "all figures NaN: column 0";
    EXPECT_EQ(x(1, 0), 1.0);

    // With no columns to choose from, x still has as many rows as M has columns, and holds zeros.
    mldivide_M_by_N_prod(M, Matrix(3, 0), x);
    ASSERT_EQ(x.rows, 2);
    EXPECT_EQ(x(0, 0), 0.0);
    EXPECT_EQ(x(1, 0), 0.0);
}

TEST(ColumnChoice, ZeroColumnOfMGetsAZeroWeight)
{
    // Seven basis columns, one of them zero: the rank drops and that weight is 0.
    Matrix M(20, 7);
    Matrix N(20, 3);
    const double weights[7] = {0.5, -0.25, 0.0, 0.125, 1.0, -2.0, 0.75};
    for (int32_t r = 0; r < 20; ++r) {
        for (int32_t c = 0; c < 7; ++c) {
            // The offset 0.1·c keeps the cosine columns apart, and the zero column 2 leaves M with
            // rank 6.
            M(r, c) = c == 2 ? 0.0 : std::cos(0.3 * (r + 1) * (c + 1)) + 0.1 * c;
        }
        double exact = 0.0;
        for (int32_t c = 0; c < 7; ++c) {
            exact += M(r, c) * weights[c];
        }
        // Column 1 is the exact combination, so its residual is zero and it beats the two
        // perturbed columns.
        N(r, 0) = exact + 0.5 * std::sin(1.7 * r);
        N(r, 1) = exact;
        N(r, 2) = exact - 0.5 * std::sin(2.3 * r);
    }
    Matrix x;
    mldivide_M_by_N_prod(M, N, x);
    ASSERT_EQ(x.rows, 7);
    for (int32_t c = 0; c < 7; ++c) {
        EXPECT_NEAR(x(c, 0), weights[c], 1e-12) << c;
    }
    // Exactly zero: the rank-deficient solve keeps the dependent component at zero.
    EXPECT_EQ(x(2, 0), 0.0);
}

} // namespace
