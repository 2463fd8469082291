/*
 * Joins a number to the Czech noun form it takes, such as "3 bajty" for 3.
 */
#include "base/Plural.h"

#include "base/Text.h"

std::string CzechCount(size_t n, const char* one, const char* few, const char* many) {
    return std::to_string(n) + " " + CzechForm(n, one, few, many);
}

std::string BytesText(size_t n) {
    return TrN("{1} bajt", "{1} bajty", "{1} bajtů", static_cast<long long>(n));
}
