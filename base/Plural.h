// Czech counted nouns: one helper, so that every text bends "bajt" the same way.
#pragma once

#include <cstddef>
#include <string>

// n with the form Czech takes after it: one for 1, few for 2 to 4, many for 0 and 5 on.
std::string CzechCount(size_t n, const char* one, const char* few, const char* many);

// "1 bajt", "3 bajty", "7 bajtů".
std::string BytesText(size_t n);
