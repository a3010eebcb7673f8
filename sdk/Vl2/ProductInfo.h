#pragma once

#include "Vl2/PrizeCode.h"

#include <cstdint>
#include <string>

namespace Vl2
{
// One product of the shop's product list, as the product web service lists it.
struct ProductInfo
{
    PrizeKind prizeKind = 0;
    std::int32_t reserved = 0;
    std::string productName;
    std::string description;
    std::string bonusDesc;
    std::string prizeId;
    float amount = 0.0f;
    std::int32_t point = 0;
    std::string currencyId;
};
}
