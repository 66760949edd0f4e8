// Names of parameterised test cases, made from what the case holds. A case's name becomes
// part of the CTest name, so it must say what the case is and be the same in every build.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace testsupport {

// `text` with every character a test name may not hold (all but letters, digits and '_')
// replaced by '_'.
inline std::string ParamName(std::string_view text)
{
    std::string name(text);
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
}

// A number as part of a name: -1 as "Minus1", 25.78 as "25_78", NaN as "NaN".
inline std::string NamePart(double value)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::fabs(value));
    return (value < 0 ? "Minus" : "") + ParamName(text);
}

}  // namespace testsupport
