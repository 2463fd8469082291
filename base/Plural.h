// Czech counted nouns: one helper, so that every text bends "bajt" the same way.
#pragma once

#include <cstddef>
#include <string>

// The form Czech takes after n: one for 1, few for 2 to 4, many for 0 and 5 on.
inline const char* CzechForm(unsigned long long n, const char* one, const char* few,
                             const char* many) {
    return n == 1 ? one : n >= 2 && n <= 4 ? few : many;
}

// n with the form Czech takes after it.
std::string CzechCount(size_t n, const char* one, const char* few, const char* many);

// "1 bajt", "3 bajty", "7 bajtů".
std::string BytesText(size_t n);
