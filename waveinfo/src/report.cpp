// The three reports of one file: a block of lines for people, one short line
// for a listing, one JSON object for programs.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "waveinfo/waveinfo.h"

namespace waveinfo {
namespace {

using wavein::WaveInfo;

// The shortest text that reads back as the same double.
std::string Exact(double x) {
  // Sixty-four characters hold any double in this form (the longest take 24, such as
  // "-2.2250738585072014e-308"), so the error code is not looked at. to_chars writes no
  // terminating zero, hence the string is built from the two ends.
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, x).ptr;
  return std::string(text, end);
}

// At most `digits` significant digits, for people.
std::string Short(double x, int digits = 9) {
  // "%g" drops trailing zeros and turns to an exponent once the whole part needs more than
  // `digits`: with 9 digits 44100 stays "44100", with 6 digits 1234567 becomes "1.23457e+06".
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, x);
  return text;
}

// Spaces between groups of three digits, put in from the right so that the positions still to come
// do not move: 1234567 becomes "1234 567", then "1 234 567". The sign is added last, so it never
// counts as a digit.
std::string Grouped(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, 1, ' ');
  return n < 0 ? "-" + digits : digits;
}

// The period is in milliseconds: 0.125 ms gives 8000 Hz. Callers test that it is above zero first,
// as a zero period would give infinity.
double RateHz(const WaveInfo& info) { return 1000.0 / info.sampleMs; }

// Seconds the recording lasts: the frames at the period, or the span of its
// times where it counts no frames (named-channel files).
double DurationSeconds(const WaveInfo& info) {
  if (info.sampleMs <= 0.0) return 0.0;
  if (info.frames > 0) return static_cast<double>(info.frames) * info.sampleMs / 1000.0;
  // The last sample lasts a period too, so one is added to the span: times 0 to 999 ms at 1 ms
  // make 1 s, not 0.999 s.
  if (info.stopMs > info.startMs) return (info.stopMs - info.startMs + info.sampleMs) / 1000.0;
  return 0.0;
}

// The mark after a value that the file did not give itself; a given value gets nothing.
std::string Given(bool given) { return given ? "" : " (default)"; }

// JSON text: quotes, backslashes and control characters escaped; bytes that
// are not UTF-8 are taken as Latin-1, so the line is always valid UTF-8.
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, because where char is signed a byte above 0x7F would be negative and pass for a
    // control character below.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
      // A sequence cut off by the end of the text is not valid. This test comes first, so the loop
      // below never reads past the end.
      bool valid = n > 0 && i + n <= s.size();
      // Each byte after the first must have 10 as its top two bits.
      for (std::size_t k = 1; valid && k < n; ++k) valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
      if (valid) {
        out.append(s.substr(i, n));
        // The for loop steps over the last byte of the sequence itself.
        i += n - 1;
      } else {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        out += esc;
      }
    }
  }
  return out + "\"";
}

// JSON has no infinity and no NaN; they become null.
std::string Number(double x) { return std::isfinite(x) ? Exact(x) : "null"; }

// One JSON object built as text, members in the order of the calls. Names are not checked for
// repeats. An inner object is built in a Json of its own and handed to the outer one through Raw.
struct Json {
  std::string text = "{";
  void Key(std::string_view key) {
    // A length above 1 means that a member already follows the brace, so a comma is due.
    if (text.size() > 1) text += ',';
    text += Quoted(key);
    text += ':';
  }
  // The value must already be JSON, such as a number, null or a closed object: it goes in without
  // quotes or escapes. Text belongs in Str.
  void Raw(std::string_view key, std::string_view value) {
    Key(key);
    text += value;
  }
  void Str(std::string_view key, std::string_view value) { Raw(key, Quoted(value)); }
  void Num(std::string_view key, double value) { Raw(key, Number(value)); }
  void Int(std::string_view key, std::int64_t value) { Raw(key, std::to_string(value)); }
  void Bool(std::string_view key, bool value) { Raw(key, value ? "true" : "false"); }
  // Answers a copy with the closing brace; `text` itself stays open.
  std::string Close() { return text + "}"; }
};

}  // namespace

// An accepted file gets the same top-level keys whatever it holds, with null for what is unknown,
// so a program can count on them. A refused file gets only its name, accepted as false and the
// reason. No line end is added; the caller writes it.
std::string FormatJson(std::string_view name, const WaveInfo& info) {
  Json j;
  j.Str("file", name);
  j.Bool("accepted", info.accepted);
  if (!info.accepted) {
    j.Str("reason", info.reason);
    return j.Close();
  }
  const bool period = info.sampleMs > 0.0;
  j.Str("format", wavein::FormatKey(info.format));
  j.Str("format_name", wavein::FormatName(info.format));
  j.Int("file_bytes", static_cast<std::int64_t>(info.fileBytes));
  j.Int("data_byte", static_cast<std::int64_t>(info.dataByte));
  j.Int("channels", info.fileChannels);
  j.Int("channel", info.channel);
  j.Int("frames", info.frames);
  // Both branches make a temporary std::string, which lives until the call returns; Raw has copied
  // it into the text by then.
  j.Raw("sample_ms", period ? Number(info.sampleMs) : "null");
  j.Raw("rate_hz", period ? Number(RateHz(info)) : "null");
  j.Bool("period_from_file", info.periodGiven);
  j.Raw("duration_s", period ? Number(DurationSeconds(info)) : "null");
  j.Num("start_ms", info.startMs);
  j.Num("stop_ms", info.stopMs);
  j.Raw("resolution_bits", info.resolutionBits > 0 ? std::to_string(info.resolutionBits) : "null");
  j.Num("range", info.range);
  j.Num("offset", info.offset);
  j.Str("units", info.units);
  j.Bool("range_from_file", info.rangeGiven);
  j.Bool("offset_from_file", info.offsetGiven);
  j.Bool("units_from_file", info.unitsGiven);
  j.Raw("units_per_step", info.unitsPerStep > 0.0 ? Number(info.unitsPerStep) : "null");
  j.Bool("swap_bytes", info.swapBytes);
  j.Bool("ones_complement", info.onesComplement);
  j.Int("sample_offset", info.sampleOffset);
  j.Int("repeat_factor", info.repeatFactor);
  if (info.compressed) {
    Json c;
    c.Int("rice_frame_length", info.compression.riceFrameLength);
    c.Int("block_length", info.compression.blockLength);
    c.Int("predictor_order", info.compression.predictorOrder);
    c.Num("alpha", info.compression.alpha);
    c.Int("log2_area_scale", info.compression.logAreaScale);
    j.Raw("compression", c.Close());
  } else {
    j.Raw("compression", "null");
  }
  // The arrays are joined by hand with the same rule as in Json: a length above 1 means an item is
  // already there.
  std::string items = "[";
  for (const wavein::ChannelInfo& c : info.channels) {
    Json o;
    o.Int("number", c.number);
    // Unlike the top level, a channel leaves out the keys it has no value for instead of giving
    // null.
    if (!c.label.empty()) o.Str("label", c.label);
    if (c.unitsGiven) o.Str("units", c.units);
    if (c.rangeGiven) o.Num("range", c.range);
    if (c.offsetGiven) o.Num("offset", c.offset);
    if (c.timingGiven) {
      o.Num("sample_ms", c.sampleMs);
      o.Num("start_ms", c.startMs);
    }
    if (c.peakGiven) o.Int("peak", c.peak);
    if (items.size() > 1) items += ',';
    items += o.Close();
  }
  j.Raw("channel_items", items + "]");
  std::string notes = "[";
  for (const std::string& n : info.notes) {
    if (notes.size() > 1) notes += ',';
    notes += Quoted(n);
  }
  j.Raw("notes", notes + "]");
  return j.Close();
}

// Six fields separated by tabs, unknown ones with "?", so the columns stay in place from file to
// file. Like FormatBlock it does not look at `accepted`: Run sends refused files to neither.
std::string FormatShort(std::string_view name, const WaveInfo& info) {
  std::string line(name);
  line += '\t';
  line += wavein::FormatKey(info.format);
  line += '\t' + std::to_string(info.fileChannels) + " ch";
  line += '\t' + (info.sampleMs > 0.0 ? Short(RateHz(info), 9) + " Hz" : std::string("? Hz"));
  line += '\t' + (info.sampleMs > 0.0 ? Short(DurationSeconds(info), 6) + " s" : std::string("? s"));
  line += '\t' + (info.resolutionBits > 0 ? std::to_string(info.resolutionBits) + " bits" : std::string("? bits"));
  return line;
}

namespace {

// The per-channel table: a column for each item that some channel has.
std::string ChannelTable(const WaveInfo& info) {
  // A first pass over the channels settles the columns, as the heading is made before the rows.
  bool label = false, units = false, range = false, offset = false, timing = false, peak = false;
  for (const auto& c : info.channels) {
    label |= !c.label.empty();
    units |= c.unitsGiven;
    range |= c.rangeGiven;
    offset |= c.offsetGiven;
    timing |= c.timingGiven;
    peak |= c.peakGiven;
  }
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> head = {"channel"};
  if (label) head.push_back("label");
  if (units) head.push_back("units");
  if (range) head.push_back("range");
  if (offset) head.push_back("offset");
  if (timing) {
    head.push_back("period ms");
    head.push_back("start ms");
  }
  if (peak) head.push_back("peak");
  rows.push_back(head);
  for (const auto& c : info.channels) {
    // Cells must be pushed under the same flags and in the same order as the headings, with "-"
    // for a missing value: a skipped cell would shift the rest of its row under the wrong titles.
    // The star marks the channel that is read.
    std::vector<std::string> row = {std::to_string(c.number) + (c.number == info.channel ? " *" : "")};
    if (label) row.push_back(c.label.empty() ? "-" : c.label);
    if (units) row.push_back(c.unitsGiven ? c.units : "-");
    if (range) row.push_back(c.rangeGiven ? Short(c.range) : "-");
    if (offset) row.push_back(c.offsetGiven ? Short(c.offset) : "-");
    if (timing) {
      row.push_back(c.timingGiven ? Short(c.sampleMs) : "-");
      row.push_back(c.timingGiven ? Short(c.startMs) : "-");
    }
    if (peak) row.push_back(c.peakGiven ? std::to_string(c.peak) : "-");
    rows.push_back(row);
  }
  // The heading is one of the rows, so a column is at least as wide as its title.
  std::vector<std::size_t> width(head.size(), 0);
  for (const auto& row : rows) {
    for (std::size_t k = 0; k < row.size(); ++k) width[k] = std::max(width[k], row[k].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line = "   ";
    for (std::size_t k = 0; k < row.size(); ++k) {
      line += "  " + row[k];
      // The last column is not padded, so lines do not end in blanks.
      if (k + 1 < row.size()) line.append(width[k] - row[k].size(), ' ');
    }
    out += line + "\n";
  }
  return out;
}

void Line(std::string& out, std::string_view key, const std::string& value) {
  std::string k(key);
  // Pads the key so that the colons stand in one column. A key over 13 characters would be cut
  // here; the longest in use, "Sample words", has 12.
  k.resize(13, ' ');
  out += "  " + k + ": " + value + "\n";
}

}  // namespace

std::string FormatBlock(std::string_view name, const WaveInfo& info) {
  std::string out(name);
  out += "\n";
  Line(out, "Format", std::string(wavein::FormatName(info.format)) + " (" + std::string(wavein::FormatKey(info.format)) + ")");
  Line(out, "File size", Grouped(static_cast<std::int64_t>(info.fileBytes)) + " bytes, samples from byte " +
                             Grouped(static_cast<std::int64_t>(info.dataByte)));
  std::string channels = std::to_string(info.fileChannels);
  if (info.fileChannels > 1) channels += " (channel " + std::to_string(info.channel) + " read)";
  Line(out, "Channels", channels);
  if (info.sampleMs > 0.0) {
    Line(out, "Rate", Short(RateHz(info)) + " Hz (period " + Short(info.sampleMs) + " ms)" + Given(info.periodGiven));
    // The test on frames is the one DurationSeconds makes, so the text names the source the number
    // came from.
    Line(out, "Duration", Short(DurationSeconds(info), 9) + " s" +
                              (info.frames > 0 ? " = " + Grouped(info.frames) + " frames"
                                               : std::string(", from its times (the file counts no frames)")));
  } else {
    Line(out, "Rate", "not given (/s: gives it)");
    Line(out, "Duration", Grouped(info.frames) + " frames");
  }
  Line(out, "Start, stop", Short(info.startMs) + " ms, " + Short(info.stopMs) + " ms");
  Line(out, "Resolution", info.resolutionBits > 0 ? std::to_string(info.resolutionBits) + " bits"
                                                 : std::string("not given (/R: gives it)"));
  Line(out, "Range", Short(info.range) + " " + info.units + Given(info.rangeGiven));
  Line(out, "Offset", Short(info.offset) + " " + info.units + Given(info.offsetGiven));
  // A units name from the file already shows in the range and offset lines; only a default one
  // needs a line to say so.
  if (!info.unitsGiven) Line(out, "Units", info.units + " (default)");
  Line(out, "Sample step", info.unitsPerStep > 0.0 ? Short(info.unitsPerStep) + " " + info.units
                                                   : std::string("unknown without a resolution"));
  if (info.compressed) {
    const auto& c = info.compression;
    Line(out, "Compressed", "Rice frames of " + std::to_string(c.riceFrameLength) + " values, blocks of " +
                                std::to_string(c.blockLength) + ", predictor order " +
                                std::to_string(c.predictorOrder) + ", alpha " + Short(c.alpha) +
                                ", log2 area scale " + std::to_string(c.logAreaScale));
  }
  // Gathers what is done to the sample words, with a comma before each part but the first, as in
  // "bytes swapped, 2048 subtracted". With nothing to tell, the line is left out.
  std::string words;
  if (info.swapBytes) words += "bytes swapped";
  if (info.onesComplement) words += std::string(words.empty() ? "" : ", ") + "ones' complement";
  if (info.sampleOffset != 0) {
    words += std::string(words.empty() ? "" : ", ") + std::to_string(info.sampleOffset) + " subtracted";
  }
  if (info.repeatFactor > 1) {
    words += std::string(words.empty() ? "" : ", ") + "each repeated " + std::to_string(info.repeatFactor) + " times";
  }
  if (!words.empty()) Line(out, "Sample words", words);
  for (const std::string& note : info.notes) Line(out, "Note", note);
  if (!info.channels.empty()) out += ChannelTable(info);
  return out;
}

}  // namespace waveinfo
