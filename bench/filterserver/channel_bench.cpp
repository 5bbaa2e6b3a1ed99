// One query round trip and a copy stream through an intercepted child, beside
// the same conversation carried by a pair of pipes between two processes.
//
// Both ends run on one CPU (the benchmark pins itself to the CPU it starts
// on, and the filter inherits that): a round trip through a pair of pipes is
// then the floor of any two-process conversation, two switches and no
// wake-up across CPUs.
//
// Each run starts the filter once and makes `trips_per_run` round trips or
// moves `bytes_per_stream` bytes through it. The Intercepted and Pipes
// benchmarks time the two alone; the Beside benchmarks alternate one run of
// each per iteration, so that a load that comes and goes on a shared machine
// weighs on both alike, and report the ratio of their times.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "filterserver/interceptor.h"
#include "platform/child.h"

namespace {

constexpr long trips_per_run = 20000;
constexpr std::size_t bytes_per_stream = 64u << 20;

struct StreamServer {
  alignas(64) std::byte source[65536];
  alignas(64) std::byte sink[65536];
  std::size_t left = 0;

  static void command(void*, filterserver::InterceptorState& state, std::string_view) {
    state.reply = "0.100000000";
  }
  static std::size_t deliver(void* context, filterserver::InterceptorState&, std::byte* destination,
                             std::size_t capacity) {
    auto& server = *static_cast<StreamServer*>(context);
    std::size_t count = std::min({capacity, server.left, sizeof server.source});
    std::memcpy(destination, server.source, count);
    server.left -= count;
    return count;
  }
  static void store(void* context, filterserver::InterceptorState&, const std::byte* source, std::size_t count) {
    auto& server = *static_cast<StreamServer*>(context);
    std::memcpy(server.sink, source, std::min(count, sizeof server.sink));
  }
};

struct Bench {
  std::unique_ptr<StreamServer> server = std::make_unique<StreamServer>();
  std::unique_ptr<platform::TransferBuffer> buffer = std::make_unique<platform::TransferBuffer>();
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One intercepted run: Command mode answers every query, Binary mode streams.
double intercepted_run(Bench& bench, const std::vector<std::string>& words, bool streaming) {
  filterserver::ServerHooks hooks;
  hooks.context = bench.server.get();
  hooks.command = StreamServer::command;
  hooks.deliver_input = StreamServer::deliver;
  hooks.store_output = StreamServer::store;
  platform::ChildProgram program;
  program.words = words;
  filterserver::InterceptorState conversation;
  conversation.mode = streaming ? filterserver::InterceptMode::Binary : filterserver::InterceptMode::Command;
  conversation.input_open = conversation.output_open = true;
  bench.server->left = bytes_per_stream;
  filterserver::InterceptorBinding binding{&conversation, &hooks};
  auto start = std::chrono::steady_clock::now();
  platform::ChildResult result = platform::run_child(program, filterserver::channel_hooks(binding), *bench.buffer);
  double took = seconds_since(start);
  return result.exit_code == 0 && result.dos_error == 0 ? took : -1.0;
}

// One run with pipes for the filter's fds 0 and 1, served as the host would:
// a reply for every query, or in lockstep one block out and the same block back.
double piped_run(Bench& bench, const std::vector<std::string>& words, bool streaming, std::size_t block) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return -1.0;
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[0]);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::close(from_child[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  int to = to_child[1], from = from_child[0];
  if (!streaming) {
    char command[128];
    while (::read(from, command, sizeof command) > 0)
      if (::write(to, "0.100000000", 11) != 11) break;
  } else {
    StreamServer& s = *bench.server;
    for (std::size_t sent = 0; sent < bytes_per_stream; sent += block) {
      if (::write(to, s.source, block) != static_cast<ssize_t>(block)) break;
      for (std::size_t back = 0; back < block;) {
        ssize_t got = ::read(from, s.sink, block - back);
        if (got <= 0) break;
        back += static_cast<std::size_t>(got);
      }
    }
  }
  ::close(to);
  ::close(from);
  int status = 0;
  ::waitpid(child, &status, 0);
  double took = seconds_since(start);
  return status == 0 ? took : -1.0;
}

std::vector<std::string> trip_words() { return {BENCH_FILTER, "trips", std::to_string(trips_per_run)}; }
std::vector<std::string> copy_words(std::size_t block) { return {BENCH_FILTER, "copy", std::to_string(block)}; }

void per_trip(benchmark::State& state, const char* name, double seconds) {
  state.counters[name] = benchmark::Counter(seconds / static_cast<double>(trips_per_run) * 1e6,
                                            benchmark::Counter::kAvgIterations);
}

void BM_RoundTripIntercepted(benchmark::State& state) {
  Bench bench;
  double total = 0;
  for (auto _ : state) {
    double took = intercepted_run(bench, trip_words(), false);
    if (took < 0) state.SkipWithError("the filter failed");
    state.SetIterationTime(took);
    total += took;
  }
  per_trip(state, "us_per_trip", total);
}

void BM_RoundTripPipes(benchmark::State& state) {
  Bench bench;
  double total = 0;
  for (auto _ : state) {
    double took = piped_run(bench, trip_words(), false, 0);
    if (took < 0) state.SkipWithError("the filter failed");
    state.SetIterationTime(took);
    total += took;
  }
  per_trip(state, "us_per_trip", total);
}

void BM_RoundTripBeside(benchmark::State& state) {
  Bench bench;
  double intercepted = 0, piped = 0;
  for (auto _ : state) {
    double a = intercepted_run(bench, trip_words(), false);
    double b = piped_run(bench, trip_words(), false, 0);
    if (a < 0 || b < 0) state.SkipWithError("the filter failed");
    state.SetIterationTime(a + b);
    intercepted += a;
    piped += b;
  }
  per_trip(state, "intercepted_us", intercepted);
  per_trip(state, "pipes_us", piped);
  state.counters["ratio"] = intercepted / piped;
}

void BM_StreamIntercepted(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    double took = intercepted_run(bench, copy_words(static_cast<std::size_t>(state.range(0))), true);
    if (took < 0) state.SkipWithError("the filter failed");
    state.SetIterationTime(took);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes_per_stream));
}

void BM_StreamPipes(benchmark::State& state) {
  Bench bench;
  auto block = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    double took = piped_run(bench, copy_words(block), true, block);
    if (took < 0) state.SkipWithError("the filter failed");
    state.SetIterationTime(took);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes_per_stream));
}

void BM_StreamBeside(benchmark::State& state) {
  Bench bench;
  auto block = static_cast<std::size_t>(state.range(0));
  double intercepted = 0, piped = 0;
  for (auto _ : state) {
    double a = intercepted_run(bench, copy_words(block), true);
    double b = piped_run(bench, copy_words(block), true, block);
    if (a < 0 || b < 0) state.SkipWithError("the filter failed");
    state.SetIterationTime(a + b);
    intercepted += a;
    piped += b;
  }
  state.counters["ratio"] = intercepted / piped;
}

}  // namespace

BENCHMARK(BM_RoundTripIntercepted)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripPipes)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripBeside)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StreamIntercepted)->Arg(2048)->Arg(16384)->Arg(65536)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamPipes)->Arg(2048)->Arg(16384)->Arg(65536)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamBeside)->Arg(2048)->Arg(16384)->Arg(65536)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
  cpu_set_t one;
  CPU_ZERO(&one);
  int cpu = ::sched_getcpu();
  CPU_SET(cpu >= 0 ? cpu : 0, &one);
  if (::sched_setaffinity(0, sizeof one, &one) != 0) std::perror("channel_bench: sched_setaffinity");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
