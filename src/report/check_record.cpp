/*
 * Builds one check's outcome as a JSON object. The measure methods turn each value into finished
 * JSON text as it is added, and checkLineText later joins these texts as they are, after the four
 * fixed fields and in the order they were added. Whatever else fills `measures` must therefore
 * supply valid JSON itself.
 */
#include "report/check_record.h"

#include <cmath>
#include <cstdio>

namespace report {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void CheckRecord::measure(const std::string& name, double value) {
  // JSON has no infinity or NaN: a value that is neither is said as null.
  if (!std::isfinite(value)) {
    measures.push_back({name, "null"});
    return;
  }
  char text[32];
  // Six significant digits: 0.123456789 is written as 0.123457.
  std::snprintf(text, sizeof text, "%.6g", value);
  measures.push_back({name, text});
}

void CheckRecord::measure(const std::string& name, std::int64_t value) {
  measures.push_back({name, std::to_string(value)});
}

void CheckRecord::measureText(const std::string& name, const std::string& text) {
  measures.push_back({name, quoted(text)});
}

void CheckRecord::measureTexts(const std::string& name, const std::vector<std::string>& texts) {
  std::string json = "[";
  for (const std::string& text : texts) {
    // Even an empty text adds two quotes, so a size above 1 means an element came before.
    if (json.size() > 1) json += ',';
    json += quoted(text);
  }
  measures.push_back({name, json + "]"});
}

std::string checkLineText(std::int32_t classIndex, const CheckRecord& record) {
  std::string out = "{\"class\":" + std::to_string(classIndex);
  out += ",\"check\":" + quoted(record.check);
  out += ",\"result\":" + quoted(record.result);
  out += ",\"detail\":" + quoted(record.detail);
  for (const Measure& measure : record.measures) {
    out += ',' + quoted(measure.name) + ':' + measure.json;
  }
  return out + "}";
}

}  // namespace report
