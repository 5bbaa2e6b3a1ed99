/*
 * Turns the command line into SaveOptions in one pass and suggests a near match for an option it
 * does not take. The two tables decide only what counts as unknown; the comparisons in the loop
 * give an option its effect. The first unknown option is kept in the result, for the caller to
 * refuse and to pass to OptionMeant.
 */
#include "wavsave/wavsave.h"

#include <array>

#include "common/key_value.h"

namespace wavsave {

namespace {

// Every whole word and prefix that ReadSaveOptions takes: a new option goes here too.
constexpr std::array<std::string_view, 12> words{"/X",    "/E",      "/F",      "/M",    "/ADC",     "/nohdr",
                                                 "/ZARB", "/ZARB-N", "/SPHERE", "/RIFF", "/Morvane", "/EDF"};
constexpr std::array<std::string_view, 2> prefixes{"/D:", "/N:"};

// A prefix is enough here, so "/D:x" counts as known whatever follows the colon.
bool known(std::string_view argument) {
  for (std::string_view word : words) {
    if (argument == word) return true;
  }
  for (std::string_view prefix : prefixes) {
    if (argument.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::string OptionMeant(std::string_view unknown) {
  for (std::string_view word : words) {
    if (common::same_letters(unknown, word)) return std::string(word);
  }
  std::string fixed(unknown);
  // An equals sign typed for the colon is forgiven: "/n=4" becomes "/n:4", matches "/N:" and comes
  // back as "/N:4".
  if (std::size_t equals = fixed.find('='); equals != std::string::npos) fixed[equals] = ':';
  for (std::string_view prefix : prefixes) {
    if (fixed.size() >= prefix.size() && common::same_letters(std::string_view(fixed).substr(0, prefix.size()), prefix))
      return std::string(prefix) + fixed.substr(prefix.size());
  }
  return {};
}

SaveOptions ReadSaveOptions(std::span<const std::string_view> arguments) {
  using waveout::OutputFormat;
  SaveOptions options;
  for (std::string_view argument : arguments) {
    // Every rule looks at every argument, in this order.
    if (argument == "/X") options.flagX = true;
    if (argument == "/E") options.flagE = true;
    if (argument == "/F") options.flagF = true;
    if (argument == "/M") options.flagM = true;
    if (argument == "/ADC") options.flagAdc = true;
    // The format rules overwrite each other, so the last one given wins.
    if (argument == "/nohdr") options.format = OutputFormat::Headerless;
    if (argument == "/ZARB") options.format = OutputFormat::Zarb;
    if (argument == "/ZARB-N") {
      options.format = OutputFormat::Zarb;
      options.flagZarbN = true;
    }
    if (argument == "/SPHERE") options.format = OutputFormat::Sphere;
    if (argument == "/RIFF") options.format = OutputFormat::Riff;
    if (argument == "/Morvane") options.format = OutputFormat::Morvane;
    if (argument == "/EDF") options.format = OutputFormat::Edf;
    common::key_int(options.decimation, argument, "/D:");
    common::key_int(options.requestedChannels, argument, "/N:");
    // Must run before the name rule: ".wav" fills the extension, which stops the same argument,
    // and later ones, from becoming the name.
    common::key_string(options.extension, argument, ".");
    if (options.outputName.empty() && options.extension.empty() && !argument.starts_with("/"))
      options.outputName = common::cut_text(argument);
    if (argument.starts_with("/") && !known(argument) && options.unknownOption.empty())
      options.unknownOption = std::string(argument);
  }
  // Waits for the whole line, since the format may follow the count: "/N:4 /RIFF" keeps 4, "/N:4"
  // alone gives 1.
  if (options.format == OutputFormat::Morvane) options.requestedChannels = 1;
  if (options.decimation < 1) options.decimation = 1;
  return options;
}

}  // namespace wavsave
