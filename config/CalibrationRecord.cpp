/*
 * Builds, judges, stores and reads back the record of a calibration. MakeCalibrationPoint judges
 * single measurements, SettleVerdicts gathers those results into verdicts for each output and for
 * the record, and MakeErrorAxis derives the scale for charting an output's errors.
 * CalibrationRecordToJson and CalibrationRecordFromJson are two halves of one format and must
 * change together, since a field is found by its key and checked for its kind.
 * SaveCalibrationRecord writes the JSON text to a file. The verdicts are stored and loaded as they
 * stand, so SettleVerdicts has to run after the last change to the outputs and before saving.
 */
#include "config/CalibrationRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>

#include "base/Settings.h"
#include "base/SystemReason.h"
#include "base/Text.h"
#include "base/TimeText.h"
#include "platform/Time.h"

using nlohmann::json;

namespace {

// Reader::Words reads these four keys back as integers and requires them all.
json WordsJson(const CalibrationWords& w) {
    return json{{"offset", w.offset}, {"gain", w.gain}, {"word3", w.word3}, {"word4", w.word4}};
}

json PointsJson(const std::vector<CalibrationPoint>& points) {
    // Starting from an explicit array makes an empty list come out as [], which Reader::Array
    // accepts; a default json value would be null and be refused.
    json list = json::array();
    for (const CalibrationPoint& p : points)
        list.push_back(json{{"at_percent", p.atPercent},
                            {"set_V", p.setV},
                            {"measured_V", p.measuredV},
                            {"error_mV", p.errorMv},
                            {"error_percent", p.errorPercent},
                            {"pass", p.pass}});
    return list;
}

// Reads fields with one Czech text for whatever is missing or of the wrong kind.
class Reader {
public:
    // The reader holds a reference to the caller's string, which must outlive it. The string is
    // written only on a failure, and callers stop at the first one, so the text names the first
    // bad field.
    explicit Reader(std::string& error) : error_(error) {}

    // On success out points into the document itself, not to a copy, so it is valid only while the
    // document lives unchanged. On failure out is left alone.
    bool Object(const json& o, const char* key, const std::string& where, const json*& out) {
        if (!Has(o, key, where)) return false;
        if (!o[key].is_object()) return Wrong(where, key, "objekt");
        out = &o[key];
        return true;
    }
    bool Array(const json& o, const char* key, const std::string& where, const json*& out) {
        if (!Has(o, key, where)) return false;
        if (!o[key].is_array()) return Wrong(where, key, "seznam");
        out = &o[key];
        return true;
    }
    bool Text(const json& o, const char* key, const std::string& where, std::string& out) {
        if (!Has(o, key, where)) return false;
        if (!o[key].is_string()) return Wrong(where, key, "text");
        out = o[key].get<std::string>();
        return true;
    }
    bool Number(const json& o, const char* key, const std::string& where, double& out) {
        if (!Has(o, key, where)) return false;
        // Whole numbers pass too, so a value written as 5 is read as 5.0.
        if (!o[key].is_number()) return Wrong(where, key, Tr("číslo"));
        out = o[key].get<double>();
        return true;
    }
    bool Integer(const json& o, const char* key, const std::string& where, int& out) {
        if (!Has(o, key, where)) return false;
        // Stricter than Number: 5.0 is refused here because JSON parsing keeps it as a
        // floating-point value.
        if (!o[key].is_number_integer()) return Wrong(where, key, Tr("celé číslo"));
        out = o[key].get<int>();
        return true;
    }
    bool Flag(const json& o, const char* key, const std::string& where, bool& out) {
        if (!Has(o, key, where)) return false;
        if (!o[key].is_boolean()) return Wrong(where, key, Tr("true nebo false"));
        out = o[key].get<bool>();
        return true;
    }
    bool Words(const json& o, const char* key, const std::string& where, CalibrationWords& w) {
        const json* block = nullptr;
        const std::string at = Path(where, key);
        // Object must come first in the chain: it sets block, and the && keeps the null pointer
        // from being dereferenced when it fails.
        return Object(o, key, where, block) && Integer(*block, "offset", at, w.offset) &&
               Integer(*block, "gain", at, w.gain) && Integer(*block, "word3", at, w.word3) &&
               Integer(*block, "word4", at, w.word4);
    }
    // Replaces the contents of points. If an entry is bad, the entries before it remain in points,
    // so the caller must discard the result on false.
    bool Points(const json& o, const char* key, const std::string& where,
                std::vector<CalibrationPoint>& points) {
        const json* list = nullptr;
        if (!Array(o, key, where, list)) return false;
        points.clear();
        for (size_t k = 0; k < list->size(); ++k) {
            const json& p = (*list)[k];
            // The index becomes part of the path, so an error in the third point names a field
            // such as outputs[0].as_found[2].set_V.
            const std::string at = Path(where, key) + "[" + std::to_string(k) + "]";
            if (!p.is_object()) return Wrong(Path(where, key), std::to_string(k).c_str(), "objekt");
            CalibrationPoint point;
            if (!Number(p, "at_percent", at, point.atPercent) ||
                !Number(p, "set_V", at, point.setV) ||
                !Number(p, "measured_V", at, point.measuredV) ||
                !Number(p, "error_mV", at, point.errorMv) ||
                !Number(p, "error_percent", at, point.errorPercent) ||
                !Flag(p, "pass", at, point.pass))
                return false;
            points.push_back(point);
        }
        return true;
    }

    // Joins a parent path and a key with a dot: "module" and "baud" give "module.baud". An empty
    // parent means the top level and adds no dot.
    static std::string Path(const std::string& where, const char* key) {
        return where.empty() ? key : where + "." + key;
    }

private:
    // Only presence is tested. A key whose value is null passes here and is then refused by the
    // caller's check of the kind. This check also has to precede o[key], because on a const json
    // that operator requires the key to exist.
    bool Has(const json& o, const char* key, const std::string& where) {
        if (o.contains(key)) return true;
        error_ = TrF("Záznam kalibrace: chybí pole „{1}“.", Path(where, key));
        return false;
    }
    // Returns false in every case, so a caller can report the error and leave in one statement.
    bool Wrong(const std::string& where, const char* key, const char* kind) {
        error_ = TrF("Záznam kalibrace: pole „{1}“ má být {2}.", Path(where, key), kind);
        return false;
    }
    std::string& error_;
};

}  // namespace

// Compares magnitudes, so -12 mV outweighs 8 mV. An empty list gives 0.
double LargestErrorMv(const std::vector<CalibrationPoint>& points) {
    double most = 0.0;
    for (const CalibrationPoint& p : points) most = std::max(most, std::fabs(p.errorMv));
    return most;
}

// Works out a symmetric axis in millivolts that holds the tolerance band and both sets of points
// with some room to spare. Example: a tolerance of 10 mV and a largest error of 20 mV give max(15,
// 23) = 23, rough 7.67, power 1 and step 10, so the axis ends at 30.
ErrorAxis MakeErrorAxis(const CalibrationOutput& output, double tolerancePercent) {
    ErrorAxis axis;
    axis.toleranceMv = tolerancePercent / 100.0 * output.spanV * 1000.0;
    // The last value keeps the maximum above zero when the tolerance is 0 and there are no errors;
    // without it log10 would get 0 and no usable step would follow.
    const double most = std::max({axis.toleranceMv * 1.5, LargestErrorMv(output.asFound) * 1.15,
                                  LargestErrorMv(output.asLeft) * 1.15, 0.001});
    // A step of 1, 2, 2.5 or 5 times a power of ten, about a third of the half-axis.
    const double rough = most / 3.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    // This value stands if rounding in log10 or pow leaves even the largest multiple in the loop
    // just below rough.
    axis.step = 10 * power;
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * power >= rough) {
            axis.step = m * power;
            break;
        }
    // Rounding up to a whole number of steps puts the end of the axis on a step and never cuts off
    // the largest value.
    axis.most = std::ceil(most / axis.step) * axis.step;
    return axis;
}

// The error is positive when the measured voltage is above the set one, and its percentage is of
// the span, not of the set value, so a point at 0 V needs no special case. Example: 5.008 V
// measured for 5 V on a 20 V span is 8 mV or 0.04 %, which passes a tolerance of 0.05 %.
CalibrationPoint MakeCalibrationPoint(double atPercent, double setV, double measuredV, double spanV,
                                      double tolerancePercent) {
    CalibrationPoint p;
    p.atPercent = atPercent;
    p.setV = setV;
    p.measuredV = measuredV;
    p.errorMv = (measuredV - setV) * 1000.0;
    // A span of zero or less gives 0 % instead of a division by zero.
    p.errorPercent = spanV > 0 ? (measuredV - setV) / spanV * 100.0 : 0.0;
    // A hair of slack for the decimal tolerance's binary form: 0.05 % of 20 V is 10 mV.
    p.pass = std::fabs(p.errorPercent) <= tolerancePercent * (1.0 + 1e-9);
    return p;
}

// Overwrites the pass flags of the outputs and of the record from the as-left points; the as-found
// points do not count. The points' own flags are taken as already set.
void SettleVerdicts(CalibrationRecord& record) {
    // A record without outputs does not pass.
    bool all = !record.outputs.empty();
    for (CalibrationOutput& out : record.outputs) {
        // An output without as-left points fails, and so does one that carries a message, even if
        // all its points pass.
        bool pass = !out.asLeft.empty() && out.message.empty();
        for (const CalibrationPoint& p : out.asLeft) pass = pass && p.pass;
        out.pass = pass;
        // The loop goes on after a failure, so every output still gets its own verdict.
        all = all && pass;
    }
    record.pass = all;
}

// The number consists of VK-, the local date and time to the second, and four hexadecimal digits.
// Local time can repeat when clocks are set back, and then too only the random part tells two
// numbers apart.
std::string NewCertificateNumber(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    local = velta::platform::LocalTime(t);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // Two certificates of one second still differ by the random part.
    std::random_device random;
    char tail[8];
    // The mask limits the value to 16 bits, so %04X yields exactly four digits and fits in tail
    // with its terminator.
    std::snprintf(tail, sizeof tail, "%04X", static_cast<unsigned>(random() & 0xFFFF));
    return std::string("VK-") + stamp + "-" + tail;
}

std::string CalibrationRecordToJson(const CalibrationRecord& r) {
    // This json type sorts object keys by name, so the order of the assignments below does not
    // show in the file.
    json doc;
    doc["format"] = kCalibrationRecordFormat;
    doc["schema"] = r.schema;
    doc["number"] = r.number;
    doc["program_version"] = r.programVersion;
    doc["started"] = r.started;
    doc["finished"] = r.finished;
    doc["module"] = json{{"identification", r.identification},
                         {"firmware", r.firmware},
                         {"address", r.address},
                         {"baud", r.baud},
                         {"link", r.link}};
    doc["instrument"] =
        json{{"identity", r.instrumentIdentity}, {"transport", r.instrumentTransport},
             {"channels", r.channels},           {"settle_ms", r.settleMs},
             {"readings", r.readings},           {"spread_limit_mV", r.spreadLimitMv}};
    doc["tolerance_percent"] = r.tolerancePercent;
    doc["verify_only"] = r.verifyOnly;
    doc["operator"] = r.operatorName;
    // An unknown temperature is written as null, not as 0, which would read as a real measurement.
    doc["temperature_C"] = r.temperatureC ? json(*r.temperatureC) : json(nullptr);
    doc["note"] = r.note;
    json outputs = json::array();
    for (const CalibrationOutput& o : r.outputs) {
        outputs.push_back(json{{"output", o.output},
                               {"range", o.range},
                               {"format", o.format},
                               {"span_V", o.spanV},
                               {"calibration_before", WordsJson(o.before)},
                               {"calibration_after", WordsJson(o.after)},
                               {"adjusted", o.adjusted},
                               {"restored", o.restored},
                               {"power_up_mV", o.powerUpMv},
                               {"left_at_power_up", o.leftAtPowerUp},
                               {"as_found", PointsJson(o.asFound)},
                               {"as_left", PointsJson(o.asLeft)},
                               {"pass", o.pass},
                               {"message", o.message}});
    }
    doc["outputs"] = outputs;
    doc["pass"] = r.pass;
    // dump throws if a string is not valid UTF-8, and it writes a NaN or infinite number as null,
    // which Reader::Number refuses on loading.
    return doc.dump(2) + "\n";
}

// Returns false with the reason in error and leaves record untouched when anything fails. On
// success error is not cleared, so callers go by the return value. Unknown extra keys are ignored.
bool CalibrationRecordFromJson(std::string_view text, CalibrationRecord& record,
                               std::string& error) {
    // The false argument turns off parse exceptions; invalid text gives a discarded value, which
    // the next line tests.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = Tr("Záznam kalibrace není platný dokument JSON.");
        return false;
    }
    if (!doc.contains("format") || doc["format"] != kCalibrationRecordFormat) {
        error = TrF("Soubor není záznam kalibrace (pole „format“ není „{1}“).",
                    kCalibrationRecordFormat);
        return false;
    }
    Reader read(error);
    CalibrationRecord r;
    const json* module = nullptr;
    const json* instrument = nullptr;
    const json* outputs = nullptr;
    // The schema is checked before the remaining fields, so a file of a newer schema is reported
    // as such and not as one with a missing or wrong field.
    if (!read.Integer(doc, "schema", "", r.schema)) return false;
    if (r.schema < 1 || r.schema > kCalibrationRecordSchema) {
        error = TrF("Záznam kalibrace má schéma verze {1}, tento program čte nejvýše verzi {2}.",
                    r.schema, kCalibrationRecordSchema);
        return false;
    }
    // Reader::Number fills a plain double, while the record's temperature is optional, so the
    // value waits here until it is known to be present.
    double temperature = 0.0;
    // The order matters: each Object or Array call sets the pointer that later calls in the chain
    // dereference, and && stops before a pointer that is still null.
    const bool ok =
        read.Text(doc, "number", "", r.number) &&
        read.Text(doc, "program_version", "", r.programVersion) &&
        read.Text(doc, "started", "", r.started) && read.Text(doc, "finished", "", r.finished) &&
        read.Object(doc, "module", "", module) &&
        read.Text(*module, "identification", "module", r.identification) &&
        read.Text(*module, "firmware", "module", r.firmware) &&
        read.Integer(*module, "address", "module", r.address) &&
        read.Integer(*module, "baud", "module", r.baud) &&
        read.Text(*module, "link", "module", r.link) &&
        read.Object(doc, "instrument", "", instrument) &&
        read.Text(*instrument, "identity", "instrument", r.instrumentIdentity) &&
        read.Text(*instrument, "transport", "instrument", r.instrumentTransport) &&
        read.Text(*instrument, "channels", "instrument", r.channels) &&
        read.Integer(*instrument, "settle_ms", "instrument", r.settleMs) &&
        read.Integer(*instrument, "readings", "instrument", r.readings) &&
        read.Number(*instrument, "spread_limit_mV", "instrument", r.spreadLimitMv) &&
        read.Number(doc, "tolerance_percent", "", r.tolerancePercent) &&
        read.Flag(doc, "verify_only", "", r.verifyOnly) &&
        read.Text(doc, "operator", "", r.operatorName) && read.Text(doc, "note", "", r.note) &&
        (!doc.contains("temperature_C") || doc["temperature_C"].is_null() ||
         read.Number(doc, "temperature_C", "", temperature)) &&
        read.Array(doc, "outputs", "", outputs) && read.Flag(doc, "pass", "", r.pass);
    if (!ok) return false;
    // Without this second test a missing or null temperature would be stored as the initial 0.0
    // and look like a measured 0 °C.
    if (doc.contains("temperature_C") && !doc["temperature_C"].is_null())
        r.temperatureC = temperature;
    for (size_t k = 0; k < outputs->size(); ++k) {
        const json& o = (*outputs)[k];
        // Serves as the parent path for the fields of this output, as in outputs[1].span_V.
        const std::string at = "outputs[" + std::to_string(k) + "]";
        if (!o.is_object()) {
            error = TrF("Záznam kalibrace: pole „{1}“ má být objekt.", at);
            return false;
        }
        CalibrationOutput out;
        if (!read.Integer(o, "output", at, out.output) || !read.Text(o, "range", at, out.range) ||
            !read.Text(o, "format", at, out.format) || !read.Number(o, "span_V", at, out.spanV) ||
            !read.Words(o, "calibration_before", at, out.before) ||
            !read.Words(o, "calibration_after", at, out.after) ||
            !read.Flag(o, "adjusted", at, out.adjusted) ||
            !read.Flag(o, "restored", at, out.restored) ||
            !read.Number(o, "power_up_mV", at, out.powerUpMv) ||
            !read.Flag(o, "left_at_power_up", at, out.leftAtPowerUp) ||
            !read.Points(o, "as_found", at, out.asFound) ||
            !read.Points(o, "as_left", at, out.asLeft) || !read.Flag(o, "pass", at, out.pass) ||
            !read.Text(o, "message", at, out.message))
            return false;
        // The reader checks only the kind of a value, so the range of the output number is tested
        // here.
        if (out.output < 0 || out.output > 3) {
            error = TrF("Záznam kalibrace: pole „{1}.output“ musí být 0 až 3.", at);
            return false;
        }
        r.outputs.push_back(out);
    }
    // The caller's record is replaced only now, after every output has been read, so it never
    // holds half of a file.
    record = r;
    return true;
}

// Returns 0 on success and otherwise the error code from ini::ReplaceFile, whose text also goes
// into error.
int SaveCalibrationRecord(const CalibrationRecord& record, const std::string& path,
                          std::string& error) {
    const int err = ini::ReplaceFile(path, CalibrationRecordToJson(record));
    // Success empties error, so a message from an earlier call does not linger.
    error =
        err == 0 ? std::string() : TrF("Nelze zapsat soubor {1}: {2}", path, SystemReasonText(err));
    return err;
}
