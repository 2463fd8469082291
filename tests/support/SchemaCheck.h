// A small validator of the JSON Schema words the calibration record's schema uses, shared by
// the record's tests and the calibration run's. Header-only.
#pragma once

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

// The part of JSON Schema the record's schema uses: type, const, enum, required, properties,
// additionalProperties, items, $ref into $defs, minimum, maximum, exclusiveMinimum, minLength,
// pattern. Gives the first violation's path, or an empty string.
class SchemaCheck {
public:
    // Keeps a reference, not a copy, so root must outlive the checker.
    explicit SchemaCheck(const nlohmann::json& root) : root_(root) {}

    std::string Check(const nlohmann::json& value) { return Check(root_, value, "$"); }

private:
    // An unknown type name matches nothing, so a misspelt type in the schema shows up as a
    // violation.
    static bool OfType(const nlohmann::json& v, const std::string& type) {
        if (type == "object") return v.is_object();
        if (type == "array") return v.is_array();
        if (type == "string") return v.is_string();
        if (type == "integer") return v.is_number_integer();
        if (type == "number") return v.is_number();
        if (type == "boolean") return v.is_boolean();
        if (type == "null") return v.is_null();
        return false;
    }

    // Holds the value v against the schema node s and calls itself for nested values, extending
    // the path at on the way down. It returns at the first violation, so later ones stay
    // unreported until that one is mended.
    std::string Check(const nlohmann::json& s, const nlohmann::json& v, const std::string& at) {
        if (s.contains("$ref")) {
            const std::string ref = s["$ref"];
            // The name after the last slash picks the definition: "#/$defs/point" gives "point".
            // It must exist in $defs, because operator[] on a const json cannot add a missing key.
            // Words beside $ref in the same node are not looked at.
            return Check(root_["$defs"][ref.substr(ref.rfind('/') + 1)], v, at);
        }
        if (s.contains("type")) {
            bool ok = false;
            if (s["type"].is_array()) {
                // With a list, one match is enough: ["number", "null"] takes both 1.5 and null.
                for (const auto& t : s["type"]) ok = ok || OfType(v, t);
            } else {
                ok = OfType(v, s["type"]);
            }
            if (!ok) return at + ": type";
        }
        if (s.contains("const") && v != s["const"]) return at + ": const";
        if (s.contains("enum") &&
            std::find(s["enum"].begin(), s["enum"].end(), v) == s["enum"].end())
            return at + ": enum";
        // Bounds apply to numbers alone, so a null that the type list allows passes them
        // untouched.
        if (v.is_number()) {
            const double x = v.get<double>();
            if (s.contains("minimum") && x < s["minimum"].get<double>()) return at + ": minimum";
            if (s.contains("maximum") && x > s["maximum"].get<double>()) return at + ": maximum";
            // With a bound of 0, exclusiveMinimum refuses 0 itself, while minimum accepts it.
            if (s.contains("exclusiveMinimum") && x <= s["exclusiveMinimum"].get<double>())
                return at + ": exclusiveMinimum";
        }
        if (v.is_string()) {
            const std::string text = v;
            if (s.contains("minLength") && text.size() < s["minLength"].get<size_t>())
                return at + ": minLength";
            // A search, not a full match: "b" is found in "abc", so a pattern that must cover the
            // whole text needs ^ and $.
            if (s.contains("pattern") &&
                !std::regex_search(text, std::regex(s["pattern"].get<std::string>())))
                return at + ": pattern";
        }
        if (v.is_object()) {
            // The path names the missing key: a record without "id" gives "$.id: required".
            for (const auto& key : s.value("required", nlohmann::json::array()))
                if (!v.contains(key.get<std::string>()))
                    return at + "." + key.get<std::string>() + ": required";
            const nlohmann::json properties = s.value("properties", nlohmann::json::object());
            // nlohmann::json keeps object keys sorted, so the first violation reported follows key
            // order, not the order in the JSON text.
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (properties.contains(it.key())) {
                    const std::string problem =
                        Check(properties[it.key()], it.value(), at + "." + it.key());
                    if (!problem.empty()) return problem;
                } else if (s.value("additionalProperties", true) == false) {
                    // Reached for keys that properties does not name; without additionalProperties
                    // in the schema the default is true and such keys pass.
                    return at + "." + it.key() + ": additionalProperties";
                }
            }
        }
        if (v.is_array() && s.contains("items")) {
            for (size_t k = 0; k < v.size(); ++k) {
                // The index becomes part of the path, as in "$.points[2]: type" for the third
                // element.
                const std::string problem =
                    Check(s["items"], v[k], at + "[" + std::to_string(k) + "]");
                if (!problem.empty()) return problem;
            }
        }
        return {};
    }

    const nlohmann::json& root_;
};
