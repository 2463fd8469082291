// The text marker for windows: the same catalogue as the core (base/Text.h), as a QString.
#pragma once

#include <QString>

#include "base/Text.h"

inline QString QTr(const char* czech) { return QString::fromUtf8(Tr(czech)); }
inline QString QTrC(const char* context, const char* czech) {
    return QString::fromUtf8(TrC(context, czech));
}

namespace text_detail {
inline std::string QArg(const QString& s) { return s.toStdString(); }
template <class T>
const T& QArg(const T& value) {
    return value;
}
}  // namespace text_detail

// {1} … {9} take the arguments, QStrings among them.
template <class... A>
QString QTrF(const char* czech, const A&... args) {
    return QString::fromStdString(TrF(czech, text_detail::QArg(args)...));
}

inline QString QTrN(const char* one, const char* few, const char* many, long long n) {
    return QString::fromStdString(TrN(one, few, many, n));
}

// A number's text in the language: decimal comma in Czech, point in English.
inline QString QDecimal(QString number) {
    if (TextLanguage() == Language::Czech) number.replace(QLatin1Char('.'), QLatin1Char(','));
    return number;
}
