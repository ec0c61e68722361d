/*
 * Builds one self-contained HTML page of equipment labels, with the styles inline and the QR codes
 * embedded as SVG. Both layouts print the same markup from label() and differ in the page rules
 * and the wrapper around the labels, so a change to a label shows in both.
 */
#include "app/plant/equipment_labels.h"

#include "app/data/html.h"
#include "app/documents/qr.h"

namespace kestro::plant {

namespace {

// Being counted wins over having a serial number: a counted item with 12 owned prints "12 owned"
// even if a serial is set. An empty result makes label() leave the line out.
std::string labelNote(const Equipment& e) {
  if (e.counted()) return std::to_string(e.qtyOwned) + " owned";
  if (e.serialNo) return "Serial " + *e.serialNo;
  return "";
}

std::string label(const Equipment& e, std::string_view businessName) {
  // The SVG goes into the page as markup, unescaped, while the texts below pass through
  // escapeHtml.
  std::string svg = documents::qrSvg(labelText(e.fleetNo), 2, 2);
  std::string out = "<div class=\"label\"><div class=\"qr\">" + svg + "</div><div class=\"text\">";
  out += "<div class=\"fleet\">" + data::escapeHtml(e.fleetNo) + "</div>";
  out += "<div class=\"small\">" + data::escapeHtml(e.name) + "</div>";
  const std::string note = labelNote(e);
  if (!note.empty()) out += "<div class=\"small\">" + data::escapeHtml(note) + "</div>";
  out += "<div class=\"small\">" + data::escapeHtml(businessName) + "</div>";
  out += "</div></div>";
  return out;
}

// With border-box the 3 mm padding sits inside the 70 by 37 mm, leaving 31 mm of height for the 26
// mm QR code. A text too long for the label is cut off instead of pushing the next one out of
// place. The size is repeated in the page and grid rules of equipmentLabelsHtml, so change them
// together.
constexpr const char* LABEL_CSS =
    ".label{display:grid;grid-template-columns:26mm 1fr;gap:2mm;padding:3mm;box-sizing:border-box;"
    "width:70mm;height:37mm;overflow:hidden;font-family:Arial,sans-serif}"
    ".qr svg{width:26mm;height:26mm;display:block}"
    ".fleet{font-weight:bold;font-size:14pt}"
    ".small{font-size:7.5pt}";

}  // namespace

std::string equipmentLabelsHtml(const std::vector<Equipment>& items, std::string_view businessName,
                                LabelLayout layout) {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Equipment labels</title><style>";
  html += LABEL_CSS;
  if (layout == LabelLayout::OnePerPage) {
    html += "@page{size:70mm 37mm;margin:0}body{margin:0}.label{page-break-after:always;break-after:page}";
    html += "</style></head><body>";
    for (const Equipment& e : items) html += label(e, businessName);
  } else {
    // Three 70 mm columns fill the 210 mm width of A4. The 13 mm top margin leaves 284 mm, room
    // for seven rows of 37 mm (259 mm), so 21 labels a page.
    html += "@page{size:A4;margin:13mm 0 0 0}body{margin:0}"
            ".sheet{display:grid;grid-template-columns:repeat(3,70mm);grid-auto-rows:37mm}"
            ".label{break-inside:avoid}";
    html += "</style></head><body><div class=\"sheet\">";
    for (const Equipment& e : items) html += label(e, businessName);
    html += "</div>";
  }
  html += "</body></html>";
  return html;
}

std::string labelsJobName(const std::vector<Equipment>& items, LabelLayout layout) {
  // Several items, or none, get the general name even with one label per page, so front() is
  // reached with exactly one item.
  if (layout == LabelLayout::OnePerPage && items.size() == 1) return items.front().fleetNo + " label";
  return "Equipment labels";
}

}  // namespace kestro::plant
