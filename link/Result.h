// What a sequence of the logic comes to: success, or a failure with its code and its Czech
// text. The windows show the text; velta and the windows decide from the kind and the code,
// never from the text.
#pragma once

#include <cstdint>
#include <string>

#include "base/Text.h"

// A byte read back differs from the byte written; the code such a failure carries.
inline constexpr uint8_t kReadBackMismatch = 9;

struct Result {
    enum class Kind : uint8_t {
        Ok,
        Failed,    // the link, the library or the module failed: code is theirs
        Mismatch,  // a byte read back differs from the byte written
        Refused,   // an entry or a file was refused before anything was sent
        File,      // a file could not be written or read (text names it and why)
    };
    Kind kind = Kind::Ok;
    int code = 0;
    std::string text;

    bool Ok() const { return kind == Kind::Ok; }
    static Result Success() { return {}; }
    static Result Failure(int code, std::string text) {
        return {Kind::Failed, code, std::move(text)};
    }
    static Result Mismatch(std::string text) {
        return {Kind::Mismatch, kReadBackMismatch, std::move(text)};
    }
    static Result Refusal(std::string text) { return {Kind::Refused, 0, std::move(text)}; }
    static Result FileFailure(std::string text) { return {Kind::File, 0, std::move(text)}; }
};

// What a sequence comes to without a link: the binding's "not available" (10).
inline Result NoLinkResult() {
    return Result::Failure(10, Tr("Připojení k modulu není inicializováno."));
}
