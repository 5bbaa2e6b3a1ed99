#pragma once
// The filter's side of the filter protocol.
//
// A filter talks to its host through single raw calls: one write(2) on its
// standard output is one command, one read(2) on its standard input fetches
// one reply or one block of sample words. Nothing here buffers: a buffered or
// line-oriented stream would split or merge messages and the host would no
// longer understand the filter.
//
// A filter's main calls InstallFilterExitProc first. From then on a crash
// (SIGSEGV, SIGFPE, SIGBUS, SIGILL, SIGABRT) or an uncaught exception is
// reported to the host as "error_cmd= code = N addr = SSSS:OOOO" and the
// program then ends with the non-zero exit status N (1 when N does not fit). A run-time error that main catches is handed
// to FilterExitProc, whose answer main returns:
//
//   int main(int argc, char** argv) {
//     filterclient::InstallFilterExitProc();
//     try {
//       ...
//     } catch (const platform::RunTimeError& error) {
//       return filterclient::FilterExitProc(error.code, 0);
//     }
//     return 0;
//   }

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace filterclient {

// The descriptors the library talks through: 0 and 1 in a filter. A test
// points them at one end of a socket pair.
struct Channel {
  int inFd = 0;
  int outFd = 1;
  bool hostFound = false;  // RunByAHost has answered yes; not asked again
};
extern Channel channel;

// Whether a host serves the channel: both its ends are pipes or sockets (a
// host over pipes), or a seccomp filter watches this process (every host
// that serves a filter's calls puts one there). Started by hand, at a
// terminal or with /dev/null or a file for an end, a filter has no host.
//
// The first ReadInput or WriteOutput asks it, unless it has answered yes
// already: with no host, the program says so on stderr ("NAME: no host runs
// this filter; run it through one, as in" and an example) and ends with
// status 2, instead of writing the protocol to the user and waiting for
// replies that never come, or taking an end of input for empty replies. A
// filter asks it itself first when it has more to say, such as its usage.
bool RunByAHost();

// Bytes asked for by every reply read; more than any reply.
inline constexpr std::size_t replyBytes = 128;

// One write of the text, without terminator; the empty text sends
// "initiate_binary_IO". The reported count is not checked.
void SendCommand(std::string_view text);
// The key followed by IntText(n): "ICHAN=" and 3 send ICHAN=3.
void SendKeyInt(std::string_view key, std::int16_t n);
// One read of replyBytes bytes; the text is what the read returned (empty when
// the read fails).
std::string ReadReply();
std::string QueryText(std::string_view command);
// The reply as a decimal number (leading blanks, sign, digits, fraction,
// exponent); a reply that is empty or not wholly such a number gives 0.
double QueryReal(std::string_view command);
// QueryReal rounded to the nearest integer, halves to even; the low 16 bits.
std::int16_t QueryInt(std::string_view command);
// The same conversions of a reply already read, for a filter that must tell
// no answer (the empty text) from an answer of 0.
double ReplyReal(std::string_view reply);
std::int16_t ReplyInt(std::string_view reply);

// One read of sample data; answers the bytes read, 0 when the read fails.
std::size_t ReadInput(void* buffer, std::size_t count);
// One write of sample data; a count of 0 ends the output.
void WriteOutput(const void* buffer, std::size_t count);

// Decimal, no padding, "-" before negative values.
std::string IntText(std::int16_t n);
// Exactly four upper-case hexadecimal digits.
std::string HexWord(std::uint16_t word);

// The exit step. With a non-zero `errorCode` it reports the error to the host:
// reads at most 3 bytes and drops them, writes 3 zero bytes, then sends
// "error_cmd= code = " errorCode " addr = " HexWord(high 16 bits) ":"
// HexWord(low 16 bits) of `errorAddress`, the failing instruction's offset
// from the program's load address (0 when unknown). Answers the exit status
// the program ends with: 0 without an error, else errorCode (1 when it does
// not fit 1 to 255), so that a failed filter never counts as a success.
// Async-signal-safe.
int FilterExitProc(int errorCode, std::uint32_t errorAddress);

// Installs the exit step for crashes and uncaught exceptions: handlers for
// the fatal signals (code 128 + signal, on an alternate stack so that a stack
// overflow is reported too) and a terminate handler (an uncaught
// std::system_error gives its error value, std::bad_alloc ENOMEM, anything
// else 128 + SIGABRT). The previous dispositions are kept.
void InstallFilterExitProc();
// Puts the kept dispositions back.
void RemoveFilterExitProc();

}  // namespace filterclient
