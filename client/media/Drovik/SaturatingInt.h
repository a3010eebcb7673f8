#pragma once

#include <climits>
#include <cmath>

namespace Drovik
{
// A number from a script or a plug-in as an int: truncated toward zero, held
// to the int range (NaN gives 0), where a plain cast would be undefined.
inline int SaturatingInt(double number)
{
    if (std::isnan(number))
        return 0;
    if (number >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (number <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(number);
}
}
