// The planner's text and rational routines: fixed-point text without trailing zeros, the
// continued-fraction approximation within register widths, and the nine-decimal fraction.
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <locale>
#include <sstream>

#include "decimal/Decimal.h"
#include "pll/SI5346.h"

namespace QXBERT {

const long double SI5346::DEFTOLERANCE = 1e-20L;

namespace {

// long double to int64 without undefined behaviour for values beyond the type.
int64_t toInt64(long double v)
{
    if (!(v == v))
        return 0;
    if (v >= 9223372036854775807.0L)
        return INT64_MAX;
    if (v <= -9223372036854775808.0L)
        return INT64_MIN;
    return int64_t(v);
}

}  // namespace

std::string prd(double value, int precision)
{
    std::stringstream stream;
    stream.imbue(std::locale::classic());
    stream << std::fixed << std::setprecision(precision) << value;
    std::string text = stream.str();
    // Trim a trailing run of two or more zeros; a single trailing zero stays.
    size_t from = 0;
    for (;;) {
        const size_t zero = text.find('0', from);
        if (zero == std::string::npos || zero + 1 == text.size())
            break;
        if (text.find_first_not_of('0', zero) == std::string::npos) {
            text.erase(zero);
            break;
        }
        from = zero + 1;
    }
    return text;
}

std::string prd(Decimal value, int precision) { return prd(value.ToDouble(), precision); }

std::pair<int64_t, int64_t> SI5346::dec2rat2(long double x, uint16_t numeratorBits, uint16_t denominatorBits,
                                             long double tolerance)
{
    if (x <= 0)
        return {0, 1};
    // The bounds are formed in double on purpose: above 53 bits 2^n - 1
    // rounds to 2^n.
    const long double nMax = std::pow(2.0, double(numeratorBits)) - 1.0;
    const long double dMax = std::pow(2.0, double(denominatorBits)) - 1.0;
    const long double h = 1 / std::min(nMax, dMax);
    const long double threshold = tolerance > h ? tolerance : h;
    if (x - std::floor(x) < threshold)
        return {toInt64(x), 1};

    long double y = x;
    long double q0 = 0;
    long double q1 = 1;
    long double p = 1;
    for (;;) {
        y = 1 / (y - std::floor(y));
        const long double a = std::floor(y);
        const long double q = a * q1 + q0;
        // Written as "not within" so that a NaN (x infinite or NaN) ends the loop.
        if (!(q <= dMax))
            break;
        const long double candidate = std::round(double(x * q));
        if (!(candidate <= nMax))
            break;
        p = candidate;
        q0 = q1;
        q1 = q;
        if (std::fabs(x - p / q) <= tolerance)
            return {toInt64(p), toInt64(q)};
    }
    return {toInt64(p), toInt64(q1)};
}

double SI5346::dec2frac(double x, double* denominator)
{
    // Beyond 2^53 a double has no fraction; NaN and infinities pass through.
    if (!(std::fabs(x) < 9007199254740992.0)) {
        *denominator = 1;
        return x;
    }
    if (x < 0) {
        const double numerator = dec2frac(-x, denominator);
        return -numerator;
    }
    const std::string rounded = prd(x, 9) + " ";
    const double v = std::strtod(rounded.c_str(), nullptr);
    const double exact = Decimal(v).ToDouble();
    const int64_t integral = int64_t(exact);
    std::string fraction = prd(exact, 9);
    std::ostringstream integerText;
    integerText.imbue(std::locale::classic());
    integerText << int64_t(v) << '.';
    const size_t at = fraction.find(integerText.str());
    if (at != std::string::npos)
        fraction.erase(at, integerText.str().size());
    double scale = 1;
    for (size_t k = 0; k < fraction.size(); ++k)
        scale *= 10;
    *denominator = scale;
    return double(integral) * scale + std::strtod(fraction.c_str(), nullptr);
}
}  // namespace QXBERT
