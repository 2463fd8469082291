#include "base/Plural.h"

std::string CzechCount(size_t n, const char* one, const char* few, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : n >= 2 && n <= 4 ? few : many);
}

std::string BytesText(size_t n) { return CzechCount(n, "bajt", "bajty", "bajtů"); }
