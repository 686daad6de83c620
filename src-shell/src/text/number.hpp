// Numbers written for people and log records.
#pragma once

#include <string>

namespace velora::text {

// The shortest decimal text that reads back as the same double, never with an exponent and
// without a fraction when the value is whole: 2 -> "2", 0.25 -> "0.25", 1e-7 -> "0.0000001".
// Non-finite values are "NaN", "inf" and "-inf".
std::string shortest_decimal(double value);

}  // namespace velora::text
