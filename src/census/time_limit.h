// Seconds as a user writes them on the command line: "30", "0.5", "2e3".
#pragma once

#include <string>

namespace census {

// A plain decimal number, with a fraction or an exponent if need be, between
// 0.001 and 1000000. False for anything else: a sign, hexadecimal ("0x10"),
// "inf", "nan", and numbers out of that range ("1e308", "1e-9").
bool parseSeconds(const std::string& text, double& seconds);

}  // namespace census
