// waveinfo's command line: its own options, and lotrun's input options spelled
// as lotrun spells them, so that one vocabulary serves both programs.
#include <string_view>

#include "common/key_value.h"
#include "waveinfo/waveinfo.h"

namespace waveinfo {

// Turns the command line's words into an Arguments record, and holds the help text that describes
// them. ParseArguments walks the words once, handles waveinfo's own options itself and passes a
// word with one of lotrun's prefixes to Apply, which converts the value and stores it in the
// ReadOptions used to open files. Words that match no option become file names. The first bad word
// sets the error text and ends the parse, so what follows it is not looked at.
std::string UsageText() {
  return "usage: waveinfo [-s | --short | --json] [--plot OUT.svg] [INPUT OPTIONS] FILE...\n"
         "Says what each waveform file holds, or why it is refused.\n"
         "\n"
         "  -s, --short     one line per file: name, format, channels, rate, duration, bits\n"
         "  --json          one JSON object per file (JSON Lines)\n"
         "  --plot OUT.svg  draw the (only) file's recording into OUT.svg\n"
         "  -h, --help      this text\n"
         "  --version       the version\n"
         "\n"
         "Input options, as lotrun takes them:\n"
         "  /H:words  headerless input after a header of this many 16-bit words\n"
         "  /N:n      interleaved channels of a headerless input\n"
         "  /C:n      channel to select, from 1\n"
         "  /S:name   sequence of a named-channel or EDF file (\"*EM\": the first beginning EM)\n"
         "  /D:n      every sample repeated n times\n"
         "  /O:n      integer subtracted from every sample word\n"
         "  /B        sample words stored with their bytes swapped\n"
         "  /s:kHz    sampling frequency where the file gives none\n"
         "  /R:bits   resolution where the file gives none\n"
         "  /r:range  /o:offset  /u:units   calibration where the file gives none\n"
         "\n"
         "Exit status: 0 every file read, 1 any file refused, 2 a usage error.\n";
}

namespace {

// lotrun's prefix options that waveinfo takes. A word that begins with "/" and
// with none of them is a file name (an absolute path).
enum class Kind { Integer, Real, Text };
// The key includes its colon, and the kind decides how the text after it is checked.
struct Prefix {
  std::string_view key;
  Kind kind;
};
// Case counts: /s: and /S:, /r: and /R:, /o: and /O: are different options. All keys are three
// characters long and distinct, so a word matches at most one and the order is free. /B takes no
// value and is tested as a whole word in ParseArguments.
constexpr Prefix prefixes[] = {
    {"/H:", Kind::Integer}, {"/N:", Kind::Integer}, {"/C:", Kind::Integer}, {"/D:", Kind::Integer},
    {"/O:", Kind::Integer}, {"/R:", Kind::Integer}, {"/s:", Kind::Real},    {"/r:", Kind::Real},
    {"/o:", Kind::Real},    {"/u:", Kind::Text},    {"/S:", Kind::Text},
};

// Stores one value, or sets a.error and answers false. The key must come from the table, because
// the entry found is used without a null test.
bool Apply(Arguments& a, std::string_view key, std::string_view value) {
  std::int32_t n = 0;
  double x = 0.0;
  const Prefix* p = nullptr;
  for (const Prefix& q : prefixes) {
    if (q.key == key) p = &q;
  }
  if (p->kind == Kind::Integer) {
    // lotrun stores an empty value as 0 ("/H:" reads headerless from byte 0).
    if (value.empty()) {
      n = 0;
    } else if (!common::parse_integer(value, n) || n < -32768 || n > 32767) {
      a.error = "not a number: " + std::string(key) + std::string(value);
      return false;
    }
  } else if (p->kind == Kind::Real && !value.empty() && !common::parse_real(value, x)) {
    a.error = "not a number: " + std::string(key) + std::string(value);
    return false;
  }
  wavein::ReadOptions& r = a.read;
  // One field is set per call and the others keep their values, so when an option is repeated the
  // last one wins.
  if (key == "/H:") r.headerWords = n;
  if (key == "/N:") r.defaultChannels = n;
  if (key == "/C:") r.channel = n;
  if (key == "/D:") r.repeatFactor = n;
  if (key == "/O:") r.sampleOffset = n;
  if (key == "/R:") r.defaultResolution = n;
  // 20 kHz becomes 0.05 ms. Zero, negative or empty input gives 0, which avoids the division and
  // later counts as no default period.
  if (key == "/s:") r.defaultSampleMs = x > 0.0 ? 1.0 / x : 0.0;  // typed in kHz, kept as a period in ms
  if (key == "/r:") r.range = x;
  if (key == "/o:") r.offset = x;
  if (key == "/u:") r.units = common::cut_text(value);
  if (key == "/S:") r.sequenceName = common::cut_text(value);
  return true;
}

}  // namespace

Arguments ParseArguments(const std::vector<std::string>& words) {
  Arguments a;
  bool optionsEnd = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // An empty word and a lone "-" are file names, as is anything after "--". Testing for empty
    // first also lets the code below look at w[0].
    if (optionsEnd || w.empty() || w == "-") {
      a.files.push_back(w);
      continue;
    }
    if (w == "--") {
      optionsEnd = true;
    } else if (w == "-s" || w == "--short") {
      a.layout = Layout::Short;
    } else if (w == "--json") {
      a.layout = Layout::Json;
    } else if (w == "-h" || w == "--help") {
      // Help and version do not stop the loop, so a bad option later on the line still sets the
      // error.
      a.help = true;
    } else if (w == "--version") {
      a.version = true;
    } else if (w == "--plot" || w.starts_with("--plot=")) {
      if (w == "--plot") {
        if (i + 1 >= words.size()) {
          a.error = "--plot needs the name of the SVG file to write";
          return a;
        }
        // The next word is taken whatever it looks like: "--plot --json" writes to a file named
        // "--json". The increment keeps it from being parsed again.
        a.plotPath = words[++i];
      } else {
        // 7 is the length of "--plot=".
        a.plotPath = w.substr(7);
      }
      // Catches "--plot=" and an empty next word. An empty path means that no plot was asked for,
      // so it would otherwise be ignored silently.
      if (a.plotPath.empty()) {
        a.error = "--plot needs the name of the SVG file to write";
        return a;
      }
    } else if (w == "/B") {
      a.read.swapBytes = true;
    } else if (w[0] == '-') {
      a.error = "unknown option: " + w;
      return a;
    } else {
      // "/H:64" goes to Apply, while "/data/a.wav" matches no key and is kept as a file.
      bool taken = false;
      for (const auto& p : prefixes) {
        if (w.starts_with(p.key)) {
          if (!Apply(a, p.key, std::string_view(w).substr(p.key.size()))) return a;
          taken = true;
          break;
        }
      }
      if (!taken) a.files.push_back(w);
    }
  }
  // Comes before the file checks, so that --help alone is not a usage error.
  if (a.help || a.version) return a;
  if (a.files.empty()) {
    a.error = "no file named";
  } else if (!a.plotPath.empty() && a.files.size() != 1) {
    a.error = "--plot draws one file; " + std::to_string(a.files.size()) + " were named";
  }
  return a;
}

}  // namespace waveinfo
