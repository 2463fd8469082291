// The program's JSON files (module profiles, site files): parsed within limits, the format and
// version checked, fields read with Czech texts that name them, and the file forms a save and
// a load accept.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

using Json = nlohmann::ordered_json;

// What the texts call a kind of file, and what it may be.
struct JsonFileKind {
    const char* format;  // the "format" field, "velta-profile"
    int newestVersion;   // the newest version this program reads
    size_t maxBytes;
    const char* noun;    // "profil modulu": "to není …", "příliš velký na …"
    const char* title;   // "Profil": "Profil má verzi formátu …", "Profil FILE: …"
    const char* inside;  // "V profilu": "… chybí pole …"
};

// Reads fields, naming each by its path in the document on a failure.
class JsonReader {
public:
    JsonReader(std::string& error, const JsonFileKind& kind) : error_(error), kind_(kind) {}

    bool Fail(const std::string& text) {
        error_ = text;
        return false;
    }
    const Json* Member(const Json& object, const std::string& key, const std::string& path);
    bool Integer(const Json& object, const std::string& key, const std::string& path, int64_t lo,
                 int64_t hi, int64_t& out);
    // An optional text field; absent gives an empty text.
    bool OptionalText(const Json& object, const std::string& key, const std::string& path,
                      std::string& out);

private:
    std::string& error_;
    const JsonFileKind& kind_;
};

std::string Quoted(const std::string& s);

// Parses text as a document of kind: its size, depth, "format" and "version" (1 to the newest).
bool ParseJsonFile(std::string_view text, const JsonFileKind& kind, JsonReader& r, Json& doc,
                   int& version);

// Writes text by what path names (base/Files WriteWholeFile); 0 or errno with a Czech text
// that names the file in error.
int SaveJsonFile(const std::string& path, const std::string& text, std::string& error);
// Reads a regular file, a pipe with a writer or "-" (standard input) into text; 0 or errno
// with a Czech text that names the file.
int LoadJsonFile(const std::string& path, const JsonFileKind& kind, std::string& text,
                 std::string& error);
