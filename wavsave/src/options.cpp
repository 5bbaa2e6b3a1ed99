#include "wavsave/wavsave.h"

#include "common/key_value.h"

namespace wavsave {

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
    if (argument == "/nohdr") options.format = OutputFormat::Headerless;
    if (argument == "/ZARB") options.format = OutputFormat::Zarb;
    if (argument == "/ZARB-N") {
      options.format = OutputFormat::Zarb;
      options.flagZarbN = true;
    }
    if (argument == "/SPHERE") options.format = OutputFormat::Sphere;
    if (argument == "/RIFF") options.format = OutputFormat::Riff;
    if (argument == "/Morvane") options.format = OutputFormat::Morvane;
    common::key_int(options.decimation, argument, "/D:");
    common::key_int(options.requestedChannels, argument, "/N:");
    common::key_string(options.extension, argument, ".");
    if (options.outputName.empty() && options.extension.empty() && !argument.starts_with("/"))
      options.outputName = common::cut_text(argument);
  }
  if (options.format == OutputFormat::Morvane) options.requestedChannels = 1;
  if (options.decimation < 1) options.decimation = 1;
  return options;
}

}  // namespace wavsave
