// Writes the seed corpus of the reader's fuzz target: one small file per
// input format (compressed data included), each followed by the options byte
// 0 (detect, channel 1, no repetition).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "formats.h"
#include "waveout/waveout.h"

using namespace wavein_test;

namespace {

// Two signals of EDF+ as the writer makes them.
Bytes MakeEdf(const std::string& path, const Samples& s) {
  std::int16_t buffer[512];
  waveout::WaveOutFile out;
  if (!waveout::OpenWaveOut(out, path, buffer, sizeof buffer)) return {};
  const double ranges[3] = {0, 20, 5}, offsets[3] = {0, 0, 0.5};
  const std::string units[3] = {"", "V", "mV"}, labels[3] = {"", "A", "B 1"};
  // 25 Hz: records of a second hold 25 frames, so the seed spans several.
  waveout::BeginEdf(out, 0, 2, 40.0, 12.5, ranges, offsets, units, labels, 1, 12);
  waveout::WriteFrames(out, s.data(), static_cast<std::int64_t>(s.size() / 2));
  waveout::FinishWaveOut(out);
  std::ifstream in(path, std::ios::binary);
  Bytes bytes;
  for (std::istreambuf_iterator<char> i(in), end; i != end; ++i) bytes.u8(static_cast<unsigned char>(*i));
  std::remove(path.c_str());
  return bytes;
}

// "EDF+C" without an annotation signal, as BioSig writes it: read as plain
// EDF by fields of the reader's own. Two signals of 2 and 5 samples, 4 records.
Bytes MakeMarkedPlainEdf() {
  const auto field = [](std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
  };
  std::string h = field("0", 8) + field("X", 80) + field("X", 80) + "01.02.03" + "04.05.06" + field("768", 8) +
                  field("EDF+C", 44) + field("4", 8) + field("0.02", 8) + field("2", 4) + field("Fz", 16) +
                  field("ECG", 16) + std::string(160, ' ') + field("uV", 16) + field("-500", 8) + field("-5", 8) +
                  field("500", 8) + field("5", 8) + field("-32767", 8) + field("-2048", 8) + field("32767", 8) +
                  field("2047", 8) + std::string(160, ' ') + field("2", 8) + field("5", 8) + std::string(64, ' ');
  Bytes bytes;
  for (char c : h) bytes.u8(static_cast<unsigned char>(c));
  return bytes.words(Ramp(28, -14, 3));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wavein_fuzz_seeds DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  const Samples s = Ramp(300, -150, 7);
  const std::vector<std::pair<std::string, Bytes>> seeds = {
      {"zarb", MakeZarb(s, 2, {"CH=1", "units_name=mV", "range=5", "CH=2", "range=7"})},
      {"sphere", MakeSphere(s, 1, {"sample_coding -s3 pcm"})},
      {"form", MakeForm(150, 0, {{"SDAB", Bytes{}.words(Ramp(100))}, {"SD_B", Bytes{}.words(Ramp(100))}})},
      {"riff16", MakeRiff16(s, 2)},
      {"riff8", MakeRiff8({0x80, 0x81, 0x7F, 0x00, 0xFF, 0x10}, 2)},
      {"csre40", MakeCsre40(s, 12, 1)},
      {"morvane", MakeMorvane(s, 150, 2)},
      {"sixword", MakeSixWord(s, 2)},
      {"block512", MakeBlock512(Ramp(512), 2)},
      {"ratecount", MakeRateCount(s)},
      {"named", MakeNamed({{"A", {Ramp(5), Ramp(7)}}, {"B 1", {Ramp(3), Ramp(9)}}}, 40)},
      {"compressed", MakeZarb(Ramp(400, 0, 97), 1,
                              {"stop_ms=99.9", "nframe_compress=32", "nblock=64", "ncoef=4", "alpha=0.9"})},
      {"compressed_order0", MakeSphere(Ramp(200, 0, 1234), 1, {"nframe_compress=16", "sample_ms=0.1",
                                                             "start_ms=0", "stop_ms=50"})},
      {"edf", MakeEdf(dir + "/edf.tmp", Ramp(300, -150, 7))},
      {"edf_marked_plain", MakeMarkedPlainEdf()},
  };
  for (const auto& [name, bytes] : seeds) {
    Bytes withOptions = bytes;
    withOptions.u8(0);
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    std::fwrite(withOptions.b.data(), 1, withOptions.b.size(), f);
    std::fclose(f);
  }
  return 0;
}
