#pragma once

#include <cstdio>

namespace tessarin {

// Formats value in radix 8, 10 or 16 into text (at most N - 1 characters and a NUL) and
// returns snprintf's result; radix 2 writes nothing and returns 0; any other radix
// writes nothing and returns 1.
template <std::size_t N>
int _itoa_s(int value, char (&text)[N], int radix)
{
    switch (radix) {
    case 8:
        return std::snprintf(text, N, "%o", value);
    case 10:
        return std::snprintf(text, N, "%d", value);
    case 16:
        return std::snprintf(text, N, "%x", value);
    case 2:
        return 0;
    default:
        return 1;
    }
}

}  // namespace tessarin
