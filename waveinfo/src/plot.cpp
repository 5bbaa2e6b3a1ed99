// The recording as an SVG picture: one strip per channel, time in seconds
// across, the value in the file's units up. Each pixel column draws the
// minimum and maximum of its samples, so an hour draws in one pass of the file
// and a picture of fixed size.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common/calibration.h"
#include "waveinfo/waveinfo.h"

namespace waveinfo {
namespace {

// Draws a recording as SVG text in three stages: find out how the channels can be read, reduce the
// samples to a low and a high per pixel column, then write the picture. PlotSvg opens the file
// several times, first for its channel count and labels, then to choose between one pass over
// interleaved channels and one pass per channel, and again to read the samples. The strips share
// one time axis, which must be settled before ReadInto sorts samples into columns. Each strip gets
// its own value scale from the extremes found, so drawing starts only after the reading is done.
constexpr int left_margin = 90;
constexpr int right_margin = 20;
constexpr int top_margin = 30;
constexpr int strip_height = 140;
constexpr int strip_gap = 30;
constexpr int bottom_margin = 50;
constexpr int plot_width = 900;  // pixel columns of every strip

// Starts with low above high, which marks it empty and lets the first Add set both ends without a
// special case.
struct Column {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  bool Empty() const { return low > high; }
  void Add(double v) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
};

// Begins as absent; PlotSvg fills in the calibration and sets `present` once an opening for the
// channel succeeds. The column vector has plot_width entries, the range that TimeAxis::Column
// answers.
struct Strip {
  int channel = 0;
  std::string label;
  bool present = false;
  double step = 0.0, offset = 0.0;  // the channel's own calibration, as /C: gives it
  std::string units;
  std::vector<Column> columns = std::vector<Column>(plot_width);
};

// Where the time axis runs, in ms (or in frames when the period is unknown).
struct TimeAxis {
  double first = 0.0, last = 1.0;
  bool seconds = true;
  // Maps the first time to column 0 and the last to 899. On an axis from 0 to 1000, t = 500 gives
  // 449.5, rounded to 450. The clamp keeps the result a valid index for times outside the axis.
  int Column(double t) const {
    if (last <= first) return 0;
    const double x = (t - first) / (last - first) * (plot_width - 1);
    return std::clamp(static_cast<int>(std::lround(x)), 0, plot_width - 1);
  }
};

// Complete can leave a record without a step when neither header nor options give a resolution;
// the range is then spread over 16 bits.
double StepOf(const wavein::WaveInfo& info) {
  return info.unitsPerStep > 0.0 ? info.unitsPerStep : common::units_per_step(16, info.range);
}

// Reads channels [first, first + count) of one opening into the strips.
void ReadInto(wavein::WaveInFile& in, const wavein::WaveInfo& info, const TimeAxis& axis, std::vector<Strip*>& strips) {
  const int count = static_cast<int>(strips.size());
  // Without a period a frame counts as 1, starting at 0, which matches the axis in frames that
  // PlotSvg then builds.
  const double period = info.sampleMs > 0.0 ? info.sampleMs : 1.0;
  const double start = info.sampleMs > 0.0 ? info.startMs : 0.0;
  std::vector<std::int16_t> block(static_cast<std::size_t>(4096 * count));
  std::int64_t frame = 0;
  // NaN means no value seen yet, so a channel's first sample has nothing to join to.
  std::vector<double> previous(static_cast<std::size_t>(count), std::numeric_limits<double>::quiet_NaN());
  std::vector<int> lastColumn(static_cast<std::size_t>(count), -1);
  for (;;) {
    const std::int64_t got = wavein::ReadFrames(in, block.data(), 4096);
    // Zero or a negative count ends the reading, and the columns filled so far are kept.
    if (got <= 0) break;
    // `frame` runs on across blocks while f starts again, so times stay continuous.
    for (std::int64_t f = 0; f < got; ++f, ++frame) {
      const int x = axis.Column(start + static_cast<double>(frame) * period);
      for (int c = 0; c < count; ++c) {
        const double v =
            common::physical_value(block[static_cast<std::size_t>(f * count + c)], strips[c]->step, strips[c]->offset);
        Column& col = strips[c]->columns[x];
        // A column also reaches the last value of the one before it, so the
        // curve has no gaps where it moves fast.
        if (x != lastColumn[c] && !std::isnan(previous[c])) col.Add(previous[c]);
        col.Add(v);
        previous[c] = v;
        lastColumn[c] = x;
      }
    }
  }
}

// 1, 2 or 5 times a power of ten, giving about `n` steps over `span`.
double NiceStep(double span, int n) {
  // Guards the logarithm: a zero, negative or NaN span gets a step of 1.
  if (!(span > 0.0)) return 1.0;
  const double raw = span / n;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / power;
  // f lies from 1 up to 10 and goes to the nearest of the allowed steps. A span of 10 with n = 4
  // gives 2.5, so a step of 2 and five intervals.
  return (f < 1.5 ? 1.0 : f < 3.5 ? 2.0 : f < 7.5 ? 5.0 : 10.0) * power;
}

std::string Num(double x) {
  char text[32];
  // Ticks are found by repeated addition, so zero can come out as something like -1e-17; this
  // prints it as 0.
  std::snprintf(text, sizeof text, "%.6g", std::fabs(x) < 1e-12 ? 0.0 : x);
  return text;
}

std::string Fixed(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", x);
  return text;
}

// Makes text fit for XML content and quoted attributes. Control characters, tabs and line ends
// included, are dropped. The cast keeps UTF-8 bytes above 0x7F where char is signed.
std::string Escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out;
}

}  // namespace

// Only a refusal of this first opening, made with the caller's options, answers false, and svg is
// then untouched. A channel that cannot be opened later leaves its strip marked absent.
bool PlotSvg(std::string_view name, const wavein::ReadOptions& options, std::string& svg, std::string& reason) {
  wavein::WaveInBuffer buffer;
  wavein::WaveInFile in;
  wavein::WaveInfo info;
  if (!wavein::OpenWaveInfo(in, buffer.words, sizeof buffer, name, options, info)) {
    reason = info.reason;
    return false;
  }
  wavein::CloseWaveIn(in);

  // At least one strip is drawn, even if the header reports no channel count.
  const int channels = std::max(info.fileChannels, 1);
  std::vector<Strip> strips(static_cast<std::size_t>(channels));
  for (int c = 0; c < channels; ++c) {
    strips[c].channel = c + 1;
    for (const auto& item : info.channels) {
      // A channel the header does not list keeps an empty label and is titled by its number alone.
      if (item.number == c + 1) strips[c].label = item.label;
    }
  }
  // Interleaved channels are read in one pass; files that deliver one channel
  // at a time (chunks, named channels, EDF, compressed data) once per channel,
  // each with its own start and period.
  wavein::ReadOptions all = options;
  // The picture shows all channels, so the caller's choice of channel and sequence is dropped;
  // header length, byte order and default calibration still apply.
  all.channel = 1;
  all.sequenceName.clear();
  std::vector<wavein::ReadOptions> passes;
  std::vector<wavein::WaveInfo> passInfo;
  wavein::WaveInfo first;
  bool onePass = false;
  if (wavein::OpenWaveInfo(in, buffer.words, sizeof buffer, name, all, first)) {
    // Only a probe: if the reader agrees to deliver the full set together, one pass is enough. The
    // file is closed again because the real pass starts from a fresh opening.
    onePass = wavein::SelectChannels(in, channels) == channels;
    wavein::CloseWaveIn(in);
  }
  if (onePass) {
    passes.push_back(all);
    passInfo.push_back(first);
  } else {
    for (int c = 0; c < channels; ++c) {
      wavein::ReadOptions one = all;
      one.channel = c + 1;
      wavein::WaveInfo each;
      if (!wavein::OpenWaveInfo(in, buffer.words, sizeof buffer, name, one, each)) continue;  // an absent channel
      wavein::CloseWaveIn(in);
      // passes and passInfo grow together, so equal indexes mean the same channel.
      passes.push_back(one);
      passInfo.push_back(each);
    }
  }

  // The time axis spans every channel read.
  TimeAxis axis;
  axis.seconds = !passInfo.empty();
  // One channel without a period is enough to turn the whole axis to frames.
  for (const wavein::WaveInfo& p : passInfo) axis.seconds = axis.seconds && p.sampleMs > 0.0;
  axis.first = std::numeric_limits<double>::infinity();
  axis.last = -axis.first;
  for (const wavein::WaveInfo& p : passInfo) {
    // The last sample lies frames - 1 periods after the start: 1000 frames at 0.1 ms end at 99.9
    // ms. An empty recording counts as 0 rather than -1.
    const double frames = static_cast<double>(std::max<std::int64_t>(p.frames - 1, 0));
    if (axis.seconds) {
      axis.first = std::min(axis.first, p.startMs);
      axis.last = std::max({axis.last, p.startMs + frames * p.sampleMs, p.stopMs});
    } else {
      axis.first = 0.0;
      axis.last = std::max(axis.last, frames);
    }
  }
  if (passInfo.empty()) axis.first = axis.last = 0.0;
  // A single sample, or nothing read, would give an axis of no length; widening it by 1 keeps the
  // later divisions by its length valid.
  if (axis.last <= axis.first) axis.last = axis.first + 1.0;

  for (std::size_t k = 0; k < passes.size(); ++k) {
    wavein::WaveInfo opened;
    if (!wavein::OpenWaveInfo(in, buffer.words, sizeof buffer, name, passes[k], opened)) continue;
    // The channel number indexes strips below, so it must be within 1 to channels.
    if (!onePass && (opened.channel < 1 || opened.channel > channels)) {
      wavein::CloseWaveIn(in);
      continue;
    }
    std::vector<Strip*> targets;
    if (onePass) {
      // The selection made in the probe belonged to an opening since closed, so it is made again
      // here.
      wavein::SelectChannels(in, channels);
      for (auto& s : strips) targets.push_back(&s);
      // Every channel's calibration as the header gives it for that channel.
      wavein::WaveInFile each;
      wavein::WaveInBuffer eachBuffer;
      for (auto& s : strips) {
        wavein::ReadOptions one = all;
        one.channel = s.channel;
        wavein::WaveInfo own;
        const bool read = wavein::OpenWaveInfo(each, eachBuffer.words, sizeof eachBuffer, name, one, own);
        // If the channel cannot be opened by itself, the calibration of the shared opening stands
        // in.
        const wavein::WaveInfo& calibration = read ? own : opened;
        s.step = StepOf(calibration);
        s.offset = calibration.offset;
        s.units = calibration.units;
        wavein::CloseWaveIn(each);
      }
    } else {
      Strip& s = strips[opened.channel - 1];
      s.step = StepOf(opened);
      s.offset = opened.offset;
      s.units = opened.units;
      targets.push_back(&s);
    }
    // Set before reading, so a channel that opens but holds no samples shows its units and not
    // "absent".
    for (Strip* s : targets) s->present = true;
    ReadInto(in, opened, axis, targets);
    wavein::CloseWaveIn(in);
  }

  const int width = left_margin + plot_width + right_margin;
  // Gaps lie only between strips: two channels need 30 + 280 + 30 + 50 = 390 pixels.
  const int height = top_margin + channels * strip_height + (channels - 1) * strip_gap + bottom_margin;
  svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
         std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
         "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  svg += "<title>" + Escaped(name) + "</title>\n";
  svg += "<text x=\"" + std::to_string(left_margin) + "\" y=\"18\" font-size=\"13\">" + Escaped(name) + " (" +
         Escaped(wavein::FormatName(info.format)) + ")</text>\n";

  const double timeScale = axis.seconds ? 1000.0 : 1.0;  // ms to s
  const double t0 = axis.first / timeScale, t1 = axis.last / timeScale;
  for (int c = 0; c < channels; ++c) {
    const Strip& s = strips[c];
    const int top = top_margin + c * (strip_height + strip_gap);
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const Column& col : s.columns) {
      if (!col.Empty()) {
        low = std::min(low, col.low);
        high = std::max(high, col.high);
      }
    }
    // With no samples the limits are still infinite; they become 0 and are then widened to -1 and
    // 1 below.
    if (!(low <= high)) low = high = 0.0;
    // A flat recording needs a height to divide by: a constant 5 gets 4 to 6, and 3.9 to 6.1 after
    // padding.
    if (high - low < 1e-12) {
      low -= 1.0;
      high += 1.0;
    }
    const double pad = (high - low) * 0.05;
    const double v0 = low - pad, v1 = high + pad;
    // SVG's y grows downward, so the scale is turned over: v1 falls on the strip's top edge and v0
    // on its bottom.
    auto y = [&](double v) { return top + (v1 - v) / (v1 - v0) * strip_height; };

    // The data attributes hold the strip's rectangle with its time and value limits, enough to
    // turn a pixel position back into time and value.
    svg += "<g class=\"strip\" data-channel=\"" + std::to_string(s.channel) + "\" data-x=\"" +
           std::to_string(left_margin) + "\" data-y=\"" + std::to_string(top) + "\" data-width=\"" +
           std::to_string(plot_width) + "\" data-height=\"" + std::to_string(strip_height) + "\" data-t0=\"" +
           Num(t0) + "\" data-t1=\"" + Num(t1) + "\" data-v0=\"" + Num(v0) + "\" data-v1=\"" + Num(v1) + "\">\n";
    svg += "<rect x=\"" + std::to_string(left_margin) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
           std::to_string(plot_width) + "\" height=\"" + std::to_string(strip_height) +
           "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>\n";
    // Value ticks and the strip's label (channel, name, units).
    const double vstep = NiceStep(v1 - v0, 4);
    // Starts at the first multiple of the step inside the strip. From -1.1 to 1.1 the step is 0.5,
    // with ticks at -1, -0.5, 0, 0.5 and 1.
    for (double v = std::ceil(v0 / vstep) * vstep; v <= v1; v += vstep) {
      const std::string yy = Fixed(y(v));
      svg += "<line x1=\"" + std::to_string(left_margin - 4) + "\" y1=\"" + yy + "\" x2=\"" +
             std::to_string(left_margin) + "\" y2=\"" + yy + "\" stroke=\"#000000\"/>";
      svg += "<text x=\"" + std::to_string(left_margin - 6) + "\" y=\"" + Fixed(y(v) + 4) +
             "\" text-anchor=\"end\">" + Num(v) + "</text>\n";
    }
    std::string title = "channel " + std::to_string(s.channel);
    if (!s.label.empty()) title += " " + s.label;
    title += s.present ? " (" + s.units + ")" : " (absent)";
    svg += "<text x=\"14\" y=\"" + std::to_string(top + strip_height / 2) + "\" transform=\"rotate(-90 14 " +
           std::to_string(top + strip_height / 2) + ")\" text-anchor=\"middle\">" + Escaped(title) + "</text>\n";
    // The curve: one vertical stroke per column from its minimum to its maximum.
    std::string path;
    for (int x = 0; x < plot_width; ++x) {
      const Column& col = s.columns[x];
      // With fewer frames than columns, some columns get no sample and stay blank, so a short
      // recording shows as separate strokes.
      if (col.Empty()) continue;
      double ya = y(col.high), yb = y(col.low);
      // A column of equal values would be a stroke of zero length, which does not show; it is
      // stretched to one pixel about its middle.
      if (yb - ya < 1.0) {
        const double mid = (ya + yb) / 2;
        ya = mid - 0.5;
        yb = mid + 0.5;
      }
      // The half pixel centres the stroke on its column, so column 0 is drawn at 90.50.
      path += "M" + Fixed(left_margin + x + 0.5) + " " + Fixed(ya) + "V" + Fixed(yb);
    }
    if (!path.empty()) {
      svg += "<path d=\"" + path + "\" stroke=\"#0000ff\" stroke-width=\"1\" fill=\"none\"/>\n";
    }
    svg += "</g>\n";
  }
  // The time axis under the last strip.
  const int base = top_margin + channels * strip_height + (channels - 1) * strip_gap;
  const double tstep = NiceStep(t1 - t0, 8);
  // The small tolerance keeps the last tick when repeated addition lands just beyond t1.
  for (double t = std::ceil(t0 / tstep) * tstep; t <= t1 + tstep * 1e-9; t += tstep) {
    // Uses the same plot_width - 1 scale and half pixel as the curve, so ticks line up with the
    // samples: t0 at 90.5, t1 at 989.5.
    const double x = left_margin + (t - t0) / (t1 - t0) * (plot_width - 1) + 0.5;
    svg += "<line x1=\"" + Fixed(x) + "\" y1=\"" + std::to_string(base) + "\" x2=\"" + Fixed(x) + "\" y2=\"" +
           std::to_string(base + 4) + "\" stroke=\"#000000\"/>";
    svg += "<text x=\"" + Fixed(x) + "\" y=\"" + std::to_string(base + 16) + "\" text-anchor=\"middle\">" + Num(t) +
           "</text>\n";
  }
  svg += "<text x=\"" + std::to_string(left_margin + plot_width / 2) + "\" y=\"" + std::to_string(base + 36) +
         "\" text-anchor=\"middle\">" + (axis.seconds ? "time (s)" : "frame (no sampling rate given)") + "</text>\n";
  svg += "</svg>\n";
  return true;
}

}  // namespace waveinfo
