/*
 * Lays a calibration record out as an A4 PDF and puts it at the requested path only once it is
 * complete. WriteCertificate() opens a cairo PDF surface on a temporary file, hands Draw() a Page
 * around its context, then checks the outcome and renames. Draw() works down the page with a
 * running y: blocks such as Facts(), Table() and Plot() draw at y and give back the height to add
 * to it. Cairo keeps its first error and ignores later drawing, so the helpers check nothing and
 * the status is read once at the end.
 */
#include "config/Certificate.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/SystemReason.h"
#include "base/Text.h"
#include "platform/Error.h"
#include "platform/File.h"

namespace {

constexpr double kPageWidth = 595.276;  // A4 in points
constexpr double kPageHeight = 841.890;
constexpr double kMargin = 50.0;
// 595.276 - 2 * 50 = 495.276 points between the margins; the column widths of both tables add up
// to 495 to fit in it.
constexpr double kWidth = kPageWidth - 2 * kMargin;
constexpr const char* kFont = "DejaVu Sans";

// Colour components from 0 to 1, the range cairo takes.
struct Rgb {
    double r, g, b;
};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kGrey{0.45, 0.45, 0.45};
constexpr Rgb kPass{0.05, 0.45, 0.15};
constexpr Rgb kFail{0.75, 0.05, 0.05};
// As-found points are orange squares and as-left points blue circles, in the plot and its legend
// alike.
constexpr Rgb kFound{0.85, 0.45, 0.05};
constexpr Rgb kLeft{0.10, 0.30, 0.75};

// Decimal comma, as Czech writes numbers.
std::string Num(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    // A value that rounds to zero loses its minus sign: -0.0004 with 3 decimals comes out as
    // -0.000, which holds nothing but zeros and punctuation, and becomes 0.000. The comparison
    // with '-' gives the number of characters to erase, 1 or 0.
    if (s == "-0" || s.find_first_not_of("-0.,") == std::string::npos) s.erase(0, s[0] == '-');
    return Decimal(s);
}

// Up to `decimals` places, without trailing zeros: 0,05 and 2,5 rather than 0,050 and 2,500.
std::string Short(double value, int decimals) {
    std::string s = Num(value, decimals);
    // A text without a separator has to leave here: stripping its zeros would turn 100 into 1.
    if (s.find_first_of(",.") == std::string::npos) return s;
    while (s.back() == '0') s.pop_back();
    // 2,500 has become 2,5 by now, but 10,000 has become "10," and its bare separator must go too.
    if (s.back() == ',' || s.back() == '.') s.pop_back();
    return s;
}

// Shows a profile's range name in Czech notation. A name other than these four passes through
// unchanged, so the certificate still prints what the record holds.
std::string RangeText(const std::string& range) {
    if (range == "+/-10V") return "±10 V";
    if (range == "0-10V") return Tr("0 až 10 V");
    if (range == "+/-5V") return "±5 V";
    if (range == "0-5V") return Tr("0 až 5 V");
    return range;
}

// Like RangeText(), prints an unknown format name unchanged.
std::string FormatText(const std::string& format) {
    if (format == "bin") return Tr("binární");
    if (format == "integer") return Tr("celé číslo (mV)");
    if (format == "real") return Tr("reálné číslo");
    if (format == "percent") return Tr("procenta rozsahu");
    return format;
}

// "2026-12-17T14:03:27+01:00" -> "17. 12. 2026 14:03:27 (UTC+01:00)"; another shape as it is.
std::string TimeText(const std::string& t) {
    int y, mo, d, h, mi, s;
    // Date and time take 19 characters and the rest is the zone. The six numbers are used only
    // when sscanf has filled all of them; a text that is shorter or shaped otherwise is printed as
    // it came, and an empty one as not stated.
    if (t.size() < 19 ||
        std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6)
        return t.empty() ? Tr("neuvedeno") : t;
    char text[64];
    std::snprintf(text, sizeof text, "%d. %d. %d %02d:%02d:%02d", d, mo, y, h, mi, s);
    std::string zone = t.substr(19);
    // Z gives (UTC), +01:00 gives (UTC+01:00), and without a zone the bracket is left out.
    return std::string(text) + (zone.empty() ? "" : " (UTC" + (zone == "Z" ? "" : zone) + ")");
}

std::string Verdict(bool pass) { return pass ? Tr("VYHOVUJE") : Tr("NEVYHOVUJE"); }

// A drawing helper over a context it neither creates nor destroys, so the context must outlive it.
// Coordinates are points from the top left corner, with y growing downwards. Text() and Line()
// leave their colour and line width behind in the context, so code that draws through Cr() has to
// set its own.
class Page {
public:
    explicit Page(cairo_t* cr) : cr_(cr) {}

    // Sets text in a box of the width at (x, y); gives its height.
    double Text(double x, double y, double width, const std::string& text, double size,
                bool bold = false, Rgb color = kBlack, PangoAlignment align = PANGO_ALIGN_LEFT) {
        PangoLayout* layout = pango_cairo_create_layout(cr_);
        PangoFontDescription* font = pango_font_description_from_string(kFont);
        // The absolute size is in device units, here PDF points, so no screen resolution scales
        // it. Pango counts in 1/1024 of a unit: 9.5 points become 9728.
        pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
        pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
        // Breaks between words, and inside a word that is too long for the box, so that a long
        // instrument identity or link stays within its column.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout, align);
        pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
        cairo_set_source_rgb(cr_, color.r, color.g, color.b);
        cairo_move_to(cr_, x, y);
        pango_cairo_show_layout(cr_, layout);
        int w = 0, h = 0;
        pango_layout_get_size(layout, &w, &h);
        // The layout keeps its own copy of the font description; both objects belong to this call
        // and are released here.
        pango_font_description_free(font);
        g_object_unref(layout);
        // Back from Pango units to points. A text that wrapped gives the height of all its lines,
        // which is what callers need to place the next item.
        return static_cast<double>(h) / PANGO_SCALE;
    }

    void Line(double x0, double y0, double x1, double y1, double width = 0.5, Rgb c = kBlack) {
        cairo_set_source_rgb(cr_, c.r, c.g, c.b);
        cairo_set_line_width(cr_, width);
        cairo_move_to(cr_, x0, y0);
        cairo_line_to(cr_, x1, y1);
        cairo_stroke(cr_);
    }

    // A new page when less than height is left below y.
    void Need(double& y, double height) {
        // The limit is 841.89 - 50 = 791.89, so a block that asks for 470 stays on this page while
        // y is at most 321.89. The footer is drawn before cairo_show_page() ends the page, and
        // before page_ rises, so that the page carries its own number.
        if (y + height <= kPageHeight - kMargin) return;
        Footer();
        cairo_show_page(cr_);
        ++page_;
        y = kMargin;
    }

    void SetFooter(std::string text) { footer_ = std::move(text); }
    // Sits 14 points below the limit Need() keeps, clear of any block that fits the height
    // reserved for it. SetFooter() must come first, and each page needs one call: Need() makes it
    // for the pages it ends, Draw() for the last.
    void Footer() {
        Text(kMargin, kPageHeight - kMargin + 14, kWidth, TrF("{1}    strana {2}", footer_, page_),
             7.5, false, kGrey, PANGO_ALIGN_RIGHT);
    }

    cairo_t* Cr() { return cr_; }

private:
    cairo_t* cr_;
    int page_ = 1;
    std::string footer_;
};

// Label: value rows in two columns; gives the height used.
double Facts(Page& page, double y, const std::vector<std::pair<std::string, std::string>>& rows) {
    const double labelWidth = 150;
    double top = y;
    for (const auto& [label, value] : rows) {
        const double h1 = page.Text(kMargin, y, labelWidth - 8, label, 9.5, true);
        const double h2 = page.Text(kMargin + labelWidth, y, kWidth - labelWidth, value, 9.5);
        // Either side may wrap, so the row is as high as the taller of the two.
        y += std::max(h1, h2) + 3;
    }
    return y - top;
}

// Draws one stage's points and gives the height used. Rows are a fixed 12.5 points apart and the
// table does not break across pages, so the caller has to reserve the room with Need() beforehand.
double Table(Page& page, double y, const std::string& title,
             const std::vector<CalibrationPoint>& points) {
    // Heads, cells and widths share one index, so another column means changing all three, the 6
    // in the loops, and the other widths to stay within 495.
    const double widths[] = {55, 85, 90, 80, 95, 90};
    const char* heads[] = {Tr("Bod"),        Tr("Nastaveno [V]"),     Tr("Naměřeno [V]"),
                           Tr("Chyba [mV]"), Tr("Chyba [% rozsahu]"), Tr("Výsledek")};
    const double top = y;
    y += page.Text(kMargin, y, kWidth, title, 10, true) + 3;
    // A stage without points keeps its title, with a grey note in place of the column heads.
    if (points.empty()) {
        y += page.Text(kMargin, y, kWidth, Tr("Neměřeno."), 9, false, kGrey) + 4;
        return y - top;
    }
    double x = kMargin;
    for (int c = 0; c < 6; ++c) {
        page.Text(x, y, widths[c] - 4, heads[c], 8.5, true, kBlack,
                  c == 0 ? PANGO_ALIGN_LEFT : PANGO_ALIGN_RIGHT);
        x += widths[c];
    }
    y += 13;
    page.Line(kMargin, y, kMargin + kWidth, y, 0.6);
    y += 2;
    for (const CalibrationPoint& p : points) {
        // Six decimals of a volt and three of a millivolt both resolve one microvolt, so a row can
        // be checked by hand: 5,0000 V set and 5,001234 V measured give 1,234 mV.
        const std::string cells[] = {
            Num(p.atPercent, 0) + " %", Num(p.setV, 4),
            Num(p.measuredV, 6),        Num(p.errorMv, 3),
            Num(p.errorPercent, 4),     p.pass ? Tr("vyhovuje") : Tr("nevyhovuje")};
        x = kMargin;
        for (int c = 0; c < 6; ++c) {
            page.Text(x, y, widths[c] - 4, cells[c], 8.5, c == 5,
                      c == 5 ? (p.pass ? kPass : kFail) : kBlack,
                      c == 0 ? PANGO_ALIGN_LEFT : PANGO_ALIGN_RIGHT);
            x += widths[c];
        }
        y += 12.5;
    }
    page.Line(kMargin, y, kMargin + kWidth, y, 0.4, kGrey);
    return y + 6 - top;
}

// The error at each point, as-found and as-left, against the tolerance band.
double Plot(Page& page, double y, const CalibrationOutput& out, double tolerancePercent,
            bool verifyOnly) {
    cairo_t* cr = page.Cr();
    // The block has a fixed height: 32 points above the frame for the title and the unit, 30 below
    // it for the percent labels, the axis name and the legend, which leaves h = 128.
    const double height = 190;
    const double x0 = kMargin + 48, w = kWidth - 48 - 10;
    const double y0 = y + 32, h = height - 32 - 30;
    const ErrorAxis axis = MakeErrorAxis(out, tolerancePercent);
    const double tolMv = axis.toleranceMv, most = axis.most, step = axis.step;
    const auto X = [&](double percent) { return x0 + w * percent / 100.0; };
    // Zero lies in the middle, and positive errors go up although y grows downwards, hence the
    // subtraction. With most = 15, an error of 15 gives y0, 0 gives y0 + 64 and -15 gives y0 +
    // 128; anything larger is clamped to the frame. most is a divisor and must be above zero.
    const auto Y = [&](double mv) { return y0 + h / 2 - h / 2 * std::clamp(mv / most, -1.0, 1.0); };

    page.Text(kMargin, y, kWidth,
              TrF("Chyba v bodech rozsahu (pásmo tolerance ±{1} mV)", Short(tolMv, 3)), 9.5, true);
    // Tolerance band.
    cairo_set_source_rgb(cr, 0.88, 0.96, 0.88);
    // Y(tolMv) is the upper edge and therefore the smaller number, so the height is the lower edge
    // minus the upper.
    cairo_rectangle(cr, x0, Y(tolMv), w, Y(-tolMv) - Y(tolMv));
    cairo_fill(cr);
    const double dash[] = {3.0, 2.0};
    cairo_set_dash(cr, dash, 2, 0);
    page.Line(x0, Y(tolMv), x0 + w, Y(tolMv), 0.6, kPass);
    page.Line(x0, Y(-tolMv), x0 + w, Y(-tolMv), 0.6, kPass);
    // The dash stays in the context until it is reset; without this the grid, the frame and the
    // error curves would be dashed as well.
    cairo_set_dash(cr, nullptr, 0, 0);
    // Grid and axes.
    for (double v = -most; v <= most + step / 2; v += step) {
        page.Line(x0, Y(v), x0 + w, Y(v), 0.2, kGrey);
        // The label box ends 4 points left of the frame. Decimals follow the step so that
        // neighbouring labels differ: 3 for a step of 0.005, 2 for 0.5, 1 for 5.
        page.Text(kMargin - 4, Y(v) - 5, 48, Num(v, step < 0.01 ? 3 : (step < 1 ? 2 : 1)), 7, false,
                  kGrey, PANGO_ALIGN_RIGHT);
    }
    for (double p : {0.0, 25.0, 50.0, 75.0, 100.0}) {
        page.Line(X(p), y0, X(p), y0 + h, 0.2, kGrey);
        page.Text(X(p) - 20, y0 + h + 3, 40, Num(p, 0) + " %", 7, false, kGrey, PANGO_ALIGN_CENTER);
    }
    page.Line(x0, Y(0), x0 + w, Y(0), 0.6, kGrey);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 0.6);
    cairo_rectangle(cr, x0, y0, w, h);
    cairo_stroke(cr);
    page.Text(x0, y0 + h + 13, w / 2, Tr("bod rozsahu výstupu"), 7.5, false, kGrey);
    page.Text(kMargin, y0 - 14, 44, "[mV]", 7.5, false, kGrey, PANGO_ALIGN_RIGHT);

    // Joins the points in the order they are stored, then sets a marker on each. A single point
    // gives a marker without a line.
    const auto Series = [&](const std::vector<CalibrationPoint>& points, Rgb c, bool square) {
        if (points.empty()) return;
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        cairo_set_line_width(cr, 1.2);
        for (size_t k = 0; k < points.size(); ++k) {
            const double px = X(points[k].atPercent), py = Y(points[k].errorMv);
            if (k == 0)
                cairo_move_to(cr, px, py);
            else
                cairo_line_to(cr, px, py);
        }
        cairo_stroke(cr);
        for (const CalibrationPoint& p : points) {
            const double px = X(p.atPercent), py = Y(p.errorMv);
            // cairo_arc() draws a line from the current point if there is one, so each marker
            // starts from an empty path.
            cairo_new_path(cr);
            if (square)
                cairo_rectangle(cr, px - 2.8, py - 2.8, 5.6, 5.6);
            else
                cairo_arc(cr, px, py, 3.0, 0, 2 * M_PI);
            cairo_fill(cr);
        }
    };
    // As-left is drawn second and covers as-found where the two coincide.
    Series(out.asFound, kFound, true);
    Series(out.asLeft, kLeft, false);
    // Legend under the plot, on the right.
    const double ly = y0 + h + 14;
    double lx = x0 + w - 200;
    cairo_new_path(cr);  // the text left a current point; no line from it
    cairo_set_source_rgb(cr, kFound.r, kFound.g, kFound.b);
    cairo_rectangle(cr, lx, ly + 2, 5.6, 5.6);
    cairo_fill(cr);
    page.Text(lx + 9, ly, 90, verifyOnly ? Tr("1. ověření (as-found)") : Tr("před (as-found)"),
              7.5);
    // The marker's 9 points and the text's 90 leave a gap of 6 before the second entry.
    lx += 105;
    cairo_new_path(cr);
    cairo_set_source_rgb(cr, kLeft.r, kLeft.g, kLeft.b);
    cairo_arc(cr, lx + 3, ly + 5, 3.0, 0, 2 * M_PI);
    cairo_fill(cr);
    page.Text(lx + 9, ly, 90, verifyOnly ? Tr("2. ověření (as-left)") : Tr("po (as-left)"), 7.5);
    return height + 8;
}

// Composes the certificate from top to bottom. It judges nothing itself: the verdicts are printed
// as the record holds them, so its pass fields must be settled beforehand.
void Draw(Page& page, const CalibrationRecord& r) {
    page.SetFooter(TrF("Kalibrační list č. {1}", r.number));
    double y = kMargin;
    // The number shares the title's line at the right edge, so its height is not added to y.
    page.Text(kMargin, y, kWidth, TrF("č. {1}", r.number), 11, true, kBlack, PANGO_ALIGN_RIGHT);
    y += page.Text(kMargin, y, kWidth, Tr("Kalibrační list"), 22, true);
    y += page.Text(kMargin, y, kWidth,
                   TrF("Analogové napěťové výstupy modulu VELTA: ověření měřidlem{1}",
                       std::string(r.verifyOnly ? "" : Tr(" a kalibrace"))),
                   11, false, kGrey) +
         12;
    page.Line(kMargin, y, kMargin + kWidth, y, 1.0);
    y += 10;

    std::string temperature = r.temperatureC ? Num(*r.temperatureC, 1) + " °C" : Tr("neuvedena");
    std::string settle =
        TrF("ustálení {1} ms po změně výstupu, průměr {2} čtení s rozptylem pod {3} mV", r.settleMs,
            r.readings, Short(r.spreadLimitMv, 3));
    // Where an optional entry is empty, its row says so in words or with a dash instead of staying
    // blank; empty channels mean that the operator moved the leads.
    y += Facts(
        page, y,
        {{Tr("Modul"), TrF("{1}, firmware {2}", r.identification, r.firmware)},
         {Tr("Adresa a rychlost"),
          std::to_string(r.address) + ", " + std::to_string(r.baud) + " Bd"},
         {Tr("Připojení modulu"), r.link.empty() ? Tr("neuvedeno") : r.link},
         {Tr("Měřidlo"), r.instrumentIdentity.empty() ? Tr("neuvedeno") : r.instrumentIdentity},
         {Tr("Spojení s měřidlem"), r.instrumentTransport},
         {Tr("Kanály měřidla"), r.channels.empty() ? Tr("přepojení vodičů obsluhou") : r.channels},
         {Tr("Měření"), settle},
         {Tr("Tolerance"), TrF("±{1} % rozsahu výstupu", Short(r.tolerancePercent, 4))},
         {Tr("Postup"), r.verifyOnly
                            ? Tr("jen ověření (do modulu se nezapisovalo)")
                            : Tr("ověření před kalibrací, kalibrace dvěma body, ověření po ní")},
         {Tr("Začátek"), TimeText(r.started)},
         {Tr("Konec"), TimeText(r.finished)},
         {Tr("Obsluha"), r.operatorName.empty() ? Tr("neuvedena") : r.operatorName},
         {Tr("Teplota okolí"), temperature},
         {Tr("Poznámka"), r.note.empty() ? "—" : r.note},
         {Tr("Program"), r.programVersion}});
    y += 8;
    y += page.Text(kMargin, y, kWidth, TrF("Celkový výsledek: {1}", Verdict(r.pass)), 15, true,
                   r.pass ? kPass : kFail) +
         8;

    // One line per output.
    const double cols[] = {50, 65, 95, 95, 95, 95};
    const char* heads[] = {Tr("Výstup"),
                           Tr("Rozsah"),
                           Tr("Formát"),
                           r.verifyOnly ? Tr("Max. chyba (1.)") : Tr("Před: max. chyba"),
                           r.verifyOnly ? Tr("Max. chyba (2.)") : Tr("Po: max. chyba"),
                           Tr("Výsledek")};
    double x = kMargin;
    for (int c = 0; c < 6; ++c) {
        page.Text(x, y, cols[c] - 4, heads[c], 8.5, true);
        x += cols[c];
    }
    y += 13;
    page.Line(kMargin, y, kMargin + kWidth, y, 0.6);
    y += 2;
    // The largest errors are magnitudes; their signs are in the tables further on. A stage without
    // points gets a dash, because the 0 that LargestErrorMv() gives for it would read as a perfect
    // result.
    for (const CalibrationOutput& o : r.outputs) {
        const std::string cells[] = {
            "AOUT" + std::to_string(o.output),
            RangeText(o.range),
            FormatText(o.format),
            o.asFound.empty() ? "—" : Num(LargestErrorMv(o.asFound), 3) + " mV",
            o.asLeft.empty() ? "—" : Num(LargestErrorMv(o.asLeft), 3) + " mV",
            Verdict(o.pass)};
        x = kMargin;
        for (int c = 0; c < 6; ++c) {
            page.Text(x, y, cols[c] - 4, cells[c], 8.5, c == 5,
                      c == 5 ? (o.pass ? kPass : kFail) : kBlack);
            x += cols[c];
        }
        y += 12.5;
    }
    y += 10;

    for (const CalibrationOutput& o : r.outputs) {
        // Reserves room for the whole section: heading, constants, both tables and the plot, which
        // alone takes 198. Nothing inside the section calls Need(), so if it grows, for instance
        // by more points per table, this number has to grow too.
        page.Need(y, 470);
        page.Line(kMargin, y, kMargin + kWidth, y, 0.8);
        y += 6;
        y += page.Text(kMargin, y, kWidth,
                       TrF("Výstup AOUT{1}: rozsah {2}, formát {3} — {4}", o.output,
                           RangeText(o.range), FormatText(o.format), Verdict(o.pass)),
                       12, true, o.pass ? kBlack : kFail) +
             4;
        const auto words = [](const CalibrationWords& w) {
            return TrF("offset {1}, zisk {2}, {3}, {4}", w.offset, w.gain, w.word3, w.word4);
        };
        std::string what = o.adjusted ? Tr("Kalibrace zapsána.") : Tr("Kalibrace nezměněna.");
        // restored takes precedence over whatever adjusted says.
        if (o.restored) what = Tr("Zápis selhal, původní kalibrační blok byl vrácen a ověřen.");
        y += page.Text(kMargin, y, kWidth,
                       TrF("Kalibrační konstanty před: {1}; po: {2}. {3}", words(o.before),
                           words(o.after), what),
                       9) +
             2;
        y += page.Text(kMargin, y, kWidth,
                       o.leftAtPowerUp ? TrF("Výstup ponechán na hodnotě po zapnutí {1} mV.",
                                             Num(o.powerUpMv, 0))
                                       : Tr("Výstup nebyl vrácen na hodnotu po zapnutí."),
                       9) +
             2;
        if (!o.message.empty()) y += page.Text(kMargin, y, kWidth, o.message, 9, true, kFail) + 2;
        y += 6;
        y += Table(page, y,
                   r.verifyOnly ? Tr("1. ověření (as-found)") : Tr("Před kalibrací (as-found)"),
                   o.asFound);
        y +=
            Table(page, y, r.verifyOnly ? Tr("2. ověření (as-left)") : Tr("Po kalibraci (as-left)"),
                  o.asLeft);
        y += 4;
        y += Plot(page, y, o, r.tolerancePercent, r.verifyOnly);
        y += 6;
    }

    // The closing note, the signature lines and their captions take less than 110 points, so they
    // stay together on one page.
    page.Need(y, 110);
    y += 24;
    page.Text(kMargin, y, kWidth,
              Tr("Výsledky platí pro uvedený modul v době kalibrace a s uvedeným měřidlem."), 8.5,
              false, kGrey);
    y += 40;
    page.Line(kMargin, y, kMargin + 200, y, 0.6);
    page.Line(kMargin + 280, y, kMargin + kWidth, y, 0.6);
    page.Text(kMargin, y + 3, 200, Tr("Kalibroval (jméno, podpis)"), 8.5);
    page.Text(kMargin + 280, y + 3, kWidth - 280, Tr("Datum a razítko"), 8.5);
    // Need() does not end the last page, so its footer is drawn here; WriteCertificate() then
    // shows the page.
    page.Footer();
}

}  // namespace

int WriteCertificate(const CalibrationRecord& record, const std::string& path, std::string& error) {
    namespace plat = velta::platform;
    // The process number keeps two running programs from sharing a temporary file for the same
    // certificate, and staying beside path keeps the rename within one directory.
    const std::string temp = path + ".tmp" + std::to_string(plat::ProcessId());
    cairo_surface_t* surface = cairo_pdf_surface_create(temp.c_str(), kPageWidth, kPageHeight);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // Read before the cleanup calls, which may change it. A failure that left no system error
        // is reported as an input/output error, since 0 would tell the caller that the file was
        // written.
        const int last = plat::LastError();
        const int err = last != 0 ? last : plat::ErrorOf(plat::Reason::InputOutput);
        cairo_surface_destroy(surface);
        plat::RemoveFile(temp);
        error = TrF("Nelze zapsat soubor {1}: {2}", path, SystemReasonText(err));
        return err;
    }
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE,
                                   (TrF("Kalibrační list č. {1}", record.number)).c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR,
                                   record.programVersion.c_str());
    cairo_t* cr = cairo_create(surface);
    Page page(cr);
    Draw(page, record);
    cairo_show_page(cr);
    // The order matters: the context's status is read before the context is destroyed, finishing
    // the surface writes out the rest of the PDF, and only after that does the surface's status
    // tell whether the writing worked.
    const cairo_status_t drawn = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const cairo_status_t written = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (drawn != CAIRO_STATUS_SUCCESS || written != CAIRO_STATUS_SUCCESS) {
        plat::RemoveFile(temp);
        error = TrF("Nelze zapsat soubor {1}: {2}", path,
                    cairo_status_to_string(written != CAIRO_STATUS_SUCCESS ? written : drawn));
        return plat::ErrorOf(plat::Reason::InputOutput);
    }
    // Up to here path has not been touched, so an earlier failure leaves a certificate already
    // there as it was.
    if (const int err = plat::RenameFile(temp, path); err != 0) {
        plat::RemoveFile(temp);
        error = TrF("Nelze zapsat soubor {1}: {2}", path, SystemReasonText(err));
        return err;
    }
    return 0;
}
