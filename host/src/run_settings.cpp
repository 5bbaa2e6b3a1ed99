/*
 * Turns the command line into a RunSettings and a verdict on what to do with it. Words are offered
 * to the option tables until one is taken as the file pattern; the words after it are joined into
 * one command text, which is then split into program and arguments or handed whole to the shell
 * interpreter. A refused word does not stop the reading: the first problem is kept and makes the
 * result a usage error, while a help or version request returns at once, even after a refused
 * word.
 */
#include "host/run_settings.h"

#include <array>
#include <cctype>
#include <unistd.h>

#include "common/key_value.h"
#include "common/paths.h"
#include "platform/files.h"

namespace host {

namespace {

using common::key_double;
using common::key_int;
using common::key_string;

// A word that must match in full. The pointer to member lets one loop set whichever boolean the
// entry names.
struct Flag {
  std::string_view word;
  bool RunSettings::*field;
  // Stored as given, so an entry can also switch a field off, as "/G" does with verbose.
  bool value;
};

// "/R:16" is no match for "/R" here and is left to the prefix options. The count must grow with
// the table: too small does not compile, too large leaves a blank entry.
constexpr std::array<Flag, 6> flags{{
    {"/B", &RunSettings::byte_swap, true},
    {"/R", &RunSettings::changes_only, true},
    {"/G", &RunSettings::verbose, false},
    {"/M", &RunSettings::monitor, true},
    {"/D", &RunSettings::full_output_path, true},
    {"/X", &RunSettings::swap_names, true},
}};

struct Format {
  std::string_view word;
  OutputChoice choice;
};

constexpr std::array<Format, 7> formats{{
    {"/nohdr", OutputChoice::Headerless},
    {"/ZARB", OutputChoice::Zarb},
    {"/SPHERE", OutputChoice::Sphere},
    {"/RIFF", OutputChoice::Riff},
    {"/Morvane", OutputChoice::Morvane},
    {"/ASCII", OutputChoice::Ascii},
    {"/EDF", OutputChoice::Edf},
}};

// The prefix options, offered the word in this order.
bool prefix_option(RunSettings& s, std::string_view word) {
  bool taken = false;
  // The |= does not short-circuit, so the word is offered to each prefix in turn, whether or not
  // an earlier one took it.
  taken |= key_int(s.header_words, word, "/H:");
  taken |= key_int(s.channel_count, word, "/N:");
  taken |= key_int(s.channel, word, "/C:");
  taken |= key_int(s.upsample_factor, word, "/D:");
  taken |= key_int(s.sample_offset, word, "/O:");
  // Replaces the resolution that parse_command_line may have set from the ADC board before reading
  // the words.
  taken |= key_int(s.default_resolution, word, "/R:");
  // Holds the typed kHz for now; parse_command_line inverts it after the last word.
  taken |= key_double(s.default_sample_ms, word, "/s:");
  taken |= key_double(s.range, word, "/r:");
  taken |= key_double(s.offset, word, "/o:");
  taken |= key_string(s.units_name, word, "/u:");
  taken |= key_string(s.sequence_name, word, "/S:");
  // A file name, so not cut like the other texts.
  std::string_view name;
  if (common::key_value(word, "/F:", name)) {
    s.dir_input_name = std::string(name);
    taken = true;
  }
  taken |= key_int(s.ascii_decimals, word, "/A:");
  taken |= key_double(s.ascii_step_ms, word, "/T:");
  taken |= key_double(s.ascii_window_ms, word, "/W:");
  return taken;
}

// Offers a word to the options; true when one of them took it.
bool apply_option(RunSettings& s, std::string_view word) {
  bool taken = false;
  for (const Flag& flag : flags) {
    if (word == flag.word) {
      s.*flag.field = flag.value;
      taken = true;
    }
  }
  taken |= prefix_option(s, word);
  for (const Format& format : formats) {
    if (word == format.word) {
      // When several format words are given, the last one wins.
      s.output_format = format.choice;
      taken = true;
    }
  }
  return taken;
}

// Options and absolute paths both begin with "/": a word that no option took
// is a path when it has a second "/", a wildcard, or names something that
// exists ("/data/*.wav", "/*.wav", "/tmp").
bool absolute_file_spec(std::string_view word) {
  // The search starts past the leading "/": "/data/a.wav" counts by its second slash, while
  // "/RIFX" has neither slash nor wildcard and is a path just if it exists.
  return word.find('/', 1) != std::string_view::npos ||
         word.find_first_of("*?[") != std::string_view::npos || platform::exists(word);
}

// The text must be longer than the tail, so a bare ".exe" does not count as a program name.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() > tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Cuts at spaces alone, and runs of them give no empty pieces: "a  b " yields "a" and "b". A tab
// stays inside its word.
std::vector<std::string> split_at_blanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

std::string join(const std::vector<std::string>& words, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (!text.empty()) text += ' ';
    text += words[i];
  }
  return text;
}

// Directories can carry execute permission too, hence the regular-file test beside access().
bool executable_file(const std::string& path) {
  return platform::is_regular_file(path) && ::access(path.c_str(), X_OK) == 0;
}

// Chooses how the command (program word and arguments, as typed) is run.
void settle_program(RunSettings& s, const std::string& command) {
  const std::vector<std::string> pieces = split_at_blanks(command);
  // The program fields keep their defaults here; parse_command_line reports the missing program.
  if (pieces.empty()) return;
  const std::string& word = pieces.front();
  s.program_typed = word;
  s.program_direct = true;
  // The order decides: a .exe or .com word, and after it a program found in program_dir, is run
  // directly even when the arguments hold characters such as "*" or "$". plain_command is asked
  // about what remains.
  if (dos_program_word(word)) {
    // Kept as typed when it is here; the start names it as a path in the
    // current directory (child_words).
    s.program = platform::is_regular_file(word) ? word : s.program_dir + word;
  } else if (word.find('/') == std::string::npos && !s.program_dir.empty() &&
             executable_file(s.program_dir + word)) {
    s.program = s.program_dir + word;  // the toolset's own programs, beside lotrun
  } else if (plain_command(command)) {
    s.program = word;  // found on PATH when started
  } else {
    s.program_direct = false;
    s.program = s.interpreter;
    s.program_words = {"-c", command};
    s.program_args = "-c " + command;
    // Returns early because the assignments below would replace the "-c" words with the split
    // pieces. For "sort -n | head" the interpreter gets two words, "-c" and the whole command.
    return;
  }
  s.program_words.assign(pieces.begin() + 1, pieces.end());
  s.program_args = join(pieces, 1);
}

}  // namespace

// The comparison respects case, so "A.EXE" is no match.
bool dos_program_word(std::string_view word) { return ends_with(word, ".exe") || ends_with(word, ".com"); }

bool plain_command(std::string_view command) {
  // Tab and newline are in the set because split_at_blanks would leave them inside a word, where a
  // shell separates words at them.
  if (command.find_first_of("'\"$`\\|&;<>()*?[~#\n\t") != std::string_view::npos) return false;
  // "NAME=value program" is an assignment for the shell.
  std::string_view first = command.substr(0, command.find(' '));
  // An "=" in a later word does not matter: "prog a=b" is plain, "A=b prog" is not.
  return first.find('=') == std::string_view::npos;
}

namespace {

// The prefixes that prefix_option takes, for the suggestions.
constexpr std::array<std::string_view, 15> prefixes{"/H:", "/N:", "/C:", "/D:", "/O:", "/R:", "/s:", "/r:",
                                                     "/o:", "/u:", "/S:", "/F:", "/A:", "/T:", "/W:"};

// Tries the word on a throwaway RunSettings, so asking the question changes no real setting.
bool known_option(std::string_view word) {
  RunSettings scratch;
  return apply_option(scratch, word);
}

bool starts_like_number(std::string_view text) {
  // The emptiness test must come before text[0] is read. The cast keeps the argument of isdigit in
  // its defined range where char is signed.
  return !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+' ||
                           text[0] == '.' || text[0] == '$');
}

}  // namespace

// Tries one repair after another and returns the first that fits: ":" for "=", then the table
// spelling of a whole word, then that of a prefix, then a missing ":". "/R=16" becomes "/R:16" at
// the first step. An empty result means no suggestion.
std::string option_suggestion(std::string_view word) {
  if (word.size() < 2 || word.front() != '/') return {};
  std::string fixed(word);
  std::size_t equals = fixed.find('=');
  // A word that already has a ":" keeps its "=", which may belong to the value, as in "/u:a=b".
  if (equals != std::string::npos && fixed.find(':') == std::string::npos) fixed[equals] = ':';
  if (fixed != word && known_option(fixed)) return fixed;
  for (const Flag& flag : flags) {
    if (common::same_letters(fixed, flag.word)) return std::string(flag.word);
  }
  for (const Format& format : formats) {
    if (common::same_letters(fixed, format.word)) return std::string(format.word);
  }
  for (std::string_view prefix : prefixes) {
    // The typed value is kept behind the table's spelling. The first match in table order wins,
    // which matters for prefixes that differ in case alone, such as "/R:" and "/r:".
    if (fixed.size() >= prefix.size() && common::same_letters(std::string_view(fixed).substr(0, prefix.size()), prefix)) {
      return std::string(prefix) + fixed.substr(prefix.size());
    }
  }
  // "/R16": the value without its ":".
  for (std::string_view prefix : prefixes) {
    std::string_view name = prefix.substr(0, prefix.size() - 1);
    // The names are two characters long and the word was checked above to have at least two, so
    // this substr stays in range.
    if (word.substr(0, name.size()) == name && starts_like_number(word.substr(name.size()))) {
      return std::string(prefix) + std::string(word.substr(name.size()));
    }
  }
  return {};
}

CommandLine parse_command_line(RunSettings& settings, const std::vector<std::string>& words,
                               const common::Environment& environment, const common::AdcSettings& adc,
                               platform::Console& console) {
  settings = RunSettings{};
  settings.program_dir = common::dir_part(environment.executable_path);
  // settle_program appends the program word directly, so the directory has to end in "/"; an empty
  // one stays empty and skips the lookup there.
  if (!settings.program_dir.empty() && settings.program_dir.back() != '/') settings.program_dir += '/';
  if (adc.board != common::AdcBoard::None)
    settings.default_resolution = static_cast<std::int16_t>(common::adc_resolution(adc));
  settings.interpreter = common::comspec_path(environment);
  for (const std::string& entry : environment.entries) {
    // "TMPDIR=" is 7 characters long, so an empty value is passed over.
    if (entry.starts_with("TMPDIR=") && entry.size() > 7) settings.temp_dir = entry.substr(7);
  }

  CommandLine result;
  auto refuse = [&result](std::string problem) {
    // "lotrun /bad" is both an unknown option and a line without a pattern; the unknown option,
    // found first, is what gets reported.
    if (result.problem.empty()) result.problem = std::move(problem);
  };
  // Options count only before the file pattern; from there on every word,
  // one beginning with "/" too, belongs to the program.
  std::string command;
  bool options_ended = false;  // after "--" the next word is the pattern, whatever it begins with
  for (const std::string& word : words) {
    if (word.empty()) continue;
    // Tested before "--" and "-h", so in "lotrun '*.dat' prog -h" the "-h" goes to prog.
    if (!settings.file_spec.empty()) {
      if (!command.empty()) command += ' ';
      command += word;
      continue;
    }
    if (options_ended) {
      settings.file_spec = word;
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    if (word == "-h" || word == "--help") return {CommandLineRequest::Help, {}};
    if (word == "--version") return {CommandLineRequest::Version, {}};
    // Options are tried before paths: a pattern spelled like an option needs "--" in front of it.
    if (apply_option(settings, word)) continue;
    // A single "-" does not make a word option-like: "-x" becomes the file pattern.
    bool option_like = word.front() == '/' ? !absolute_file_spec(word)
                                           : word.starts_with("--") && !platform::exists(word);
    if (option_like) {
      std::string problem = "unknown option '" + word + "'";
      std::string meant = option_suggestion(word);
      if (!meant.empty()) problem += ": did you mean '" + meant + "'? (options are case-sensitive)";
      refuse(problem);
      continue;
    }
    settings.file_spec = word;
    if (word == "#fname#") {
      platform::console_prompt(console, "File spec>");
      std::string answer;
      if (!platform::console_read_line(console, answer)) answer.clear();
      settings.file_spec = answer.empty() ? "no file specified" : answer;
    }
  }
  settle_program(settings, command);

  // "/s:" is typed as a frequency in kHz and kept as a period in ms.
  if (settings.default_sample_ms > 0.0) settings.default_sample_ms = 1.0 / settings.default_sample_ms;

  if (settings.file_spec.find("**") != std::string::npos) {
    refuse("the file pattern '" + settings.file_spec +
           "' holds '**': a batch searches one directory and does not descend into subdirectories");
  }
  std::string program_word = command.substr(0, command.find(' '));
  if (settings.file_spec.empty()) {
    refuse("no file pattern and no program given");
  } else if (program_word.empty()) {
    refuse("no program given to run for the files of '" + settings.file_spec + "'");
  } else if (known_option(program_word) && !platform::exists(program_word)) {
    // An option after the pattern would be started as the program for every file.
    refuse("'" + program_word + "' after the file pattern is taken for the program to run: options come before the "
           "file pattern");
  }
  // An empty text is the mark of success, so refuse must be given a non-empty one.
  if (!result.problem.empty()) result.request = CommandLineRequest::UsageError;
  return result;
}

}  // namespace host
