// The text marker for windows: the same catalogue as the core (base/Text.h), as a QString.
#pragma once

#include <QString>

#include "base/Text.h"

inline QString QTr(const char* czech) { return QString::fromUtf8(Tr(czech)); }

template <class... A>
QString QTrF(const char* czech, const A&... args) {
    return QString::fromStdString(TrF(czech, args...));
}

inline QString QTrN(const char* one, const char* few, const char* many, long long n) {
    return QString::fromStdString(TrN(one, few, many, n));
}
