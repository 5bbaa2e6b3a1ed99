/*
 * Pins down how command-line words become a SaveOptions record and how large a block is for a
 * given channel count. Each parsing test sends its words through options_of and compares the
 * fields of the record that comes back. The larger tests loop over a table of cases, and because
 * EXPECT checks do not stop a test, one failing row still lets the later rows run.
 */
#include "wavsave/wavsave.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using waveout::OutputFormat;

// Takes the vector by value so that a test can pass a braced list. The views own no text: literals
// last for the whole run, and long_name outlives the call that uses it.
wavsave::SaveOptions options_of(std::vector<std::string_view> words) { return wavsave::ReadSaveOptions(words); }

TEST(ReadSaveOptions, NoArgumentsGiveOneMorvaneChannel) {
  wavsave::SaveOptions o = options_of({});
  EXPECT_EQ(o.format, OutputFormat::Morvane);
  EXPECT_EQ(o.requestedChannels, 1);
  EXPECT_EQ(o.decimation, 1);
  EXPECT_TRUE(o.outputName.empty());
  EXPECT_TRUE(o.extension.empty());
  EXPECT_FALSE(o.flagX || o.flagE || o.flagF || o.flagM || o.flagAdc || o.flagZarbN);
}

// Word order counts: /nohdr then /N:3 expects 3 channels, but /N:3 then /Morvane expects 1.
// Unusable numbers differ by option: /D: with 0, x or -2 expects a decimation of 1, while /N:x
// expects 0 channels.
TEST(ReadSaveOptions, FormatsChannelsAndDecimation) {
  struct Case {
    std::vector<std::string_view> words;
    OutputFormat format;
    int channels;
    int decimation;
    bool zarbN;
  } cases[] = {
      {{"/nohdr", "/N:3"}, OutputFormat::Headerless, 3, 1, false},
      {{"/ZARB", "/D:4"}, OutputFormat::Zarb, 1, 4, false},
      {{"/ZARB-N", "/N:2"}, OutputFormat::Zarb, 2, 1, true},
      {{"/ZARB-N", "/RIFF"}, OutputFormat::Riff, 1, 1, true},  // the flag stays once set
      {{"/SPHERE", "/N:16"}, OutputFormat::Sphere, 16, 1, false},
      {{"/N:3", "/Morvane"}, OutputFormat::Morvane, 1, 1, false},
      {{"/RIFF", "/D:0"}, OutputFormat::Riff, 1, 1, false},
      {{"/RIFF", "/D:x"}, OutputFormat::Riff, 1, 1, false},
      {{"/RIFF", "/D:-2"}, OutputFormat::Riff, 1, 1, false},
      {{"/RIFF", "/N:x"}, OutputFormat::Riff, 0, 1, false},
      {{"/riff"}, OutputFormat::Morvane, 1, 1, false},  // options are case-sensitive: refused, below
  };
  for (const Case& c : cases) {
    wavsave::SaveOptions o = options_of(c.words);
    std::string shown;
    for (auto w : c.words) shown += std::string(w) + " ";
    EXPECT_EQ(o.format, c.format) << shown;
    EXPECT_EQ(o.requestedChannels, c.channels) << shown;
    EXPECT_EQ(o.decimation, c.decimation) << shown;
    EXPECT_EQ(o.flagZarbN, c.zarbN) << shown;
    // Even the refused /riff must not end up as the output name.
    EXPECT_TRUE(o.outputName.empty()) << shown;
  }
}

// Only the first unknown word is kept: /riff before /Q yields /riff and the suggestion /RIFF,
// while /Q before /riff yields /Q and no suggestion.
TEST(ReadSaveOptions, TheFirstUnknownOptionIsKeptWithTheOptionMeant) {
  struct Case {
    std::vector<std::string_view> words;
    const char* unknown;
    const char* meant;
  } cases[] = {
      {{"/RIFF", ".wav"}, "", ""},
      {{"/X", "/E", "/F", "/M", "/ADC", "/nohdr", "/ZARB", "/SPHERE", "/Morvane", "/EDF", ".edf"}, "", ""},
      {{"/edf"}, "/edf", "/EDF"},
      {{"/D:2", "/N:3", "/ZARB-N"}, "", ""},
      {{"/riff", "/Q", ".wav"}, "/riff", "/RIFF"},
      {{"/Q", "/riff"}, "/Q", ""},
      {{"/morvane"}, "/morvane", "/Morvane"},
      {{"/zarb-n"}, "/zarb-n", "/ZARB-N"},
      {{"/n:2"}, "/n:2", "/N:2"},
      {{"/D=2"}, "/D=2", "/D:2"},
      {{"out.wav", "/adc"}, "/adc", "/ADC"},
  };
  for (const Case& c : cases) {
    wavsave::SaveOptions o = options_of(c.words);
    EXPECT_EQ(o.unknownOption, c.unknown) << testing::PrintToString(c.words);
    EXPECT_EQ(wavsave::OptionMeant(o.unknownOption), c.meant) << testing::PrintToString(c.words);
  }
}

TEST(ReadSaveOptions, NameAndExtensionRules) {
  struct Case {
    std::vector<std::string_view> words;
    const char* name;
    const char* extension;
  } cases[] = {
      {{"a.dat"}, "a.dat", ""},
      {{"a.dat", "b.dat"}, "a.dat", ""},
      {{".wav", "plain"}, "", "wav"},   // an extension first: no later argument is the name
      {{"plain", ".wav"}, "plain", "wav"},
      {{".", "plain"}, ".", ""},        // a lone dot is an empty extension and the name
      {{"/X", "/E", "x"}, "x", ""},
      {{"/Q", "x"}, "x", ""},           // an unknown option is no name
  };
  for (const Case& c : cases) {
    wavsave::SaveOptions o = options_of(c.words);
    // The message reads words[0], so every row needs at least one word.
    EXPECT_EQ(o.outputName, c.name) << c.words[0];
    EXPECT_EQ(o.extension, c.extension) << c.words[0];
  }
  // A 200-character name is expected to come back cut to 127.
  std::string long_name(200, 'n');
  EXPECT_EQ(options_of({long_name}).outputName.size(), 127u);
}

TEST(ReadSaveOptions, Flags) {
  wavsave::SaveOptions o = options_of({"/X", "/E", "/F", "/M", "/ADC"});
  EXPECT_TRUE(o.flagX && o.flagE && o.flagF && o.flagM && o.flagAdc);
  EXPECT_FALSE(o.flagZarbN);
}

// A frame takes 2 bytes per channel. With 3 channels that is 6 bytes, and 341 whole frames fill
// 2046; with 5 it is 10 bytes, and 204 frames fill 2040. Frames of 1 or 16 channels divide 2048
// evenly.
TEST(BlockSize, LargestWholeFramesIn2048Bytes) {
  EXPECT_EQ(wavsave::BlockSize(1), 2048u);
  EXPECT_EQ(wavsave::BlockSize(3), 2046u);
  EXPECT_EQ(wavsave::BlockSize(5), 2040u);
  EXPECT_EQ(wavsave::BlockSize(16), 2048u);
}

}  // namespace
